// The ROOT file layer of the ROOT stand-in: what it writes is read back by
// itself and by JSROOT (an independent reader), files written by real ROOT
// survive an update, and bad files or failing disks are reported, never
// written over.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ROOTIO/Compression.h"
#include "ROOTIO/FileStore.h"
#include "ROOTIO/StreamerInfo.h"
#include "ROOTIO/TreeRecord.h"
#include "TFile.h"
#include "TTree.h"
#include "jsroot/JsrootReader.h"
#include "required_input.h"
#include "streamlog/streamlog.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The results of mkdir are ignored, so an existing folder is fine, but the parent of
// OM_TEST_OUTPUT_DIR must already exist. The returned path ends in a slash, and callers append a
// bare file name.
std::string outputDir() {
  const std::string dir = std::string(OM_TEST_OUTPUT_DIR) + "/root_io";
  ::mkdir(OM_TEST_OUTPUT_DIR, 0755);
  ::mkdir(dir.c_str(), 0755);
  return dir + "/";
}

std::string fixtureDir() { return std::string(OM_SOURCE_DIR) + "/../shared/fixtures/root/"; }

// One fixture stands for the whole set: if it can be found, the tests expect the others beside it.
bool haveFixtures() {
  struct stat st {};
  return ::stat((fixtureDir() + "uproot-issue30.root").c_str(), &st) == 0;
}

#define REQUIRE_FIXTURES() OM_REQUIRE_INPUT(haveFixtures(), "no ROOT fixtures at " << fixtureDir())

// The reason is fetched once and kept, with an empty string meaning that JSROOT can run. The
// do/while wrapper makes the macro a single statement and keeps `why` out of the caller's scope.
#define REQUIRE_JSROOT()                                    \
  do {                                                      \
    const std::string why = jsroot::unavailable();          \
    OM_REQUIRE_INPUT(why.empty(), "JSROOT check: " << why); \
  } while (0)

