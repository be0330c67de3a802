// Writes the seed corpus of root_file_fuzz into the folder given: files of
// the shapes the program and the library write, and the damaged files that
// showed faults. Run once after a change of the writer:
//   build-fuzz/make_corpus tests/fuzz/corpus
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ROOTIO/FileStore.h"
#include "ROOTIO/TreeRecord.h"
#include "TFile.h"
#include "TTree.h"

namespace {

std::string folder;

std::string path(const std::string& name) { return folder + "/" + name; }

// A tree of float branches named `branches`, `entries` entries of smooth values.
void addTree(const char* name, const std::vector<std::string>& branches, int entries, Long64_t autoFlush = 0) {
  TTree* tree = new TTree(name, "My tree", 99);
  std::vector<float> values(branches.size());
  for (size_t b = 0; b < branches.size(); ++b) tree->Branch(branches[b].c_str(), &values[b], 32000, 99);
  if (autoFlush != 0) tree->SetAutoFlush(autoFlush);
  for (int i = 0; i < entries; ++i) {
    for (size_t b = 0; b < values.size(); ++b) values[b] = 0.25f * float(i % 97) - float(b);
    tree->Fill();
  }
  tree->Write("", TObject::kOverwrite, 0);
}

// The byte at `offset` from the start of the first basket of `tree`'s first branch.
long basketByte(const std::string& file, const char* tree, long offset) {
  ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
  const ROOTIO::Key* key = store.findKey(tree);
  const ROOTIO::TreeRecord record = ROOTIO::TreeRecord::parse(store.readPayload(*key), uint32_t(key->keylen), tree);
  return long(record.branches.at(0).basketSeek.at(0)) + offset;
}

void copyWithByte(const std::string& from, const std::string& to, long at, unsigned char value) {
  FILE* in = std::fopen(from.c_str(), "rb");
  std::vector<unsigned char> bytes;
  int c;
  while ((c = std::fgetc(in)) != EOF) bytes.push_back((unsigned char)c);
  std::fclose(in);
  bytes.at(size_t(at)) = value;
  FILE* out = std::fopen(to.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  folder = argv[1];
  { TFile f(path("empty.root").c_str(), "RECREATE", "", 1); }
  {
    TFile f(path("program.root").c_str(), "RECREATE", "", 1);
    addTree("particles", {"d0", "found", "pt", "road"}, 40);
    addTree("tracks", {"chi2", "ndf", "pt", "road"}, 30);
  }
  {
    TFile f(path("baskets.root").c_str(), "RECREATE", "", 1);
    addTree("t", {"x"}, 9000);
    TTree* tree = new TTree("mixed", "My tree", 99);
    int n = 0;
    double d = 0;
    tree->Branch("n", &n, 32000, 99);
    tree->Branch("d", &d, 32000, 99);
    for (int i = 0; i < 20; ++i, ++n, d += 0.5) tree->Fill();
    tree->Write("", TObject::kOverwrite, 0);
  }
  {
    TFile f(path("cycles.root").c_str(), "RECREATE", "", 1);
    addTree("t", {"x"}, 5);
    TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
    float x = 7;
    tree->SetBranchAddress("x", &x);
    tree->Fill();
    tree->Write("", 0, 0);  // a second cycle beside the first
  }
  // A run that stopped after two flushes, never closed.
  const pid_t child = ::fork();
  if (child == 0) {
    TFile f(path("unclosed.root").c_str(), "RECREATE", "", 1);
    TTree* tree = new TTree("t", "My tree", 99);
    float x = 0;
    tree->Branch("x", &x, 32000, 99);
    tree->SetAutoFlush(10);
    for (int i = 0; i < 25; ++i, x += 1) tree->Fill();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A basket key whose version 1004 became 492 (one byte, 0x03 -> 0x01):
  // reading reports the damage, updating must refuse the tree.
  copyWithByte(path("program.root"), path("damaged-basket-key-version.root"),
               basketByte(path("program.root"), "tracks", 4), 0x01);
  // The basket's entry count (fNevBuf, 6 bytes before the end of its key) changed.
  copyWithByte(path("program.root"), path("damaged-basket-entries.root"),
               basketByte(path("program.root"), "particles", ROOTIO::FileStore::basketKeyLength("d0", "particles") - 6),
               0x7f);
  return 0;
}
