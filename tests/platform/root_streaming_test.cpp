// Trees that stream into their file: the file on disk is complete after
// every flush, so a writer that dies keeps what it flushed (read back by the
// layer and by JSROOT); and threads that each write their own file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ROOTIO/DeferredWrites.h"
#include "ROOTIO/FileStore.h"
#include "ROOTIO/Format.h"
#include "TFile.h"
#include "TTree.h"
#include "jsroot/JsrootReader.h"
#include "required_input.h"

namespace {

using Bytes = std::vector<char>;

std::string outputDir() {
  const std::string dir = std::string(OM_TEST_OUTPUT_DIR) + "/root_streaming";
  ::mkdir(OM_TEST_OUTPUT_DIR, 0755);
  ::mkdir(dir.c_str(), 0755);
  return dir + "/";
}

Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Entry i of the test trees: t holds x = 0.5 i (float) and n = i (int), u holds d = -i (double).
struct Stream {
  TTree* t;
  TTree* u;
  float x = 0;
  int n = 0;
  double d = 0;

  explicit Stream(Long64_t autoFlushT) {
    t = new TTree("t", "streamed", 99);
    t->Branch("x", &x, 32000, 99);
    t->Branch("n", &n, 32000, 99);
    t->SetAutoFlush(autoFlushT);
    u = new TTree("u", "streamed, flushed when its basket is full", 99);
    u->Branch("d", &d, 4000, 99);  // a small basket: several fill up
    u->SetAutoFlush(0);
  }
  // Fills entry i of t, and of u every third entry.
  void fill(int i) {
    x = 0.5f * float(i);
    n = i;
    t->Fill();
    if (i % 3 == 0) {
      d = -double(i / 3);
      u->Fill();
    }
  }
};

// Reads tree `name` of `file` with the layer; returns its entry count, -1 when
// the file or tree does not read, and counts the entries whose values are wrong.
Long64_t entriesRead(const std::string& file, const char* name, long& wrong) {
  TFile f(file.c_str());
  TTree* tree = f.IsOpen() ? dynamic_cast<TTree*>(f.Get(name)) : nullptr;
  if (!tree) return -1;
  float x = 0;
  int n = 0;
  double d = 0;
  const bool isT = std::string(name) == "t";
  if (isT) {
    tree->SetBranchAddress("x", &x);
    tree->SetBranchAddress("n", &n);
  } else {
    tree->SetBranchAddress("d", &d);
  }
  for (Long64_t i = 0; i < tree->GetEntries(); ++i) {
    if (tree->GetEntry(i) <= 0) return -1;
    if (isT ? (n != i || x != 0.5f * float(i)) : d != -double(i)) ++wrong;
  }
  return tree->GetEntries();
}

void expectJsroot(const std::string& file, Long64_t tEntries, Long64_t uEntries) {
  jsroot::View view;
  std::string error;
  ASSERT_TRUE(jsroot::read(file, view, error)) << file << ": " << error;
  EXPECT_EQ(view.keys, std::vector<std::string>({"t;1 TTree", "u;1 TTree", "StreamerInfo;1 TList"}));
  ASSERT_EQ(view.trees.at("t").rows.size(), size_t(tEntries));
  ASSERT_EQ(view.trees.at("u").rows.size(), size_t(uEntries));
  long wrong = 0;
  for (Long64_t i = 0; i < tEntries; ++i)
    if (view.trees.at("t").rows[size_t(i)] != std::vector<double>({0.5 * double(i), double(i)})) ++wrong;
  for (Long64_t i = 0; i < uEntries; ++i)
    if (view.trees.at("u").rows[size_t(i)] != std::vector<double>({-double(i)})) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(view.warnings.empty()) << view.warnings.front();
}

TEST(Streaming, AWriterThatStopsWithoutClosingLeavesEveryFlushReadable) {
  const std::string file = outputDir() + "abandoned.root";
  const int entries = 5300;
  const Long64_t autoFlush = 500;
  // The child fills and, after every fill that flushed, copies the file as
  // it is on disk; then it ends without closing anything.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TFile f(file.c_str(), "RECREATE", "", 1);
    Stream s(autoFlush);
    writeFile(file + ".snapshot0", readFile(file));  // a new file is complete at once
    int snapshots = 1, basketsU = 0;
    for (int i = 0; i < entries; ++i) {
      s.fill(i);
      const bool flushedT = (i + 1) % autoFlush == 0;
      const bool flushedU = s.u->GetBranch("d")->GetWriteBasket() != basketsU;
      basketsU = s.u->GetBranch("d")->GetWriteBasket();
      if (flushedT || flushedU) writeFile(file + ".snapshot" + std::to_string(snapshots++), readFile(file));
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Every snapshot opens, with whole clusters of t and whole baskets of u, all values right.
  int snapshots = 0;
  Long64_t lastT = -1, lastU = -1;
  for (;; ++snapshots) {
    const std::string snapshot = file + ".snapshot" + std::to_string(snapshots);
    struct stat st {};
    if (::stat(snapshot.c_str(), &st) != 0) break;
    SCOPED_TRACE(snapshot);
    long wrong = 0;
    const Long64_t t = entriesRead(snapshot, "t", wrong), u = entriesRead(snapshot, "u", wrong);
    if (snapshots == 0) {
      TFile f(snapshot.c_str());
      EXPECT_TRUE(f.IsOpen());
      EXPECT_EQ(f.GetNkeys(), 0);
      continue;
    }
    ASSERT_GE(t, 0);
    EXPECT_EQ(t % autoFlush, 0);
    EXPECT_GE(t, lastT);
    EXPECT_GE(u, lastU);
    EXPECT_EQ(wrong, 0);
    lastT = t;
    lastU = u < 0 ? lastU : u;
  }
  EXPECT_GE(snapshots, 1 + entries / int(autoFlush));
  // The abandoned file holds everything flushed: 10 clusters of t, u's full baskets.
  long wrong = 0;
  EXPECT_EQ(entriesRead(file, "t", wrong), 5000);
  const Long64_t u = entriesRead(file, "u", wrong), filledU = entries / 3 + 1;
  EXPECT_EQ(wrong, 0);
  TFile f(file.c_str());
  TTree* tree = dynamic_cast<TTree*>(f.Get("u"));
  ASSERT_NE(tree, nullptr);
  const Int_t basketsU = tree->GetBranch("d")->GetWriteBasket();
  ASSERT_GT(basketsU, 2);
  EXPECT_EQ(u % basketsU, 0) << "whole baskets";
  EXPECT_GT(u, filledU - u / basketsU) << "only the last basket, not yet full, is missing";
  const std::string why = jsroot::unavailable();
  OM_REQUIRE_INPUT(why.empty(), "JSROOT check: " << why);
  expectJsroot(file, 5000, u);
}

TEST(Streaming, AKilledWriterKeepsWhatItFlushed) {
  const std::string file = outputDir() + "killed.root";
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    TFile f(file.c_str(), "RECREATE", "", 1);
    Stream s(0);
    for (int i = 0;; ++i) {  // until killed
      s.fill(i);
      if ((i + 1) % 200 == 0) {
        if (s.t->FlushBaskets() < 0) ::_exit(1);  // always commits
        const int flushed = i + 1;
        if (::write(pipeFds[1], &flushed, sizeof flushed) != sizeof flushed) ::_exit(1);
      }
    }
  }
  ::close(pipeFds[1]);
  // Kill it at an arbitrary moment after 20 flushes, most likely in the middle of filling.
  int flushed = 0;
  for (int k = 0; k < 20; ++k) ASSERT_EQ(::read(pipeFds[0], &flushed, sizeof flushed), ssize_t(sizeof flushed));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  long wrong = 0;
  const Long64_t t = entriesRead(file, "t", wrong);
  EXPECT_GE(t, flushed) << "entries flushed before the kill were lost";
  EXPECT_EQ(t % 200, 0);
  EXPECT_GE(entriesRead(file, "u", wrong), 0);
  EXPECT_EQ(wrong, 0);
}

// Which copies of tree t a file keeps, newest first.
std::vector<int> cyclesOfT(const std::string& file) {
  std::vector<int> cycles;
  ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
  for (const ROOTIO::Key& k : store.keys())
    if (k.name == "t") cycles.push_back(k.cycle);
  return cycles;
}

TEST(Streaming, FlushedCopiesAreReplacedByWriteAndNeverReplaceATreeRead) {
  const std::string file = outputDir() + "cycles.root";
  {
    TFile f(file.c_str(), "RECREATE", "", 1);
    Stream s(100);
    for (int i = 0; i < 1050; ++i) s.fill(i);
    EXPECT_EQ(cyclesOfT(file), std::vector<int>({1})) << "each flush replaces the copy of the flush before";
    EXPECT_GT(f.Write(), 0);
    EXPECT_EQ(f.Write(), 0) << "a tree written and not changed since is not written again";
    f.Close("");
  }
  long wrong = 0;
  EXPECT_EQ(entriesRead(file, "t", wrong), 1050);
  EXPECT_EQ(cyclesOfT(file), std::vector<int>({1}));
  struct Case {
    const char* what;
    Int_t writeOption;  // -1: the writer ends before Write
    std::vector<int> cycles;
    Long64_t entries;  // of the highest cycle
  };
  // 480 entries more, flushed every 100: up to 1500.
  for (const Case& c : std::vector<Case>{{"ends before Write", -1, {2, 1}, 1500},
                                         {"Write with kOverwrite", TObject::kOverwrite, {1}, 1530},
                                         {"Write without options", 0, {2, 1}, 1530}}) {
    SCOPED_TRACE(c.what);
    const std::string copy = outputDir() + "cycles-update.root";
    writeFile(copy, readFile(file));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TFile f(copy.c_str(), "UPDATE", "", 1);
      TTree* t = dynamic_cast<TTree*>(f.Get("t"));
      if (!t) ::_exit(2);
      t->SetAutoFlush(0);
      float x = 0;
      int n = 0;
      t->SetBranchAddress("x", &x);
      t->SetBranchAddress("n", &n);
      for (int i = 1050; i < 1530; ++i) {
        x = 0.5f * float(i);
        n = i;
        t->Fill();
        if ((i + 1) % 100 == 0) t->FlushBaskets();
      }
      if (c.writeOption >= 0) {
        t->Write("", c.writeOption, 0);
        f.Close("");
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(cyclesOfT(copy), c.cycles);
    EXPECT_EQ(entriesRead(copy, "t", wrong), c.entries);
    EXPECT_EQ(wrong, 0);
    TFile f(copy.c_str());
    TTree* first = dynamic_cast<TTree*>(f.Get("t;1"));
    ASSERT_NE(first, nullptr);
    if (c.cycles.size() == 2) {
      EXPECT_EQ(first->GetEntries(), 1050) << "the tree that was read is kept";
    }
  }
}

TEST(Threads, EachThreadsTreesGoToTheFileItOpened) {
  const std::string mainFile = outputDir() + "main-thread.root";
  TFile mine(mainFile.c_str(), "RECREATE", "", 1);
  constexpr int kThreads = 8, kEntries = 20000;
  std::vector<int> attachedToOwnFile(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([k, &attachedToOwnFile] {
      const std::string name = outputDir() + "thread" + std::to_string(k) + ".root";
      TFile f(name.c_str(), "RECREATE", "", 1);
      TTree* tree = new TTree("t", "one thread's tree", 99);
      float x = 0;
      int n = k;
      tree->Branch("x", &x, 32000, 99);
      tree->Branch("n", &n, 32000, 99);
      tree->SetAutoFlush(1000);
      for (int i = 0; i < kEntries; ++i) {
        x = float(i);
        tree->Fill();
      }
      attachedToOwnFile[size_t(k)] = tree->GetDirectory() == &f;
      tree->Write("", TObject::kOverwrite, 0);
      f.Close("");
    });
  for (std::thread& t : threads) t.join();
  TTree* here = new TTree("here", "made in the main thread", 99);
  EXPECT_EQ(here->GetDirectory(), &mine) << "the other threads changed this thread's current directory";
  mine.Close("");
  for (int k = 0; k < kThreads; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(attachedToOwnFile[size_t(k)], 1);
    TFile f((outputDir() + "thread" + std::to_string(k) + ".root").c_str());
    TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetEntries(), kEntries);
    float x = 0;
    int n = -1;
    tree->SetBranchAddress("x", &x);
    tree->SetBranchAddress("n", &n);
    long wrong = 0;
    for (int i = 0; i < kEntries; ++i) {
      tree->GetEntry(i);
      if (x != float(i) || n != k) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Writes the streamed trees of Stream, 12000 entries of t, reading entry 5
// of t back midway; with `helpers` > 0 the file compresses its baskets on
// that many other threads calling CompressWaitingBaskets() while it fills,
// with -1 not at all (deferred compression off); `ownHelpers` PackingHelpers
// compress from the start to the file's end, through Write and Close.
void writeStream(const std::string& file, int helpers, int ownHelpers = 0) {
  std::optional<ROOTIO::PackingHelpers> packing;
  if (ownHelpers > 0) packing.emplace(ownHelpers);
  TFile f(file.c_str(), "RECREATE", "", 1);
  if (helpers >= 0) f.SetDeferredCompression();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int k = 0; k < helpers; ++k)
    threads.emplace_back([&stop] {
      while (!stop.load()) TFile::CompressWaitingBaskets();
    });
  Stream s(1000);
  for (int i = 0; i < 12000; ++i) {
    s.fill(i);
    if (i == 8000) {
      ASSERT_GT(s.t->GetEntry(5), 0);
      ASSERT_EQ(s.n, 5);
    }
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(s.t->Write("", TObject::kOverwrite, 0), 0);
  EXPECT_GT(s.u->Write("", TObject::kOverwrite, 0), 0);
  f.Close("");
}

// The bytes of a file with its random UUID (in the header and the top directory) blanked.
Bytes withoutUuid(Bytes bytes, const std::string& file) {
  const ROOTIO::FileHeader header =
      ROOTIO::FileHeader::read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), file);
  const Bytes uuid(header.uuid + 2, header.uuid + 18);
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), uuid.begin(), uuid.end())) != bytes.end();)
    at = std::fill_n(at, uuid.size(), 0);
  return bytes;
}