// A file that can't be opened gives an empty vector, not an error, so a comparison with non-empty
// bytes is what exposes a missing file.
Bytes readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const Bytes& bytes) {
  // Truncation matters because several tests write one name again and again: a shorter image must
  // not keep the tail of the longer one before it.
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A writable copy of a fixture in the output folder.
std::string copyFixture(const std::string& fixture, const std::string& as) {
  const std::string name = outputDir() + as;
  writeFile(name, readFile(fixtureDir() + fixture));
  return name;
}

// Uses EXPECT, since a fatal gtest assertion can't stand in a function that returns a value. After
// a failed read the test goes on with whatever the view holds, so callers check keys and row
// counts before they index.
jsroot::View readWithJsroot(const std::string& file) {
  jsroot::View view;
  std::string error;
  EXPECT_TRUE(jsroot::read(file, view, error)) << error;
  return view;
}

// Captures the log and counts ERROR lines.
class LogCapture {
public:
  // The level goes down to DEBUG0 so that messages below ERROR are kept too and show up when a
  // test prints text().
  LogCapture() : _stream(_text), _level(streamlog::Level::DEBUG0) {}
  std::string text() const { return _text.str(); }
  // Works on a copy of the text so far, so it can be called repeatedly while logging goes on. A
  // message that spans several lines counts once, by the line that carries the tag.
  int errors() const {
    int n = 0;
    std::istringstream in(_text.str());
    for (std::string line; std::getline(in, line);)
      if (line.find("[ ERROR ]") != std::string::npos) ++n;
    return n;
  }

private:
  // Must stay the first member: _stream is built from it, and members are destroyed in reverse
  // order, so the buffer outlives the redirection that writes to it.
  std::ostringstream _text;
  streamlog::ScopedStream _stream;
  streamlog::ScopedLevel _level;
};

// ---- a small SHA-256 for the StreamerInfo test vectors ----

std::string sha256Hex(const Bytes& message) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = message;
  // Taken from the message before padding, because the trailer holds the length of the original in
  // bits: 24 for "abc".
  const uint64_t bits = uint64_t(message.size()) * 8;
  // Padding is a 0x80 byte, zeros up to 56 modulo 64, then 8 length bytes. "abc" gets 52 zeros and
  // fills one block of 64; a message of 56 bytes has no room left for the length and grows to two
  // blocks, 128 bytes.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // Most significant byte first, as the algorithm reads its words big-endian.
  for (int i = 7; i >= 0; --i) m.push_back(uint8_t(bits >> (8 * i)));
  // n must lie between 1 and 31, since a shift of a 32-bit value by 32 is undefined; the rotations
  // below range from 2 to 25.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t chunk = 0; chunk < m.size(); chunk += 64) {
    // The first 16 words are the block itself and the other 48 are mixed from earlier ones.
    // Unsigned arithmetic wraps modulo 2^32, which the algorithm relies on.
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t(m[chunk + 4 * i]) << 24) | (uint32_t(m[chunk + 4 * i + 1]) << 16) |
             (uint32_t(m[chunk + 4 * i + 2]) << 8) | uint32_t(m[chunk + 4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order of these assignments matters: the variables move down one place, so each must be
      // copied before it is overwritten. `e` needs the old `d`, and `a` comes last because its old
      // value goes to `b`.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The working variables are added to the state rather than replacing it, which chains this
    // block to the ones before.
    const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  // Eight words of 8 digits and one terminator. Each snprintf ends with a NUL that the next one
  // overwrites, and the last NUL lands in hex[64].
  char hex[65];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return hex;
}

// Checks the helper against the well-known digest of "abc", so that a digest mismatch in the
// record tests points at the record and not at the hash.
TEST(Sha256, KnownDigest) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256Hex(Bytes(abc.begin(), abc.end())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---- StreamerInfo record ----

TEST(StreamerInfoRecord, MatchesRootsRecordsByLengthAndDigest) {
  struct Vector {
    std::vector<std::string> leaves;
    // The key length is part of the input because it shows in the bytes: TLeafF with TLeafI gives
    // 14588 bytes for both 64 and 72, but with different digests.
    uint32_t keylen;
    bool rules, refs;
    size_t length;
    const char* digest;  // first 16 hex digits of SHA-256
  };
  // The rows vary one thing at a time. Swapping the two leaves keeps the length and changes the
  // digest, so the order of the leaf classes counts. Leaving out the rules saves 391 bytes with
  // class references (14588 - 14197) and 402 without them (16646 - 16244).
  const std::vector<Vector> vectors = {
      {{"TLeafI", "TLeafF"}, 64, true, true, 14588, "56835ef39a07ff48"},
      {{"TLeafI", "TLeafF"}, 64, false, true, 14197, "9f65a0630648577c"},
      {{"TLeafF", "TLeafI"}, 64, true, true, 14588, "765427d03f11d078"},
      {{"TLeafF", "TLeafI"}, 64, false, true, 14197, "4e13ae33578c9ffb"},
      {{"TLeafF", "TLeafI", "TLeafD"}, 64, true, true, 15053, "046567af686a947d"},
      {{"TLeafF", "TLeafI", "TLeafD"}, 64, false, true, 14662, "c1f800a75cc85a30"},
      {{"TLeafF"}, 64, true, true, 14129, "390ab4b36c6e35c2"},
      {{"TLeafF"}, 64, false, true, 13738, "9b2277283da5c5cc"},
      {{"TLeafD"}, 64, true, true, 14131, "fd565b3c14dcae49"},
      {{"TLeafD"}, 64, false, true, 13740, "12bfc1a8016b8b2a"},
      {{"TLeafF", "TLeafI"}, 64, true, false, 16646, "e8144b41eabe16f2"},
      {{"TLeafF", "TLeafI"}, 64, false, false, 16244, "7e16e3d958b909c4"},
      {{"TLeafF", "TLeafI"}, 72, true, true, 14588, "fb7256e764a55ef4"},
  };
  for (const Vector& v : vectors) {
    ROOTIO::StreamerInfoOptions options;
    options.withRules = v.rules;
    options.classRefs = v.refs;
    const Bytes payload = ROOTIO::streamerInfoPayload(ROOTIO::classesForLeaves(v.leaves), v.keylen, options);
    std::string leaves;
    for (const auto& l : v.leaves) leaves += l + " ";
    // The length is compared beside the digest because it says more on failure: a wrong length
    // points to a missing or extra field, an equal one to a changed value.
    EXPECT_EQ(payload.size(), v.length) << leaves << "keylen " << v.keylen << " rules " << v.rules;
    EXPECT_EQ(sha256Hex(payload).substr(0, 16), v.digest)
        << leaves << "keylen " << v.keylen << " rules " << v.rules << " refs " << v.refs;
  }
}

TEST(StreamerInfoRecord, ByteIdenticalToTheRecordOfRoot624) {
  REQUIRE_FIXTURES();
  // Raw bytes of the fixture, read with the layer's own header/key readers.
  const Bytes file = readFile(fixtureDir() + "uproot-issue-697.root");
  const ROOTIO::FileHeader header = ROOTIO::FileHeader::read(file.data(), file.size(), "fixture");
  // The reader covers the whole record, key first. Key::read decodes the header at its start,
  // whose lengths then tell where the payload begins and ends.
  ROOTIO::Reader r(file.data() + header.seekInfo, size_t(header.nbytesInfo), "fixture StreamerInfo");
  const ROOTIO::Key key = ROOTIO::Key::read(r);
  // Our payload is built for a key length of 64 further down, so the comparison only makes sense
  // if the fixture's key has that length.
  ASSERT_EQ(key.keylen, 64);
  // nbytes counts the key and the compressed payload together, so the payload runs from keylen to
  // nbytes. objlen is its size after decompression.
  const Bytes stored(file.begin() + header.seekInfo + key.keylen, file.begin() + header.seekInfo + key.nbytes);
  const Bytes rootPayload = ROOTIO::decompress(stored.data(), stored.size(), size_t(key.objlen), "fixture");
  // The fixture's tree has an int branch, then a float branch.
  const Bytes ours = ROOTIO::streamerInfoPayload(ROOTIO::classesForLeaves({"TLeafI", "TLeafF"}), 64);
  // Compared before the compressed form: if this fails the contents differ, and if only the next
  // line fails the difference lies in the compression.
  EXPECT_EQ(ours, rootPayload);
  EXPECT_EQ(ROOTIO::compress(ours.data(), ours.size(), 101), stored) << "zlib level 1 reproduces ROOT's record";
}

// Each thread keeps its zlib state from block to block: a block's bytes must
// not depend on what the thread compressed before, nor at which level.
TEST(Compression, ABlockGivesTheSameBytesWhateverTheThreadCompressedBefore) {
  std::mt19937 random(11);
  struct Block {
    Bytes data;
    int setting;
  };
  std::vector<Block> blocks;
  for (int k = 0; k < 12; ++k) {
    Bytes data(1000 + random() % 40000);
    // Odd blocks are random values from 0 to 4, even blocks a slow ramp that repeats each byte
    // seven times and wraps after 255, so that the compressor meets both noisy and very regular
    // data.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(k % 2 ? random() % 5 : i / 7);
    // Gives zlib settings 101 to 109 in turn; the last three of the 12 blocks start again at 101,
    // so some levels are used by two blocks.
    blocks.push_back({data, 100 + 1 + k % 9});
  }
  std::vector<Bytes> alone;
  for (const Block& b : blocks) {
    Bytes packed;
    // A new thread starts with no zlib state of its own, so this is the result without any
    // history. The lambda writes to `packed` by reference, which is why the thread is joined
    // before the value is looked at.
    std::thread([&] { packed = ROOTIO::compress(b.data.data(), b.data.size(), b.setting); }).join();
    ASSERT_FALSE(packed.empty());
    alone.push_back(packed);
  }
  for (int round = 0; round < 2; ++round)
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      // A step of 5 has no common factor with 12, so a round meets every block once in a mixed
      // order: 0, 5, 10, 3, 8 and so on. Neighbours differ in level and mostly in size, and the
      // second round starts at block 1 with the state left by the first.
      const Block& b = blocks[(k * 5 + std::size_t(round)) % blocks.size()];
      const Bytes packed = ROOTIO::compress(b.data.data(), b.data.size(), b.setting);
      EXPECT_EQ(packed, alone[(k * 5 + std::size_t(round)) % blocks.size()]) << "block " << k << ", round " << round;
      // Equal bytes alone could be equally wrong, so the block is unpacked as well and compared
      // with its source.
      EXPECT_EQ(ROOTIO::decompress(packed.data(), packed.size(), b.data.size(), "block"), b.data);
    }
}

TEST(StreamerInfoRecord, ExtendingKeepsTheOldEntriesByteForByte) {
  const Bytes old = ROOTIO::streamerInfoPayload(ROOTIO::classesForLeaves({"TLeafF"}), 64);
  // The old payload has no entry for TLeafD, which is the case of a double branch added to a file
  // that so far held floats only.
  const Bytes extended = ROOTIO::extendStreamerInfo(old, 64, {"TLeafD"});
  const ROOTIO::StreamerInfoContents contents = ROOTIO::readStreamerInfo(extended, 64);
  // Guards the back() below, which is undefined on an empty vector.
  ASSERT_FALSE(contents.classes.empty());
  EXPECT_EQ(contents.classes.back(), std::make_pair(std::string("TLeafD"), 1));
  EXPECT_EQ(contents.entryCount, ROOTIO::readStreamerInfo(old, 64).entryCount + 1);
  EXPECT_TRUE(contents.hasRules);
  // Only the list's byte count (first 4 bytes) and entry count change.
  Bytes prefix(extended.begin(), extended.begin() + long(old.size()));
  // Both counters are put back to their old values in the copied prefix, after which the rest can
  // be compared exactly. A shifted or rewritten old entry would show here.
  for (size_t i = 0; i < 4; ++i) prefix[i] = old[i];
  for (size_t i = 0; i < 4; ++i) prefix[contents.countPosition + i] = old[contents.countPosition + i];
  EXPECT_EQ(prefix, old);
}

// The tables refer to one another by class name and version, and this test checks those links. A
// base class without a table of its own makes classTable() throw.
TEST(StreamerInfoRecord, ClassTablesAreConsistent) {
  for (const ROOTIO::ClassTable& c : ROOTIO::classTables())
    for (const ROOTIO::Element& e : c.elements) {
      if (e.kind == ROOTIO::Element::Base) {
        EXPECT_NO_THROW(ROOTIO::classTable(e.name)) << c.name << " base " << e.name;
      }
      if (e.kind == ROOTIO::Element::BasicPointer) {
        // The version of the class that holds the array length is written down in two places, here
        // and in that class's own table; changing one without the other fails this check.
        EXPECT_EQ(e.countVersion, ROOTIO::classTable(e.countClass).version) << c.name << "::" << e.name;
      }
    }
}

// ---- tree records written by real ROOT ----

TEST(TreeRecordOfRoot, ReadAndWrittenBackUnchangedOrRefused) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* fixture;
    const char* tree;
    // For a refused tree this is a piece of the exception text, so the test also checks that the
    // refusal is for the right reason.
    const char* refusal;  // nullptr: must round-trip byte for byte
  };
  for (const Case& c : std::vector<Case>{{"uproot-issue30.root", "tree", nullptr},
                                         {"uproot-issue49.root", "nllscan", nullptr},
                                         {"uproot-issue-697.root", "tree", nullptr},
                                         {"uproot-issue21.root", "nllscan", "inside the tree record"},
                                         {"uproot-sample-6.20.04-uncompressed.root", "sample", "TLeafO"}}) {
    ROOTIO::FileStore store(fixtureDir() + c.fixture, ROOTIO::FileStore::Mode::Read, "", 1);
    const ROOTIO::Key* key = store.findKey(c.tree);
    ASSERT_NE(key, nullptr) << c.fixture;
    const Bytes payload = store.readPayload(*key);
    if (c.refusal) {
      // Just UnsupportedLayout counts as a refusal; another exception type leaves the try block
      // and fails the test.
      try {
        ROOTIO::TreeRecord::parse(payload, uint32_t(key->keylen), c.tree);
        ADD_FAILURE() << c.fixture << " should be refused";
      } catch (const ROOTIO::UnsupportedLayout& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
      continue;
    }
    const ROOTIO::TreeRecord tree = ROOTIO::TreeRecord::parse(payload, uint32_t(key->keylen), c.tree);
    // The key length of the original is passed back in, because the bytes of the record depend on
    // it. Equality over the whole payload shows that parse() drops nothing that serialize() would
    // need.
    EXPECT_EQ(tree.serialize(uint32_t(key->keylen)), payload) << c.fixture;
  }
}

