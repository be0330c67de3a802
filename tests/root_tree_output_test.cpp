// ROOT tree output of the tools: file naming, moving old files aside,
// creating and replacing trees, appending entries; the files are read back by
// the ROOT layer and by JSROOT.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ROOTIO/FileStore.h"
#include "ROOTIO/TreeRecord.h"
#include "TFile.h"
#include "TTree.h"
#include "Tools/OrvexMarlinTools.h"
#include "jsroot/JsrootReader.h"
#include "required_input.h"
#include "streamlog/streamlog.h"

namespace {

using OrvexMarlin::saveToRoot;
using OrvexMarlin::setUpRootFile;
using Bytes = std::vector<char>;
using Values = std::map<std::string, float>;

// A fresh folder per test.
std::string folder(const std::string& name) {
  // The mkdir results go unread because these folders may already exist from an earlier test or
  // run.
  const std::string base = std::string(OM_TEST_OUTPUT_DIR) + "/root_tree_output";
  ::mkdir(OM_TEST_OUTPUT_DIR, 0755);
  ::mkdir(base.c_str(), 0755);
  const std::string dir = base + "/" + name;
  // Files left by an earlier run would change the outcome, for example setUpRootFile would move an
  // old a.root aside instead of returning "". The quotes keep a path with spaces in one argument.
  std::system(("rm -rf '" + dir + "'").c_str());
  ::mkdir(dir.c_str(), 0755);
  // The slash at the end lets callers append a file name directly, as in dir + "a.root".
  return dir + "/";
}

// True for a folder as well as for a regular file, since it only asks whether stat succeeds.
bool exists(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts the entries of /proc/self/fd. The number includes "." and ".." and the descriptor opendir
// itself holds, so only the difference between two calls means anything. Where the folder cannot
// be opened, both calls give -1 and compare equal.
int openDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

// Collects the log output for as long as the object lives. The member order matters: _text is
// built before _stream, which writes into it, and is destroyed after it, so the redirection ends
// while the buffer still exists.
class LogCapture {
public:
  LogCapture() : _stream(_text), _level(streamlog::Level::DEBUG0) {}
  std::string text() const { return _text.str(); }
  // Works on lines, so a message that spans several lines contributes only the line that carries
  // the tag.
  std::vector<std::string> errors() const {
    std::vector<std::string> lines;
    std::istringstream in(_text.str());
    for (std::string line; std::getline(in, line);)
      if (line.find("[ ERROR ]") != std::string::npos) lines.push_back(line);
    return lines;
  }

private:
  std::ostringstream _text;
  streamlog::ScopedStream _stream;
  streamlog::ScopedLevel _level;
};

// What the ROOT layer reads from a tree: branch names and every entry.
struct Contents {
  // Tells a tree that is absent (false) from one that is present but has no entries (true with
  // empty rows).
  bool found = false;
  std::vector<std::string> branches;
  std::vector<std::vector<float>> rows;
  std::string title;
};

// Opens the file afresh on each call, so it sees what was stored on disk and not the state of an
// earlier TFile. A missing tree gives the default Contents with found == false.
Contents contentsOf(const std::string& file, const std::string& treeName) {
  Contents c;
  // Keeps messages caused by the reading itself out of a log that a test may be capturing.
  streamlog::ScopedLevel quiet(streamlog::Level::SILENT);
  TFile f(file.c_str());
  TTree* tree = dynamic_cast<TTree*>(f.Get(treeName.c_str()));
  if (!tree) return c;
  c.found = true;
  c.title = tree->GetTitle();
  // Sized once, before any address is handed out: a later resize could move the floats and leave
  // the branches pointing at freed memory.
  std::vector<float> values(size_t(tree->GetNbranches()));
  for (int i = 0; i < tree->GetNbranches(); ++i) {
    c.branches.push_back(tree->GetBranch(i)->GetName());
    // Branch i fills values[i], so the columns of rows stand in the same order as branches.
    tree->SetBranchAddress(c.branches.back().c_str(), &values[size_t(i)]);
  }
  for (Long64_t e = 0; e < tree->GetEntries(); ++e) {
    tree->GetEntry(e);
    // The push copies the buffer, which the next GetEntry overwrites.
    c.rows.push_back(values);
  }
  return c;
}

TEST(SetUpRootFile, FileNameFromThePath) {
  const std::string dir = folder("names");
  ::mkdir((dir + "out").c_str(), 0755);
  ::mkdir((dir + "with.dot").c_str(), 0755);
  struct Case {
    std::string path, file;
  };
  // Each pair is the path given and the file expected. A missing extension is added (plain to
  // plain.root), another one is replaced (other.txt to other.root), and only the last one counts
  // (a.b.root stays).
  for (const Case& c : std::vector<Case>{{dir + "out/result.root", dir + "out/result.root"},
                                         {dir + "out/plain", dir + "out/plain.root"},
                                         {dir + "out/other.txt", dir + "out/other.root"},
                                         {dir + "out/a.b.root", dir + "out/a.b.root"},
                                         // a "." in a directory name is not an extension
                                         {dir + "with.dot/result", dir + "with.dot/result.root"}}) {
    SCOPED_TRACE(c.path);
    setUpRootFile(c.path, "t", {"x"}, true);
    EXPECT_TRUE(contentsOf(c.file, "t").found);
  }
  // This name would come out if the last "." of the whole path were taken as the start of an
  // extension: "with.dot/result" would be cut to "with".
  EXPECT_FALSE(exists(dir + "with.root"));
  // The same with a relative path beginning with "./".
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so the outcome is kept in relativeOk and
  // checked only after the way back; a failed check in between cannot leave later code in the
  // wrong folder.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  setUpRootFile("./out/result", "t", {"y"}, false);
  // ".root" would be the result of cutting "./out/result" at its leading ".".
  const bool relativeOk = exists("./out/result.root") && !exists(".root");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(relativeOk);
  // Same name as before, not recreated: the tree t was replaced by one with branch y.
  EXPECT_EQ(contentsOf(dir + "out/result.root", "t").branches, std::vector<std::string>({"y"}));
}

TEST(SetUpRootFile, NewFileMovesTheOldOneToTheFirstFreeNumberAndSaysWhere) {
  const std::string dir = folder("rename");
  // The return value is the name the old file was moved to, and an empty string when nothing had
  // to be moved.
  EXPECT_EQ(setUpRootFile(dir + "a.root", "first", {"x"}, true), "") << "no old file";
  saveToRoot(dir + "a.root", "first", Values{{"x", 1.5f}});
  // Takes number 1, so that the move below has to go on to number 2.
  setUpRootFile(dir + "a.1.root", "one", {"x"}, true);
  setUpRootFile(dir + "a1.root", "other", {"x"}, true);  // another run's file, not a backup of a.root
  // Read before the move, so that the comparison afterwards shows the old contents arrived byte
  // for byte and the earlier backup was left alone.
  const Bytes oldA = readFile(dir + "a.root"), oldA1 = readFile(dir + "a.1.root");
  LogCapture log;
  EXPECT_EQ(setUpRootFile(dir + "a.root", "second", {"y"}, true), dir + "a.2.root");
  EXPECT_NE(log.text().find("the existing " + dir + "a.root was moved aside to " + dir + "a.2.root"), std::string::npos)
      << log.text();
  EXPECT_EQ(readFile(dir + "a.2.root"), oldA) << "the old a.root is now a.2.root";
  EXPECT_EQ(readFile(dir + "a.1.root"), oldA1);
  EXPECT_FALSE(exists(dir + "a.3.root"));
  EXPECT_TRUE(contentsOf(dir + "a1.root", "other").found);
  EXPECT_TRUE(contentsOf(dir + "a.root", "second").found);
  EXPECT_TRUE(contentsOf(dir + "a.root", "second").rows.empty());
  // The new file starts empty; the old tree lives on only in the file that was moved aside.
  EXPECT_FALSE(contentsOf(dir + "a.root", "first").found);
  EXPECT_EQ(contentsOf(dir + "a.2.root", "first").rows, std::vector<std::vector<float>>({{1.5f}}));
  // Run names that end in digits keep apart: p1000's backup is never p10001.root.
  setUpRootFile(dir + "p1000.root", "t", {"x"}, true);
  setUpRootFile(dir + "p10001.root", "t", {"x"}, true);
  EXPECT_EQ(setUpRootFile(dir + "p1000.root", "t", {"x"}, true), dir + "p1000.1.root");
  // The number replaces the given extension as well: "p1000.dat" with 12 gives "p1000.12.root".
  EXPECT_EQ(OrvexMarlin::backupFileName(dir + "p1000.dat", 12), dir + "p1000.12.root");
}

TEST(SetUpRootFile, OldFileThatCannotBeMovedAsideIsKept) {
  const std::string dir = folder("blocked");
  // A name of 255 characters with ".root": its numbered form is too long for
  // the file system, so the rename fails.
  const std::string base = dir + std::string(250, 'a');
  // 250 characters and ".root" make 255, which the file system still takes; with ".1.root" it
  // would be 257.
  setUpRootFile(base + ".root", "t", {"x"}, true);
  saveToRoot(base + ".root", "t", Values{{"x", 5}});
  const Bytes old = readFile(base + ".root");
  try {
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it must name
    // both files and carry the system's reason.
    setUpRootFile(base + ".root", "new", {"y"}, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(
        std::string(e.what()).find("could not move " + base + ".root aside to " + base + ".1.root: File name too long"),
        std::string::npos)
        << e.what();
  }
  // The failed move must stop the call before it writes, or the only copy of the old data would be
  // lost.
  EXPECT_EQ(readFile(base + ".root"), old);
}

TEST(SetUpRootFile, DamagedOldFileIsMovedAsideNotOverwritten) {
  const std::string dir = folder("damaged");
  // The temporary stream closes at the end of the statement, so the bytes are on disk when the
  // next line reads them.
  std::ofstream(dir + "a.root") << "not a ROOT file";
  const Bytes damaged = readFile(dir + "a.root");
  // A folder in the way takes a number too.
  ::mkdir((dir + "a.1.root").c_str(), 0755);
  // Number 1 is taken by the folder, so the file goes to number 2. Moving it aside does not need
  // its contents to be readable as ROOT.
  EXPECT_EQ(setUpRootFile(dir + "a.root", "t", {"x"}, true), dir + "a.2.root");
  EXPECT_EQ(readFile(dir + "a.2.root"), damaged);
  EXPECT_TRUE(contentsOf(dir + "a.root", "t").found);
}

TEST(SetUpRootFile, SetUpAndSaveUseOneFileWhateverTheExtension) {
  const std::string dir = folder("one-name");
  setUpRootFile(dir + "result.dat", "t", {"x"}, true);
  // Passes the same "result.dat" as the set-up call. Both must derive result.root from it,
  // otherwise the entries would go to a file that holds no tree.
  saveToRoot(dir + "result.dat", "t", Values{{"x", 2.5f}});
  saveToRoot(dir + "result.dat", "t", std::vector<Values>{{{"x", 3.5f}}});
  EXPECT_FALSE(exists(dir + "result.dat")) << "a second file was made";
  EXPECT_EQ(OrvexMarlin::rootFileName(dir + "result.dat"), dir + "result.root");
  EXPECT_EQ(contentsOf(dir + "result.root", "t").rows, std::vector<std::vector<float>>({{2.5f}, {3.5f}}));
}

TEST(SetUpRootFile, NewFileLogsNoError) {
  const std::string dir = folder("quiet");
  LogCapture log;
  setUpRootFile(dir + "fresh.root", "t", {"x"}, true);
  // Updating a file that does not exist yet creates it, and this must not be logged as an error
  // either.
  setUpRootFile(dir + "fresh2.root", "t", {"x"}, false);
  EXPECT_EQ(log.text().find("ERROR"), std::string::npos) << log.text();
}

TEST(SetUpRootFile, UpdateReplacesTheTreeAndKeepsTheOthers) {
  const std::string dir = folder("update");
  const std::string file = dir + "u.root";
  setUpRootFile(file, "keep", {"k"}, true);
  saveToRoot(file, "keep", Values{{"k", 2.0f}});
  setUpRootFile(file, "t", {"old"}, false);
  saveToRoot(file, "t", Values{{"old", 3.0f}});
  // Given as b, a, c but read back as a, b, c: the branches are stored in alphabetical order, not
  // in the caller's.
  setUpRootFile(file, "t", {"b", "a", "c"}, false);
  EXPECT_FALSE(exists(dir + "u1.root"));
  const Contents t = contentsOf(file, "t");
  EXPECT_EQ(t.branches, std::vector<std::string>({"a", "b", "c"}));
  EXPECT_EQ(t.title, "My tree");
  EXPECT_TRUE(t.rows.empty());
  EXPECT_EQ(contentsOf(file, "keep").rows, std::vector<std::vector<float>>({{2.0f}}));
  TFile f(file.c_str());
  // Two keys are "keep" and the new "t"; if the old "t" had stayed as an earlier cycle there would
  // be three.
  EXPECT_EQ(f.GetNkeys(), 2) << "replaced, not kept as an older cycle";
}

// The text of the exception `call` throws ("" when it throws none).
template <class Call>
std::string failureOf(Call call) {
  // Only std::runtime_error is turned into text. An exception of another type passes through and
  // fails the calling test.
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(SetUpRootFile, AFileThatCannotBeWrittenIsAnExceptionWithTheReason) {
  const std::string dir = folder("unwritable");
  const std::string userFile = dir + "user.root";
  // ROOT attaches a new tree to the current directory. If setUpRootFile carried on after a failed
  // open, its tree would end up in this file, and the key count at the end would no longer be 0.
  TFile user(userFile.c_str(), "RECREATE", "", 1);  // the caller's own file, current directory
  // Using a regular file as a folder in the second path makes the system answer "Not a directory"
  // instead of "No such file or directory".
  std::ofstream(dir + "plain-file") << "a file where a folder should be";
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{{dir + "no-such-dir/out.root", "No such file or directory"},
                                         {dir + "plain-file/out.root", "Not a directory"}})
    for (bool createNew : {true, false}) {
      SCOPED_TRACE(c.path + (createNew ? " new" : " update"));
      const std::string what = failureOf([&] { setUpRootFile(c.path, "t", {"x"}, createNew); });
      EXPECT_NE(what.find("cannot write the ROOT file " + c.path), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  EXPECT_EQ(user.GetNkeys(), 0) << "the tree went into another open file";
  user.Close("");
}

TEST(SaveToRoot, AFileThatIsMissingOrCannotBeWrittenIsAnExceptionWithTheReason) {
  const std::string dir = folder("save-fails");
  // saveToRoot only appends to what setUpRootFile has made, so a missing file is an error and must
  // not be created on the way.
  std::string what = failureOf([&] { saveToRoot(dir + "never-set-up.root", "t", Values{{"x", 1}}); });
  EXPECT_NE(what.find("it does not exist"), std::string::npos) << what;
  EXPECT_FALSE(exists(dir + "never-set-up.root")) << "an empty file was made";
  // A file-size limit makes the writes beyond it fail the way a full disk does.
  const std::string file = dir + "limited.root";
  setUpRootFile(file, "t", {"a", "b"}, true);
  std::vector<Values> data;
  // The unsigned arithmetic wraps modulo 2^32 by definition, so the series is the same on each
  // run. Shifting by 8 leaves 24 bits, which a float holds exactly.
  uint32_t state = 12345;  // values that do not compress much
  // Branch a alone holds 20000 * 4 = 80000 bytes of poorly compressible values, well past the
  // limit of 30000 set below.
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    data.push_back({{"a", float(state >> 8)}, {"b", float(i)}});
  }
  // The default action of SIGXFSZ ends the process; when it is ignored, the write fails with
  // EFBIG, whose text is "File too large".
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Starts from the current limits and lowers only the soft one, because an unprivileged process
  // could not raise a lowered hard limit again.
  rlimit limited = old;
  limited.rlim_cur = 30000;
  // The limit holds for every file this process writes, so it is lifted straight after the call
  // and before any check reports.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  {
    streamlog::ScopedLevel quiet(streamlog::Level::SILENT);
    what = failureOf([&] { saveToRoot(file, "t", data); });
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_NE(what.find("File too large"), std::string::npos) << what;
  EXPECT_NE(what.find(file), std::string::npos) << what;
}

TEST(SaveToRoot, ATreeWithDamagedBasketsGetsNoEntryAndTheFileStaysAsItWas) {
  const std::string file = folder("damaged-basket") + "d.root";
  setUpRootFile(file, "t", {"x"}, true);
  saveToRoot(file, "t", Values{{"x", 1}});
  // Offset of the first basket's key in the file, read from the tree record; the damage is placed
  // relative to it.
  int64_t seek = 0;
  {
    ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
    const ROOTIO::Key* key = store.findKey("t");
    ASSERT_NE(key, nullptr);
    seek = ROOTIO::TreeRecord::parse(store.readPayload(*key), uint32_t(key->keylen), "t").branches[0].basketSeek[0];
  }
  Bytes bytes = readFile(file);
  // A ROOT key begins with a 4-byte length, followed by a 2-byte big-endian version. 1004 is
  // 0x03EC, so its high byte 0x03 is at offset 4; writing 0x01 there gives 0x01EC, which is 492.
  // The assertion stops the test if the layout is not as expected.
  ASSERT_EQ(bytes[size_t(seek + 4)], 0x03);
  bytes[size_t(seek + 4)] = 0x01;  // the basket key's version 1004 becomes 492
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  LogCapture log;
  // No exception here: the file can be opened, so the unreadable tree is logged like a missing one
  // and nothing is written.
  saveToRoot(file, "t", Values{{"x", 2}});
  EXPECT_NE(log.text().find("key of unknown version 492"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("could not get tree t"), std::string::npos) << log.text();
  EXPECT_EQ(readFile(file), bytes);
}

TEST(SaveToRoot, EntriesFromMapsInEveryForm) {
  const std::string file = folder("save") + "s.root";
  setUpRootFile(file, "t", {"x", "y", "z"}, true);
  saveToRoot(file, "t", Values{{"x", 1}, {"y", 2}, {"z", 3}});
  // Values are matched to branches by name, so the order in the braces does not matter: the row
  // read back is 0.5, 1e-7, -3.25.
  saveToRoot(file, "t", Values{{"z", -3.25f}, {"x", 0.5f}, {"y", 1e-7f}});
  saveToRoot(file, "t",
             std::vector<Values>{
                 {{"x", 4}, {"y", 5}, {"z", 6}}, {{"x", 7}, {"y", 8}, {"z", 9}}, {{"x", 10}, {"y", 11}, {"z", 12}}});
  saveToRoot(file, "t", std::vector<Values>{});
  // Maps that lack a branch: that branch gets 0, never a value left from an earlier map.
  saveToRoot(file, "t", std::vector<Values>{{{"x", 13}, {"y", 14}, {"z", 15}}, {{"y", 16}}});
  // Seven rows: two from single maps, three from the first vector, none from the empty one and two
  // from the last. In the final row x and z are 0 because the map held only y.
  const std::vector<std::vector<float>> expected = {{1, 2, 3},    {0.5f, 1e-7f, -3.25f}, {4, 5, 6}, {7, 8, 9},
                                                    {10, 11, 12}, {13, 14, 15},          {0, 16, 0}};
  EXPECT_EQ(contentsOf(file, "t").rows, expected);
  // Empty when JSROOT can be used, otherwise the reason why not.
  const std::string why = jsroot::unavailable();
  OM_REQUIRE_INPUT(why.empty(), "JSROOT check: " << why);
  jsroot::View view;
  std::string error;
  ASSERT_TRUE(jsroot::read(file, view, error)) << error;
  // Still cycle 1 after several calls that rewrote the tree: each call replaced the stored record
  // instead of adding a newer one beside it.
  EXPECT_EQ(view.keys, std::vector<std::string>({"t;1 TTree", "StreamerInfo;1 TList"}));
  const jsroot::Tree& t = view.trees.at("t");
  EXPECT_EQ(t.branches, std::vector<std::string>({"x", "y", "z"}));
  ASSERT_EQ(t.rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    for (size_t b = 0; b < 3; ++b) EXPECT_EQ(float(t.rows[i][b]), expected[i][b]) << i << " " << b;
}

// The stored tree record (decompressed), as the file lists it now.
std::vector<uint8_t> treeRecord(const std::string& file, const std::string& tree) {
  // A missing tree gives an empty vector, so callers have to check for that before they compare
  // two records.
  ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
  const ROOTIO::Key* key = store.findKey(tree);
  return key ? store.readPayload(*key) : std::vector<uint8_t>();
}

TEST(SaveToRoot, EmptyVectorRewritesTheTreeUnchanged) {
  const std::string file = folder("empty-vector") + "e.root";
  setUpRootFile(file, "t", {"x"}, true);
  saveToRoot(file, "t", Values{{"x", 1}});
  const std::vector<uint8_t> before = treeRecord(file, "t");
  // Without this check two missing records would compare as equal below.
  ASSERT_FALSE(before.empty());
  saveToRoot(file, "t", std::vector<Values>{});
  EXPECT_EQ(treeRecord(file, "t"), before);
  EXPECT_EQ(contentsOf(file, "t").rows, std::vector<std::vector<float>>({{1}}));
}

TEST(SaveToRoot, KeyWithoutBranchIsReportedAndTheEntryStillAdded) {
  const std::string file = folder("extra-key") + "k.root";
  setUpRootFile(file, "t", {"x"}, true);
  LogCapture log;
  saveToRoot(file, "t", Values{{"x", 1}, {"nobranch", 2}});
  // Exactly one error for the one unknown name; the value for x must still reach its branch.
  ASSERT_EQ(log.errors().size(), 1u) << log.text();
  EXPECT_NE(log.errors()[0].find("nobranch"), std::string::npos);
  EXPECT_EQ(contentsOf(file, "t").rows, std::vector<std::vector<float>>({{1}}));
}

TEST(SaveToRoot, TreeNotFoundLogsOneErrorLeavesTheFileAndClosesIt) {
  const std::string file = folder("missing") + "m.root";
  setUpRootFile(file, "t", {"x"}, true);
  const Bytes before = readFile(file);
  // Taken before the loop as the baseline: the early return for a missing tree has to close the
  // file in both forms of the call.
  const int descriptors = openDescriptors();
  for (bool vectorForm : {false, true}) {
    SCOPED_TRACE(vectorForm ? "vector" : "single map");
    LogCapture log;
    if (vectorForm)
      saveToRoot(file, "other", std::vector<Values>{{{"x", 1}}});
    else
      saveToRoot(file, "other", Values{{"x", 1}});
    // An existing file without the tree is only logged, in contrast to a missing file, which
    // raises an exception.
    EXPECT_EQ(log.errors(), std::vector<std::string>({"[ ERROR ] could not get tree other"})) << log.text();
    EXPECT_NE(log.text().find("could not get tree other\n"), std::string::npos);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(openDescriptors(), descriptors) << "the file was left open";
  }
}

TEST(SaveToRoot, ManyEntriesAcrossBasketsInOneCall) {
  const std::string file = folder("many") + "many.root";
  setUpRootFile(file, "t", {"a", "b"}, true);
  std::vector<Values> data;
  // 12000 floats take 48000 bytes per branch, enough to fill more than one basket.
  for (int i = 0; i < 12000; ++i) data.push_back({{"a", 0.5f * float(i)}, {"b", -float(i)}});
  saveToRoot(file, "t", data);
  // A second call has to continue after the baskets already stored; its row is checked as the last
  // one.
  saveToRoot(file, "t", Values{{"a", -1}, {"b", -2}});
  {
    TFile f(file.c_str());
    TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetEntries(), 12001);
    // The index of the basket being written is above 1 only when at least two baskets came before
    // it.
    EXPECT_GT(tree->GetBranch("a")->GetWriteBasket(), 1);
  }
  const std::string why = jsroot::unavailable();
  OM_REQUIRE_INPUT(why.empty(), "JSROOT check: " << why);
  jsroot::View view;
  std::string error;
  ASSERT_TRUE(jsroot::read(file, view, error)) << error;
  const jsroot::Tree& t = view.trees.at("t");
  ASSERT_EQ(t.rows.size(), 12001u);
  // Mismatches are counted so that a general error gives one failure and not thousands. Comparing
  // exactly is fine: multiples of 0.5 up to 12000 fit a float without rounding.
  int wrong = 0;
  for (int i = 0; i < 12000; ++i)
    if (t.rows[size_t(i)] != std::vector<double>({0.5 * i, -double(i)})) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(t.rows.back(), std::vector<double>({-1, -2}));
}

// Bytes of the tree records and their baskets.
int64_t treeBytes(const std::string& file) {
  // Adds up the stored size of each key and of the baskets with an index below writeBasket. Each
  // key in the file is parsed as a tree, so this suits only files that list nothing else.
  int64_t bytes = 0;
  ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
  for (const ROOTIO::Key& k : store.keys()) {
    bytes += k.nbytes;
    const ROOTIO::TreeRecord t = ROOTIO::TreeRecord::parse(store.readPayload(k), uint32_t(k.keylen), k.name);
    for (const ROOTIO::BranchRecord& b : t.branches)
      for (int32_t i = 0; i < b.writeBasket; ++i) bytes += b.basketBytes[size_t(i)];
  }
  return bytes;
}

TEST(SaveToRoot, ManySingleCallsOnTwoTreesReuseFreedSpace) {
  const std::string file = folder("interleaved") + "i.root";
  setUpRootFile(file, "t", {"a", "b"}, true);
  setUpRootFile(file, "u", {"c"}, false);
  std::vector<std::vector<float>> expectT, expectU;
  // Each call opens, extends and rewrites the file anew. Adding to u on every third round (50
  // entries against 150) puts records of both trees between each other, so freed gaps do not
  // simply lie at the end.
  for (int i = 0; i < 150; ++i) {
    saveToRoot(file, "t", Values{{"a", float(i)}, {"b", -0.5f * float(i)}});
    expectT.push_back({float(i), -0.5f * float(i)});
    if (i % 3 == 0) {
      saveToRoot(file, "u", Values{{"c", 0.25f * float(i)}});
      expectU.push_back({0.25f * float(i)});
    }
  }
  EXPECT_EQ(contentsOf(file, "t").rows, expectT);
  EXPECT_EQ(contentsOf(file, "u").rows, expectU);
  {
    TFile f(file.c_str());
    EXPECT_EQ(f.GetNkeys(), 2);
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The end recorded in the file must match its real size, with no stray bytes behind it and
    // none missing.
    EXPECT_EQ(f.GetEND(), st.st_size);
    // Each session's records take the space of the ones they replace: the
    // trees and their baskets fill most of the file.
    EXPECT_GT(double(treeBytes(file)), 0.6 * double(st.st_size)) << "a file of " << st.st_size << " bytes";
  }
  const std::string why = jsroot::unavailable();
  OM_REQUIRE_INPUT(why.empty(), "JSROOT check: " << why);
  jsroot::View view;
  std::string error;
  ASSERT_TRUE(jsroot::read(file, view, error)) << error;
  ASSERT_EQ(view.trees.at("t").rows.size(), expectT.size());
  ASSERT_EQ(view.trees.at("u").rows.size(), expectU.size());
  // Widening a float to double is exact, so the values can be compared without a tolerance.
  for (size_t i = 0; i < expectT.size(); ++i)
    EXPECT_EQ(view.trees.at("t").rows[i], std::vector<double>(expectT[i].begin(), expectT[i].end())) << i;
  for (size_t i = 0; i < expectU.size(); ++i)
    EXPECT_EQ(view.trees.at("u").rows[i], std::vector<double>(expectU[i].begin(), expectU[i].end())) << i;
}

}  // namespace