// Compression on other threads, or with none to help, writes the same bytes
// as compression on the filling thread, every replaced commit included. Each
// file and the one it is compared with are written within one second, so
// that their time stamps agree.
TEST(Threads, BasketsCompressedOffTheFillingThreadGiveTheSameFile) {
  const std::string file = outputDir() + "compressed.root";  // one name: the file holds it
  // (helpers calling CompressWaitingBaskets, PackingHelpers)
  const std::vector<std::pair<int, int>> helpers = {{0, 0}, {3, 0}, {0, 3}, {2, 5}};
  for (const auto& [h, own] : helpers) {
    SCOPED_TRACE(std::to_string(h) + " helpers, " + std::to_string(own) + " of their own");
    Bytes plain, helped;
    bool oneSecond = false;
    for (int attempt = 0; attempt < 20 && !oneSecond; ++attempt) {
      const std::time_t start = std::time(nullptr);
      writeStream(file, -1);
      plain = withoutUuid(readFile(file), file);
      writeStream(file, h, own);
      helped = withoutUuid(readFile(file), file);
      oneSecond = std::time(nullptr) == start;
    }
    ASSERT_TRUE(oneSecond) << "the files could not be written within one second";
    ASSERT_EQ(helped.size(), plain.size());
    EXPECT_TRUE(helped == plain) << "bytes differ from those written without helpers";
  }
  long wrong = 0;
  EXPECT_EQ(entriesRead(file, "t", wrong), 12000);
  EXPECT_EQ(entriesRead(file, "u", wrong), 4000);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