TEST(TreeRecordOfRoot, FreshTreeIsWhatRoot624Writes) {
  REQUIRE_FIXTURES();
  // The fixture holds an empty tree "tree" (title "") with an int and a float branch.
  ROOTIO::FileStore root(fixtureDir() + "uproot-issue-697.root", ROOTIO::FileStore::Mode::Read, "", 1);
  const ROOTIO::Key rootKey = *root.findKey("tree");
  const Bytes rootPayload = root.readPayload(rootKey);
  const std::string file = outputDir() + "like-697.root";
  {
    TFile f(file.c_str(), "RECREATE", "", 101);
    // Name, title, branch names, branch order and buffer sizes are part of the stored record, so
    // they have to repeat those of the fixture for the final comparison to hold.
    TTree* tree = new TTree("tree", "", 99);
    int i = 0;
    float x = 0;
    tree->Branch("int_branch", &i, 32000, 99);
    tree->Branch("float_branch", &x, 32000, 99);
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  ROOTIO::FileStore ours(file, ROOTIO::FileStore::Mode::Read, "", 1);
  const ROOTIO::Key ourKey = *ours.findKey("tree");
  // The record is written out with our key length and compared with one stored under ROOT's, so
  // the two must agree first.
  ASSERT_EQ(ourKey.keylen, rootKey.keylen);
  ROOTIO::TreeRecord record = ROOTIO::TreeRecord::parse(ours.readPayload(ourKey), uint32_t(ourKey.keylen), "ours");
  // ROOT versions differ in the heap bookkeeping bits of TObject; take ROOT 6.24's.
  const ROOTIO::TreeRecord rootRecord = ROOTIO::TreeRecord::parse(rootPayload, uint32_t(rootKey.keylen), "root");
  // The loop below indexes both branch lists with one counter.
  ASSERT_EQ(record.branches.size(), rootRecord.branches.size());
  // The TObject part is overwritten at every level of the record: tree, both arrays, branches and
  // leaves. Everything else stays as our layer wrote it and must match by itself.
  record.object = rootRecord.object;
  record.branchesArray.object = rootRecord.branchesArray.object;
  record.leavesArray.object = rootRecord.leavesArray.object;
  for (size_t b = 0; b < record.branches.size(); ++b) {
    record.branches[b].object = rootRecord.branches[b].object;
    record.branches[b].leaf.object = rootRecord.branches[b].leaf.object;
  }
  EXPECT_EQ(record.serialize(uint32_t(ourKey.keylen)), rootPayload);
}

TEST(FreeSegments, RootsAllocationPolicy) {
  // The constructor argument is the first free byte, so records are laid end to end from 1000:
  // 1000-1099, 1100-1149 and 1150-1179.
  ROOTIO::FreeSegments free(1000);
  EXPECT_EQ(free.allocate(100).seek, 1000);
  EXPECT_EQ(free.allocate(50).seek, 1100);
  EXPECT_EQ(free.allocate(30).seek, 1150);
  EXPECT_EQ(free.end(), 1180);
  // A freed record inside the file becomes a gap that describes itself.
  ROOTIO::FreeSegments::Allocation a = free.release(1000, 1099);
  // The range given to release() includes its last byte, so 1000-1099 is 100 bytes. The gap is
  // marked at its start with its negative length, here -100.
  EXPECT_EQ(a.markerAt, 1000);
  EXPECT_EQ(a.markerValue, -100);
  // Freeing the last record moves the end back; its neighbour gap joins in.
  a = free.release(1150, 1179);
  // A position of -1 means there is no marker to write: the freed record touched the end of the
  // file, which simply moves back to 1150.
  EXPECT_EQ(a.markerAt, -1);
  EXPECT_EQ(free.end(), 1150);
  a = free.release(1100, 1149);
  // 1100-1149 now lies between the gap at 1000 and the end, so all three merge and a single open
  // segment from 1000 is left.
  EXPECT_EQ(free.end(), 1000);
  EXPECT_EQ(free.segments().size(), 1u);
  // An exact fit anywhere, else the first gap larger than the request plus 3, else the end.
  free = ROOTIO::FreeSegments({{200, 299}, {400, 409}, {1000, ROOTIO::kStartBigFile}});
  // The gap at 400 holds exactly 10 bytes and wins over the larger one at 200 that comes first.
  EXPECT_EQ(free.allocate(10).seek, 400);
  a = free.allocate(60);
  EXPECT_EQ(a.seek, 200);
  // 60 of the 100 bytes at 200 are taken, so the remaining gap starts at 260, is 40 bytes long and
  // needs a new marker.
  EXPECT_EQ(a.markerAt, 260);
  EXPECT_EQ(a.markerValue, -40);
  // The gap at 260 would leave 2 bytes, fewer than the 4 a marker takes, so the request goes to
  // the end and moves it to 1038.
  EXPECT_EQ(free.allocate(38).seek, 1000) << "a remainder of 2 bytes could not hold its marker";
  EXPECT_EQ(free.allocate(40).seek, 260);
  // With both gaps used up exactly, just the open segment behind the last record remains.
  EXPECT_EQ(free.segments(), std::vector<ROOTIO::FreeSegments::Segment>({{1038, ROOTIO::kStartBigFile}}));
}

// ---- writing and reading back ----

// Value of branch b at entry i, exact in float.
double valueOf(char type, size_t b, long i) {
  // For branch 1 at entry 2 this gives -3 for F and -993 for I. The terms with b tell branches
  // apart, so swapped branches are noticed, and for D the 1e-9 is too fine for a float, so a
  // double branch after the first that lost precision would be noticed too.
  switch (type) {
    case 'F':
      return 0.25 * double(i) - 3.5 * double(b);
    case 'I':
      return double(3 * i - 1000 + int(b));
    default:
      return double(i) / 8.0 + 1e-9 * double(b);
  }
}

struct Layout {
  std::string types;  // one character per branch
  long entries;
};

// Creates the tree if the file has none of that name, otherwise binds to its branches and appends.
// Values depend on the entry number, so a caller that appends passes the entries already present
// as firstEntry; the whole tree can then be checked from entry 0 by expectEntries().
void writeTree(const std::string& file, const char* option, const std::string& treeName, const Layout& layout,
               long firstEntry = 0, bool overwrite = true) {
  TFile f(file.c_str(), option, "", 1);
  // A fatal assertion leaves this helper but not the calling test, which carries on and may report
  // further failures.
  ASSERT_TRUE(f.IsOpen());
  TTree* tree = dynamic_cast<TTree*>(f.Get(treeName.c_str()));
  const bool fresh = !tree;
  if (fresh) tree = new TTree(treeName.c_str(), "My tree", 99);
  // There is one slot per branch in each type. The vectors get their final size before addresses
  // are taken, because growing them later would leave the tree with dangling pointers.
  std::vector<float> fs(layout.types.size());
  std::vector<int> is(layout.types.size());
  std::vector<double> ds(layout.types.size());
  for (size_t b = 0; b < layout.types.size(); ++b) {
    const std::string name = std::string(1, char('a' + b));
    const char t = layout.types[b];
    if (fresh) {
      // The type of the pointer tells Branch() which leaf to create, so the three calls can't be
      // folded into one with an untyped address.
      if (t == 'F') tree->Branch(name.c_str(), &fs[b], 32000, 99);
      if (t == 'I') tree->Branch(name.c_str(), &is[b], 32000, 99);
      if (t == 'D') tree->Branch(name.c_str(), &ds[b], 32000, 99);
    } else {
      const Int_t status = t == 'F'   ? tree->SetBranchAddress(name.c_str(), &fs[b])
                           : t == 'I' ? tree->SetBranchAddress(name.c_str(), &is[b])
                                      : tree->SetBranchAddress(name.c_str(), &ds[b]);
      EXPECT_EQ(status, TTree::kMatch) << name;
    }
  }
  for (long i = firstEntry; i < firstEntry + layout.entries; ++i) {
    // Fills the slots of all three types; the two that no branch is bound to are simply ignored.
    for (size_t b = 0; b < layout.types.size(); ++b) {
      fs[b] = float(valueOf('F', b, i));
      is[b] = int(valueOf('I', b, i));
      ds[b] = valueOf('D', b, i);
    }
    tree->Fill();
  }
  EXPECT_GT(tree->Write("", overwrite ? TObject::kOverwrite : 0, 0), 0);
  f.Close("");
  // Tested after Close(), so that an error in the last writes made while closing counts too.
  EXPECT_FALSE(f.TestBit(TFile::kWriteError));
}

// Reads every entry back through the layer and compares.
void expectEntries(const std::string& file, const std::string& treeName, const Layout& layout) {
  // Without an option the file is opened for reading. Reopening it means the values come from disk
  // and not from the writer's buffers.
  TFile f(file.c_str());
  ASSERT_TRUE(f.IsOpen()) << file;
  TTree* tree = dynamic_cast<TTree*>(f.Get(treeName.c_str()));
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->GetEntries(), layout.entries);
  std::vector<float> fs(layout.types.size());
  std::vector<int> is(layout.types.size());
  std::vector<double> ds(layout.types.size());
  for (size_t b = 0; b < layout.types.size(); ++b) {
    const std::string name = std::string(1, char('a' + b));
    if (layout.types[b] == 'F') tree->SetBranchAddress(name.c_str(), &fs[b]);
    if (layout.types[b] == 'I') tree->SetBranchAddress(name.c_str(), &is[b]);
    if (layout.types[b] == 'D') tree->SetBranchAddress(name.c_str(), &ds[b]);
  }
  // Mismatches are counted and reported once, since a broken basket would otherwise print
  // thousands of failures.
  long wrong = 0;
  for (long i = 0; i < layout.entries; ++i) {
    ASSERT_GT(tree->GetEntry(i), 0) << "entry " << i;
    for (size_t b = 0; b < layout.types.size(); ++b) {
      const char t = layout.types[b];
      const double got = t == 'F' ? fs[b] : t == 'I' ? is[b] : ds[b];
      // The wanted value takes the same trip through float as the stored one, which lets the
      // comparison be exact without a tolerance.
      const double want = t == 'F' ? double(float(valueOf(t, b, i))) : valueOf(t, b, i);
      if (got != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << file;
}

// Compares what JSROOT read with the values written.
void expectJsroot(const jsroot::Tree& tree, const Layout& layout) {
  ASSERT_EQ(tree.entries, layout.entries);
  // Entry count and rows are checked separately: the first comes from the tree's header, the
  // second from what was really read. It also keeps the index below in range.
  ASSERT_EQ(tree.rows.size(), size_t(layout.entries));
  long wrong = 0;
  for (long i = 0; i < layout.entries; ++i)
    for (size_t b = 0; b < layout.types.size(); ++b) {
      const char t = layout.types[b];
      const double want = t == 'F' ? double(float(valueOf(t, b, i))) : valueOf(t, b, i);
      // The width is tested first, so that a row with too few columns counts as wrong instead of
      // being read past its end.
      if (tree.rows[size_t(i)].size() != layout.types.size() || tree.rows[size_t(i)][b] != want) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(RootFileWriting, TreesOfEverySizeReadBackByTheLayerAndByJsroot) {
  // The sizes sit around the 32000-byte buffers: no data, one entry, a few of each type, 7990
  // floats at 31960 bytes just below one buffer, and 25000 floats at 100000 bytes, which need
  // several baskets.
  const std::vector<Layout> layouts = {{"F", 0}, {"F", 1}, {"FID", 3}, {"FF", 7990}, {"FID", 25000}};
  // Without JSROOT the loop still checks every layout with our own reader; the missing check is
  // reported after the loop instead of hiding that part.
  const bool withJsroot = jsroot::unavailable().empty();
  for (size_t k = 0; k < layouts.size(); ++k) {
    const Layout& layout = layouts[k];
    const std::string file = outputDir() + "layout" + std::to_string(k) + ".root";
    SCOPED_TRACE(file + " " + layout.types + " x " + std::to_string(layout.entries));
    writeTree(file, "RECREATE", "t", layout);
    expectEntries(file, "t", layout);
    if (layout.entries >= 10000) {
      TFile f(file.c_str());
      TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
      ASSERT_NE(tree, nullptr);
      EXPECT_GT(tree->GetBranch("a")->GetWriteBasket(), 1) << "more than one basket per branch";
    }
    if (!withJsroot) continue;
    const jsroot::View view = readWithJsroot(file);
    // Compares the full list with cycles and order, so a leftover or doubled key is noticed as
    // well as a missing one.
    ASSERT_EQ(view.keys, std::vector<std::string>({"t;1 TTree", "StreamerInfo;1 TList"}));
    ASSERT_EQ(view.trees.count("t"), 1u);
    expectJsroot(view.trees.at("t"), layout);
    // The message is evaluated just on failure, when the list has a first element; front() isn't
    // called on an empty one.
    EXPECT_TRUE(view.warnings.empty()) << view.warnings.front();
  }
  OM_REQUIRE_INPUT(withJsroot, "JSROOT check: " << jsroot::unavailable());
}

TEST(RootFileWriting, AppendingInManyUpdateSessions) {
  const std::string file = outputDir() + "sessions.root";
  const Layout layout{"FI", 0};
  // The first session writes a tree without entries, so the next one has to append to a tree that
  // has no basket yet.
  writeTree(file, "RECREATE", "t", layout);
  long total = 0;
  // The sessions start at entries 0, 1, 6, 6 and 9006 and end with 9008. They cover a single
  // entry, a session that adds none, one that spills into a new basket and a short one after it.
  for (long n : {1, 5, 0, 9000, 2}) {
    writeTree(file, "UPDATE", "t", {"FI", n}, total);
    total += n;
  }
  expectEntries(file, "t", {"FI", total});
  REQUIRE_JSROOT();
  const jsroot::View view = readWithJsroot(file);
  // Still a single key at cycle 1 after all the sessions: writing with kOverwrite replaces the
  // record and doesn't raise the cycle.
  EXPECT_EQ(view.keys, std::vector<std::string>({"t;1 TTree", "StreamerInfo;1 TList"}));
  expectJsroot(view.trees.at("t"), {"FI", total});
}

TEST(RootFileWriting, OverwriteReplacesTheTreeOtherwiseANewCycle) {
  const std::string file = outputDir() + "cycles.root";
  writeTree(file, "RECREATE", "t", {"F", 4});
  writeTree(file, "UPDATE", "other", {"D", 2});
  {
    // A new tree of the same name, written with kOverwrite, replaces the old one.
    TFile f(file.c_str(), "UPDATE", "", 1);
    // The old tree is not fetched first, so this one starts empty, with a different branch.
    // Sharing the name is enough for kOverwrite to replace it.
    TTree* tree = new TTree("t", "My tree", 99);
    int n = 42;
    tree->Branch("n", &n, 32000, 99);
    tree->Fill();
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  {
    TFile f(file.c_str());
    // One key for `other` and one for the new `t`; the old one must be gone.
    EXPECT_EQ(f.GetNkeys(), 2);
    TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetEntries(), 1);
    EXPECT_NE(tree->GetBranch("n"), nullptr);
  }
  expectEntries(file, "other", {"D", 2});
  // Without kOverwrite the old tree stays as cycle 1 and the new one is cycle 2.
  {
    TFile f(file.c_str(), "UPDATE", "", 1);
    // Here the tree is fetched, so the new entry joins the one with 42 and cycle 2 holds both.
    TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
    ASSERT_NE(tree, nullptr);
    int n = 43;
    tree->SetBranchAddress("n", &n);
    tree->Fill();
    tree->Write("", 0, 0);
    f.Close("");
  }
  {
    TFile f(file.c_str());
    EXPECT_EQ(f.GetNkeys(), 3);
    // A plain name gives the highest cycle, while "t;1" asks for that cycle. The two records must
    // stay independent: the newer has two entries, the older one.
    TTree* newest = dynamic_cast<TTree*>(f.Get("t"));
    TTree* first = dynamic_cast<TTree*>(f.Get("t;1"));
    ASSERT_NE(newest, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(newest->GetEntries(), 2);
    EXPECT_EQ(first->GetEntries(), 1);
  }
  REQUIRE_JSROOT();
  const jsroot::View view = readWithJsroot(file);
  // The replaced tree's name was deleted and came back at the end; cycles newest first.
  EXPECT_EQ(view.keys, std::vector<std::string>({"other;1 TTree", "t;2 TTree", "t;1 TTree", "StreamerInfo;1 TList"}));
  ASSERT_EQ(view.trees.at("t").rows.size(), 2u);
  // Row 1 is the entry added in the last session, which shows that JSROOT also takes the newest
  // cycle for the plain name.
  EXPECT_EQ(view.trees.at("t").rows[1], std::vector<double>({43}));
  ASSERT_EQ(view.trees.at("other").rows.size(), 2u);
}

TEST(RootFileWriting, ApiMisuseIsReportedAtError) {
  const std::string file = outputDir() + "misuse.root";
  // Declared before the file, so that it is destroyed after it and also catches what the file logs
  // while going away.
  LogCapture log;
  TFile f(file.c_str(), "RECREATE", "", 1);
  TTree* tree = new TTree("t", "My tree", 99);
  float x = 0;
  tree->Branch("x", &x, 32000, 99);
  double d = 0;
  EXPECT_EQ(tree->SetBranchAddress("x", &d), TTree::kMismatch);
  EXPECT_EQ(tree->SetBranchAddress("nope", &x), TTree::kMissingBranch);
  // A leaf list with a fixed-size array isn't supported: the call returns null and logs, rather
  // than making a branch of another shape.
  EXPECT_EQ(tree->Branch("y", &x, "y/F[3]"), nullptr);
  // Exactly one ERROR for each of the three calls above, so a misuse is neither silent nor
  // reported twice.
  EXPECT_EQ(log.errors(), 3) << log.text();
  EXPECT_NE(log.text().find("unknown branch -> nope"), std::string::npos);
  f.Close("");
  // A tree whose file is gone cannot be written.
  TTree loose("loose", "My tree", 99);
  EXPECT_EQ(loose.Write("", TObject::kOverwrite, 0), 0);
  EXPECT_NE(log.text().find("not attached to a file open for writing"), std::string::npos);
}

// ---- files written by real ROOT, updated ----

// Byte ranges [seek, seek + nbytes) of every record a file lists: object
// records and the baskets of its trees.
std::vector<std::pair<int64_t, int64_t>> recordsOf(const std::string& file) {
  std::vector<std::pair<int64_t, int64_t>> records;
  ROOTIO::FileStore store(file, ROOTIO::FileStore::Mode::Read, "", 1);
  for (const ROOTIO::Key& k : store.keys()) {
    // nbytes covers the key as well as the payload, so the range protects the record's header too.
    records.emplace_back(k.seekKey, k.nbytes);
    // Other objects are covered by their own record; a tree also has baskets elsewhere in the
    // file, and these are found through its branch lists.
    if (k.className != "TTree") continue;
    // A tree this layer can't parse still contributes its own record, added above. Its baskets
    // can't be located here, so they are left out of the list.
    try {
      const ROOTIO::TreeRecord t = ROOTIO::TreeRecord::parse(store.readPayload(k), uint32_t(k.keylen), k.name);
      for (const ROOTIO::BranchRecord& b : t.branches)
        for (int32_t i = 0; i < b.writeBasket; ++i)
          records.emplace_back(b.basketSeek[size_t(i)], b.basketBytes[size_t(i)]);
    } catch (const ROOTIO::UnsupportedLayout&) {
    }
  }
  return records;
}

// `records` must come from the file as it was when `before` was read. The bounds are asserted
// first, because a file that shrank would send the comparison past the end of `after`.
void expectRecordsUnchanged(const Bytes& before, const Bytes& after,
                            const std::vector<std::pair<int64_t, int64_t>>& records) {
  for (const auto& r : records) {
    ASSERT_LE(size_t(r.first + r.second), after.size());
    EXPECT_TRUE(std::equal(before.begin() + r.first, before.begin() + r.first + r.second, after.begin() + r.first))
        << "record at " << r.first << " (" << r.second << " bytes) changed";
  }
}

TEST(RootWrittenFiles, AddingATreeKeepsEveryObjectByteForByte) {
  REQUIRE_FIXTURES();
  const bool withJsroot = jsroot::unavailable().empty();
  // Includes the fixtures whose own trees are refused by the parser: a tree that can't be read
  // must not stop a new one from being added beside it.
  for (const char* fixture : {"uproot-issue30.root", "uproot-issue49.root", "uproot-issue-697.root",
                              "uproot-issue21.root", "uproot-sample-6.20.04-uncompressed.root"}) {
    SCOPED_TRACE(fixture);
    const std::string file = copyFixture(fixture, std::string("added-") + fixture);
    // Bytes, record list and JSROOT's view are all taken before the update, since the file is
    // changed in place.
    const Bytes before = readFile(file);
    const auto records = recordsOf(file);
    jsroot::View original;
    if (withJsroot) original = readWithJsroot(file);
    // 12000 doubles are 96000 bytes, so the new tree needs several baskets and really competes for
    // free space in the old file.
    writeTree(file, "UPDATE", "added", {"FID", 12000});
    const Bytes after = readFile(file);
    expectRecordsUnchanged(before, after, records);
    expectEntries(file, "added", {"FID", 12000});
    if (!withJsroot) continue;
    const jsroot::View updated = readWithJsroot(file);
    std::vector<std::string> keys = original.keys;
    keys.insert(keys.end() - 1, "added;1 TTree");  // before StreamerInfo
    EXPECT_EQ(updated.keys, keys);
    EXPECT_EQ(updated.objects, original.objects);
    for (const auto& t : original.trees) {
      ASSERT_EQ(updated.trees.count(t.first), 1u) << t.first;
      EXPECT_EQ(updated.trees.at(t.first).rows, t.second.rows) << t.first;
    }
    expectJsroot(updated.trees.at("added"), {"FID", 12000});
    // Compared with the list from before the update, not with an empty one, because the fixture
    // itself may already cause warnings.
    EXPECT_EQ(updated.warnings, original.warnings);
  }
  OM_REQUIRE_INPUT(withJsroot, "JSROOT check: " << jsroot::unavailable());
}

TEST(RootWrittenFiles, AppendingToTheirTreesKeepsOldEntriesAndRecords) {
  REQUIRE_FIXTURES();
  // ROOT 6.10 tree of two float branches, already rewritten once by ROOT.
  const std::string file30 = copyFixture("uproot-issue30.root", "append30.root");
  // ROOT 6.04 tree of int and double branches beside a RooFitResult and a TProcessID.
  const std::string file49 = copyFixture("uproot-issue49.root", "append49.root");
  // Kept from before the updates, to tell afterwards whether old records moved or changed.
  const Bytes before30 = readFile(file30), before49 = readFile(file49);
  const auto records30 = recordsOf(file30), records49 = recordsOf(file49);
  // Each session appends one entry, so x gets 10.5, 11.5 and 12.5. Reopening the file every time
  // makes the layer read back a tree record it wrote itself.
  for (int session = 0; session < 3; ++session) {
    TFile f(file30.c_str(), "UPDATE", "", 1);
    TTree* tree = dynamic_cast<TTree*>(f.Get("tree"));
    ASSERT_NE(tree, nullptr);
    float x = 10.5f + float(session), y = -0.5f;
    tree->SetBranchAddress("x", &x);
    tree->SetBranchAddress("y", &y);
    tree->Fill();
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  {
    TFile f(file49.c_str(), "UPDATE", "", 1);
    TTree* tree = dynamic_cast<TTree*>(f.Get("nllscan"));
    ASSERT_NE(tree, nullptr);
    int status = 7;
    double nll = -12.25;
    ASSERT_EQ(tree->SetBranchAddress("status", &status), TTree::kMatch);
    ASSERT_EQ(tree->SetBranchAddress("nll", &nll), TTree::kMatch);
    // Adds 2500 entries of the same values to the one already there, 2501 in all.
    for (int i = 0; i < 2500; ++i) tree->Fill();
    tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
  }
  const Bytes after30 = readFile(file30), after49 = readFile(file49);
  // Old baskets and the other objects stay; only the tree records were rewritten.
  std::vector<std::pair<int64_t, int64_t>> kept30, kept49;
  // A rewritten tree gives up its old record, whose bytes may then be marked as a gap or reused,
  // so that range is taken out of the comparison.
  for (const auto& r : records30)
    if (r.first != 908) kept30.push_back(r);  // the tree record itself
  for (const auto& r : records49)
    if (r.first != 68591) kept49.push_back(r);
  expectRecordsUnchanged(before30, after30, kept30);
  expectRecordsUnchanged(before49, after49, kept49);
  {
    TFile f(file30.c_str());
    TTree* tree = dynamic_cast<TTree*>(f.Get("tree"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->GetEntries(), 7);
    float x = 0, y = 0;
    tree->SetBranchAddress("x", &x);
    tree->SetBranchAddress("y", &y);
    // The first four are ROOT's own entries, the last three those of the sessions above, in order.
    const float xs[7] = {1.1f, 1.11f, 1.1f, 1.11f, 10.5f, 11.5f, 12.5f};
    for (int i = 0; i < 7; ++i) {
      ASSERT_GT(tree->GetEntry(i), 0);
      EXPECT_EQ(x, xs[i]) << i;
    }
  }
  REQUIRE_JSROOT();
  const jsroot::View v30 = readWithJsroot(file30);
  const jsroot::Tree& t30 = v30.trees.at("tree");
  ASSERT_EQ(t30.rows.size(), 7u);
  // JSROOT hands out doubles; the cast back to float allows an exact comparison with the literal.
  EXPECT_EQ(float(t30.rows[1][0]), 1.11f);
  EXPECT_EQ(float(t30.rows[6][0]), 12.5f);
  EXPECT_EQ(float(t30.rows[6][1]), -0.5f);
  const jsroot::View v49 = readWithJsroot(file49);
  EXPECT_EQ(v49.objects.at("fitResult"), "RooFitResult");
  EXPECT_EQ(v49.objects.at("ProcessID0"), "TProcessID");
  const jsroot::Tree& t49 = v49.trees.at("nllscan");
  ASSERT_EQ(t49.rows.size(), 2501u);
  EXPECT_EQ(t49.rows[2500][0], 7);
  EXPECT_EQ(t49.rows[2500][1], -12.25);
  // Row 0 is the original entry. Row 1 is the first appended one and must equal the last, so the
  // appended block is whole at both ends.
  EXPECT_EQ(t49.rows[1], t49.rows[2500]);
}

TEST(RootWrittenFiles, TreeWithBasketsInsideItsRecordIsRefusedAndLeftAlone) {
  REQUIRE_FIXTURES();
  const std::string file = copyFixture("uproot-issue21.root", "embedded.root");
  const Bytes before = readFile(file);
  LogCapture log;
  {
    TFile f(file.c_str(), "UPDATE", "", 1);
    ASSERT_TRUE(f.IsOpen());
    // Baskets inside the tree record aren't supported, so the tree can't be fetched although the
    // file itself opens.
    EXPECT_EQ(f.Get("nllscan"), nullptr);
    f.Close("");
  }
  EXPECT_EQ(log.errors(), 1) << log.text();
  EXPECT_NE(log.text().find("baskets held inside the tree record"), std::string::npos) << log.text();
  // Opening for update and closing without a change must not touch the disk, not even to rewrite
  // the header or the lists.
  EXPECT_EQ(readFile(file), before);
}

// ---- bad input ----

// A small file of our own: two trees, compressed records, two baskets for one branch.
std::string smallValidFile(const std::string& name) {
  const std::string file = outputDir() + name;
  // 9000 values of 4 bytes are 36000 bytes, more than one 32000-byte buffer, which gives each
  // branch its second basket. The second call adds a tree in an update session, so the file has
  // been through both ways of writing.
  writeTree(file, "RECREATE", "t", {"FI", 9000});
  writeTree(file, "UPDATE", "u", {"D", 40});
  return file;
}

// Opens for reading, for update and for reading again; returns whether each
// mode opened. Reads every tree and entry; with `write`, appends an entry.
struct Outcome {
  // readOpened is set by both READ passes, so it holds the result of the last one, after the
  // update.
  bool readOpened = false, updateOpened = false;
};

Outcome exercise(const std::string& file, bool write = false) {
  Outcome o;
  // The final READ pass works on what the UPDATE pass left behind, so a file spoiled by the update
  // is read once more.
  for (const char* mode : {"READ", "UPDATE", "READ"}) {
    const bool update = std::string(mode) == "UPDATE";
    TFile f(file.c_str(), mode, "", 1);
    (update ? o.updateOpened : o.readOpened) = f.IsOpen();
    if (!f.IsOpen()) continue;
    // "t" and "u" are the trees of smallValidFile(), "tree" the one in the ROOT fixture; names a
    // file doesn't have are skipped.
    for (const char* name : {"t", "u", "tree"}) {
      TTree* tree = dynamic_cast<TTree*>(f.Get(name));
      if (!tree) continue;
      // The limit keeps the loop short when damage has turned the entry count into a huge number.
      // A negative result from GetEntry() ends the loop earlier.
      for (Long64_t i = 0; i < std::min<Long64_t>(tree->GetEntries(), 20000); ++i)
        if (tree->GetEntry(i) < 0) break;
      if (update && write) {  // append one entry to what was read
        tree->Fill();
        tree->Write("", TObject::kOverwrite, 0);
      }
    }
    f.Close("");
  }
  return o;
}

TEST(BadInput, DamagedOrForeignFilesGiveAClearErrorAndStayUntouched) {
  const Bytes valid = readFile(smallValidFile("valid-for-damage.root"));
  struct Damage {
    const char* what;
    Bytes bytes;
  };
  Bytes text(400, 'x');
  Bytes shortHeader(valid.begin(), valid.begin() + 60);
  Bytes half(valid.begin(), valid.begin() + long(valid.size() / 2));
  // The smallest possible loss: the header still gives the old end, now one byte past the file.
  Bytes lastByteMissing(valid.begin(), valid.end() - 1);
  Bytes badMagic = valid;
  badMagic[1] = 'X';
  Bytes endBeyond = valid;  // fEND pointing past the end of the file
  // The end position is stored big-endian from byte 12, so 0x7f in its first byte makes it at
  // least 0x7f000000, over two billion, in a file far smaller than that.
  endBeyond[12] = 0x7f;
  Bytes infoKeyGone = valid;  // zeros where the keys list is
  const ROOTIO::FileHeader header = ROOTIO::FileHeader::read(valid.data(), valid.size(), "valid");
  // Here the magic and the length of the file are intact; the damage shows just when the record
  // the header points to is read.
  std::fill(infoKeyGone.begin() + header.seekInfo, infoKeyGone.begin() + header.seekInfo + 40, 0);
  for (const Damage& d : std::vector<Damage>{{"a text file", text},
                                             {"an empty file", {}},
                                             {"60 bytes of a header", shortHeader},
                                             {"the first half", half},
                                             {"the last byte missing", lastByteMissing},
                                             {"no magic", badMagic},
                                             {"an end beyond the file", endBeyond},
                                             {"a zeroed StreamerInfo key", infoKeyGone}}) {
    SCOPED_TRACE(d.what);
    const std::string file = outputDir() + "damaged.root";
    writeFile(file, d.bytes);
    // A new capture for each case, so the count below belongs to this damage alone.
    LogCapture log;
    const Outcome o = exercise(file);
    EXPECT_FALSE(o.readOpened);
    EXPECT_FALSE(o.updateOpened);
    EXPECT_EQ(log.errors(), 3) << log.text();  // one per attempt to open
    EXPECT_EQ(readFile(file), d.bytes) << "the file was written over";
  }
}

TEST(BadInput, FuzzedFilesNeverCrashAndFailedOpensWriteNothing) {
#ifdef __SANITIZE_ADDRESS__
  const int rounds = 120;
#else
  const int rounds = 400;
#endif
  // The damage is applied to a file of our own and, if present, to one written by ROOT, whose
  // records are laid out differently.
  std::vector<Bytes> bases = {readFile(smallValidFile("valid-for-fuzz.root"))};
  if (haveFixtures())
    bases.push_back(readFile(fixtureDir() + "uproot-issue30.root"));
  else if (requiredinput::strict())
    ADD_FAILURE() << "required input missing: no ROOT fixtures at " << fixtureDir();
  // The fixed seed repeats the same damage in every run, so a round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(20261220u);
  int refused = 0, opened = 0;
  const std::string file = outputDir() + "fuzzed.root";
  // Thousands of expected errors would bury the result, so logging is off here.
  streamlog::ScopedLevel quiet(streamlog::Level::SILENT);
  for (int round = 0; round < rounds; ++round) {
    // Rounds take turns between the bases. With two of them, the steps of 2 here and 3 below don't
    // fall into line, so both files get both kinds of damage.
    Bytes bytes = bases[size_t(round) % bases.size()];
    if (round % 3 == 0) {
      // The new length is at most size - 1, so at least one byte is lost, and it may be 0.
      bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random));
    } else {
      const int flips = std::uniform_int_distribution<int>(1, 8)(random);
      for (int i = 0; i < flips; ++i) {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random);
        // Flips one bit. Two flips may hit the same bit and cancel out, which is why no particular
        // result is expected for a single round.
        bytes[at] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
      }
    }
    writeFile(file, bytes);
    const Bytes fuzzed = bytes;
    const Outcome o = exercise(file, true);
    // A file refused for update must keep its damaged bytes. One that opened gets an entry
    // appended, so its bytes may differ; for it the test is that nothing crashes.
    if (!o.updateOpened) {
      ++refused;
      EXPECT_EQ(readFile(file), fuzzed) << "round " << round << ": a refused file was written";
    } else {
      ++opened;
    }
  }
  // Guards against a test that no longer damages anything: truncation alone makes up 134 of 400
  // rounds, while more than 100 refusals are asked for.
  EXPECT_GT(refused, rounds / 4);
  std::printf("fuzz: %d rounds, %d refused in UPDATE mode, %d opened\n", rounds, refused, opened);
}

// One byte changed inside the first basket of the first branch of tree t.
struct BasketDamage {
  const char* what;
  long offset;  // from the start of the basket record
  uint8_t value;
};

TEST(BadInput, DamagedBasketsAreNoticedOnReadingAndTheirTreeIsNotUpdated) {
  const std::string valid = smallValidFile("valid-for-basket-damage.root");
  const Bytes good = readFile(valid);
  // The position of the basket is looked up in the tree record. The store is closed at the end of
  // the block, before copies of the file are changed.
  int64_t seek = 0;
  {
    ROOTIO::FileStore store(valid, ROOTIO::FileStore::Mode::Read, "", 1);
    const ROOTIO::Key* key = store.findKey("t");
    ASSERT_NE(key, nullptr);
    seek = ROOTIO::TreeRecord::parse(store.readPayload(*key), uint32_t(key->keylen), "t").branches[0].basketSeek[0];
  }
  // Offsets that depend on the key are counted from its length, which varies with the names of
  // branch and tree.
  const long keylen = ROOTIO::FileStore::basketKeyLength("a", "t");
  // The version follows the 4-byte record length. 1004 is 0x03EC, so its first byte is 3; writing
  // 1 there gives 0x01EC, which is 492. The check makes sure the damage hits the right byte.
  ASSERT_EQ(good[size_t(seek + 4)], 0x03) << "basket key version 1004";
  // One change in the key's general part, one in its basket part near the end and one in the
  // compressed data, so that each layer of checks is tried by itself.
  for (const BasketDamage& d : std::vector<BasketDamage>{{"key version 1004 -> 492", 4, 0x01},
                                                         {"entry count", keylen - 6, 0x7f},
                                                         {"compressed data", keylen + 40, 0x5a}}) {
    SCOPED_TRACE(d.what);
    const std::string file = outputDir() + "basket-damage.root";
    Bytes bytes = good;
    // `bytes` starts from the good image in each case, so just this byte differs.
    bytes[size_t(seek + d.offset)] = d.value;
    writeFile(file, bytes);
    {
      LogCapture log;
      TFile f(file.c_str());
      TTree* tree = dynamic_cast<TTree*>(f.Get("t"));
      ASSERT_NE(tree, nullptr) << "the tree record itself is intact";
      // For reading, damage is found when the basket is needed: the tree can be fetched, and the
      // entry fails with -1 and one error.
      EXPECT_EQ(tree->GetEntry(0), -1) << "the damage shows on reading";
      EXPECT_EQ(log.errors(), 1) << log.text();
    }
    {
      LogCapture log;
      TFile f(file.c_str(), "UPDATE", "", 1);
      ASSERT_TRUE(f.IsOpen());
      // For update the baskets are checked as soon as the tree is fetched, because an appended
      // entry would put a damaged tree back on disk as if it were good.
      EXPECT_EQ(f.Get("t"), nullptr) << "no entry may be appended to damaged records";
      EXPECT_NE(log.text().find("tree t in " + file + " has damaged records and is not opened for update"),
                std::string::npos)
          << log.text();
      EXPECT_NE(f.Get("u"), nullptr) << "the intact tree beside it can be updated";
      f.Close("");
    }
    // Holds although the file was open for update and `u` was fetched: without a change nothing is
    // written at Close().
    EXPECT_EQ(readFile(file), bytes) << "the file was written";
  }
}

// Lowest descriptor number free now: it grows when a descriptor is left open.
int lowestFreeDescriptor() {
  // open() returns the lowest number that is free, so a leaked descriptor pushes the result up. It
  // is closed again at once, so measuring doesn't change the next measurement.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

TEST(BadInput, FailedOpensLeaveNoDescriptorOpen) {
  const std::string damaged = outputDir() + "fd-damaged.root";
  Bytes bytes = readFile(smallValidFile("fd-valid.root"));
  bytes.resize(bytes.size() - 1);
  writeFile(damaged, bytes);
  const std::string good = smallValidFile("fd-good.root");
  struct Open {
    std::string file;
    const char* mode;
  };
  // Failures at different stages: damage found after the file was opened, for both modes, and a
  // file that can't be opened at all.
  std::vector<Open> opens = {{damaged, "READ"}, {damaged, "UPDATE"}, {outputDir() + "missing.root", "READ"}};
  struct stat st {};
  // This device accepts the open and fails on writing, which adds a failure after a descriptor was
  // obtained; it is used just where the system has it.
  if (::stat("/dev/full", &st) == 0) opens.push_back({"/dev/full", "RECREATE"});
  const int firstFree = lowestFreeDescriptor();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit lowered = old;
  // Leaves room for 32 more descriptors. At least 3000 failing opens follow, so even a leak in one
  // of the cases soon uses up the limit. Just the soft limit is lowered, so it can be raised again
  // afterwards.
  lowered.rlim_cur = rlim_t(firstFree + 32);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  int zombies = 0;
  {
    streamlog::ScopedLevel quiet(streamlog::Level::SILENT);
    for (int round = 0; round < 1000; ++round)
      for (const Open& o : opens) {
        TFile f(o.file.c_str(), o.mode, "", 1);
        // A failed open marks the file as a zombie; adding the flags lets one check cover every
        // attempt.
        zombies += f.IsZombie();
      }
  }
  const int freeAfter = lowestFreeDescriptor();
  // The good file is tried while the limit is still low, but its result is kept and checked later,
  // so that the old limit is back before a failure can be reported.
  bool goodOpens = false;
  {
    TFile f(good.c_str(), "UPDATE", "", 1);
    goodOpens = f.IsOpen() && f.Get("t") != nullptr;
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(zombies, 1000 * int(opens.size()));
  EXPECT_EQ(freeAfter, firstFree) << "descriptors left open by failed opens";
  EXPECT_TRUE(goodOpens) << "a good file no longer opens under the lowered descriptor limit";
}

TEST(JsrootReader, StopsQuietlyWhenItsReaderStops) {
  REQUIRE_JSROOT();
  const std::string file = outputDir() + "many-rows.root";
  writeTree(file, "RECREATE", "t", {"FID", 25000});  // far more output than a pipe holds
  const std::string err = file + ".stderr";
  // head leaves after one line and closes the pipe while node is still writing. The pipeline's own
  // status would be that of head, so PIPESTATUS[0] fetches node's. The backslash before the dollar
  // sign keeps the outer shell of std::system from expanding it before bash does.
  const std::string command = "bash -c \"node '" + jsroot::folder() + "/read_root.mjs' '" + file + "' 2> '" + err +
                              "' | head -1 > /dev/null; exit \\${PIPESTATUS[0]}\"";
  EXPECT_EQ(std::system(command.c_str()), 0);
  // A zero exit isn't enough: a stack trace about the broken pipe would end up in this file.
  EXPECT_EQ(readFile(err), Bytes()) << "something on stderr";
}

// ---- failing writes ----

TEST(FailingWrites, AreReportedNeverSilent) {
  struct Case {
    const char* file;
    const char* expected;  // in the ERROR text
  };
  // A device that opens but takes no data, a folder that doesn't exist and a path that is a
  // folder. The expected texts show that the system's own reason reaches the log.
  for (const Case& c : std::vector<Case>{{"/dev/full", "No space left"},
                                         {"/nonexistent-dir/out.root", "No such file or directory"},
                                         {"/tmp", "is a directory"}}) {
    SCOPED_TRACE(c.file);
    LogCapture log;
    TFile f(c.file, "RECREATE", "", 1);
    // The program goes on as if the file were good, as a caller that doesn't check would; creating
    // and filling the tree must work without a usable file.
    TTree* tree = new TTree("t", "My tree", 99);
    float x = 1;
    tree->Branch("x", &x, 32000, 99);
    tree->Fill();
    const Int_t written = tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
    // A tree with no directory belongs to no file, so nobody else would free it.
    if (!tree->GetDirectory()) delete tree;
    // The failure may show when the file is opened or when it is written, and either flag will do.
    EXPECT_TRUE(f.IsZombie() || f.TestBit(TFile::kWriteError));
    EXPECT_EQ(written, 0);
    EXPECT_GE(log.errors(), 1);
    EXPECT_NE(log.text().find(c.expected), std::string::npos) << log.text();
  }
}

TEST(FailingWrites, DiskFullWhileFillingIsReported) {
  // A file-size limit makes the writes beyond it fail the way a full disk does.
  const std::string file = outputDir() + "limited.root";
  std::remove(file.c_str());
  LogCapture log;
  // By default this signal ends the process. When it is ignored, the write beyond the limit fails
  // with "File too large" instead, which is the error looked for below.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  // Lower than one full 32000-byte basket, so the first basket can't be written whole, while the
  // small records at the start of the file still fit.
  limited.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The starting values are the opposite of what is expected below, so the checks can't pass
  // unless the block really sets them.
  bool writeError = false, zombie = true;
  Int_t lastFill = 0, written = -1;
  {
    TFile f(file.c_str(), "RECREATE", "", 0);  // uncompressed, so the data reach the limit
    zombie = f.IsZombie();
    TTree* tree = new TTree("t", "My tree", 99);
    float a = 0, b = 0;
    tree->Branch("a", &a, 32000, 99);
    tree->Branch("b", &b, 32000, 99);
    // A basket fills after about 8000 floats, so 30000 entries reach the limit with room to spare.
    // The loop stops at the first failing Fill(), whose result is kept.
    for (int i = 0; i < 30000 && lastFill >= 0; ++i) {
      a = float(i);
      lastFill = tree->Fill();
    }
    written = tree->Write("", TObject::kOverwrite, 0);
    f.Close("");
    writeError = f.TestBit(TFile::kWriteError);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The checks wait until the old limit is back, because it applies to the whole process,
  // including test output sent to a file.
  EXPECT_FALSE(zombie);
  EXPECT_EQ(lastFill, -1) << "the failing basket write is reported by Fill";
  EXPECT_TRUE(writeError);
  EXPECT_GE(log.errors(), 1);
  EXPECT_NE(log.text().find("File too large"), std::string::npos) << log.text();
  EXPECT_EQ(written, 0) << "the tree could not be written either";
}

TEST(FailingWrites, NoPermission) {
  // Root may write to a folder whatever its mode, so the open would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "SKIPPED: running as root, permissions do not apply";
  // The folder is made first and then set to 0555, which forbids creating files in it. The mode is
  // put back at the end so that the folder can be removed or used again.
  const std::string dir = outputDir() + "readonly";
  ::mkdir(dir.c_str(), 0755);
  ::chmod(dir.c_str(), 0555);
  LogCapture log;
  TFile f((dir + "/x.root").c_str(), "RECREATE", "", 1);
  EXPECT_TRUE(f.IsZombie());
  EXPECT_NE(log.text().find("Permission denied"), std::string::npos) << log.text();
  ::chmod(dir.c_str(), 0755);
}

}  // namespace
