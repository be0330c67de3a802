// libFuzzer target for the ROOT-file layer: every input is taken as a file
// and opened for reading, read entry by entry, then opened for update, each
// tree appended to and a new tree added. The input must never crash the
// layer or make a sanitizer complain, and these must hold:
//  - a file that does not open, or opens for update but is not written, is
//    left byte for byte as it was;
//  - a tree accepted for update had every old entry readable, and after the
//    update the file opens again with the old entries unchanged and the new
//    one after them;
//  - no descriptor of the file is left open, whatever failed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ROOTIO/FileStore.h"
#include "TFile.h"
#include "TTree.h"
#include "streamlog/streamlog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<double>>;

constexpr Long64_t kMaxEntries = 20000;  // enough for every seed; bounds the time of one input

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "root_file_fuzz: %s\n", what.c_str());
  std::abort();
}

const std::string& workFile() {
  static const std::string name = [] {
    char dir[] = "/tmp/root_file_fuzz.XXXXXX";
    if (!::mkdtemp(dir)) fail("cannot make a work folder");
    return std::string(dir) + "/input.root";
  }();
  return name;
}

void writeBytes(const std::string& file, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) fail("cannot write " + file);
}

Bytes readBytes(const std::string& file) {
  Bytes bytes;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) fail("cannot read " + file);
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

const char* const kAdded = "fuzz_added";

// Names of the trees the file lists, each once, without the one this target
// adds (empty when the file does not open). Get of a name gives its highest cycle.
std::vector<std::string> treeNames(const std::string& file) {
  std::vector<std::string> names;
  try {
    ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
    for (const ROOTIO::Key& k : store.keys())
      if (k.className == "TTree" && k.name != kAdded && std::find(names.begin(), names.end(), k.name) == names.end())
        names.push_back(k.name);
  } catch (const std::exception&) {
  }
  return names;
}

// Reads up to kMaxEntries entries, each branch bound to a double-sized value;
// false when an entry could not be read.
bool readRows(TTree& tree, Rows& rows) {
  const Int_t n = tree.GetNbranches();
  const size_t count = size_t(n);
  std::vector<float> fs(count);
  std::vector<int> is(count);
  std::vector<double> ds(count);
  for (Int_t b = 0; b < n; ++b) {
    TBranch* branch = tree.GetBranch(b);
    const char type = branch->GetLeafType();
    if (type == 'F') tree.SetBranchAddress(branch->GetName(), &fs[size_t(b)]);
    if (type == 'I') tree.SetBranchAddress(branch->GetName(), &is[size_t(b)]);
    if (type == 'D') tree.SetBranchAddress(branch->GetName(), &ds[size_t(b)]);
  }
  const Long64_t entries = std::min(tree.GetEntries(), kMaxEntries);
  for (Long64_t e = 0; e < entries; ++e) {
    if (tree.GetEntry(e) < 0) return false;
    std::vector<double> row;
    for (Int_t b = 0; b < n; ++b) {
      const char type = tree.GetBranch(b)->GetLeafType();
      row.push_back(type == 'F' ? fs[size_t(b)] : type == 'I' ? is[size_t(b)] : ds[size_t(b)]);
    }
    rows.push_back(row);
  }
  tree.ResetBranchAddresses();
  return true;
}

// Reads every tree; name -> rows, only for trees read completely.
std::map<std::string, Rows> readAll(const std::string& file) {
  std::map<std::string, Rows> trees;
  TFile f(file.c_str());
  if (!f.IsOpen()) return trees;
  for (const std::string& name : treeNames(file)) {
    TTree* tree = dynamic_cast<TTree*>(f.Get(name.c_str()));
    Rows rows;
    if (tree && tree->GetEntries() <= kMaxEntries && readRows(*tree, rows)) trees[name] = rows;
  }
  return trees;
}

// Descriptors of this process open on `file` (libFuzzer's own are on other files).
int descriptorsOn(const std::string& file) {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) fail("cannot list /proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && file == target) ++n;
  }
  ::closedir(dir);
  return n;
}

void fuzzOne(const uint8_t* data, size_t size) {
  const std::string& file = workFile();
  writeBytes(file, data, size);
  const Bytes original(data, data + size);
  const std::map<std::string, Rows> before = readAll(file);
  if (readBytes(file) != original) fail("reading changed the file");

  // Update: one entry more in every tree that is accepted, and a new tree.
  struct Appended {
    std::string name;
    Rows rows;
  };
  std::vector<Appended> appended;
  bool opened = false, writeError = false;
  {
    TFile f(file.c_str(), "UPDATE", "", 1);
    opened = f.IsOpen();
    if (opened) {
      for (const std::string& name : treeNames(file)) {
        TTree* tree = dynamic_cast<TTree*>(f.Get(name.c_str()));
        if (!tree || tree->GetEntries() > kMaxEntries) continue;
        Rows rows;
        if (!readRows(*tree, rows) || before.count(name) == 0)
          fail("tree " + name + " was accepted for update but an old entry does not read");
        if (rows != before.at(name)) fail("tree " + name + " reads differently for update than for reading");
        tree->Fill();  // the branches' own values: zero
        rows.push_back(std::vector<double>(size_t(tree->GetNbranches()), 0.0));
        tree->Write("", TObject::kOverwrite, 0);
        appended.push_back({name, rows});
      }
      TTree* added = new TTree(kAdded, "added by the fuzzer", 99);
      double x = 0.5;
      added->Branch("x", &x, 32000, 99);
      added->Fill();
      added->Write("", TObject::kOverwrite, 0);
      f.Close("");
      writeError = f.TestBit(TFile::kWriteError);
    }
  }
  if (!opened) {
    if (readBytes(file) != original) fail("a file that did not open for update was changed");
    return;
  }
  if (writeError) return;

  // The updated file opens, and every appended tree holds its old entries and the new one.
  TFile f(file.c_str());
  if (!f.IsOpen()) fail("the updated file does not open");
  for (const Appended& a : appended) {
    TTree* tree = dynamic_cast<TTree*>(f.Get(a.name.c_str()));
    Rows rows;
    if (!tree || !readRows(*tree, rows)) fail("updated tree " + a.name + " does not read back");
    if (rows != a.rows) fail("updated tree " + a.name + " does not hold its old entries and the new one");
  }
  TTree* added = dynamic_cast<TTree*>(f.Get(kAdded));
  if (!added || added->GetEntries() != 1) fail("the added tree does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  streamlog::out().setLevel(streamlog::Level::SILENT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzOne(data, size);
  if (descriptorsOn(workFile()) != 0) fail("a descriptor of " + workFile() + " was left open");
  return 0;
}
