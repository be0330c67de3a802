/*
 * Converts a tree's description to and from ROOT's streamed TTree layout: header, branches, leaves
 * and basket tables, but not the baskets themselves. TreeRecord::serialize and TreeRecord::parse
 * walk the same fields in the same order, so a change to a write helper needs the same change in
 * its read twin. Classes and leaves that occur again are stored as position-based tags, which both
 * sides must compute alike. Parsing rejects damaged data through the reader's fail and layouts it
 * does not handle with UnsupportedLayout. BranchRecord::reserveBasket grows the tables while
 * baskets are being added.
 */
#include "ROOTIO/TreeRecord.h"

#include <algorithm>
#include <map>

#include "ROOTIO/Buffer.h"

namespace ROOTIO {

namespace {

// Upper bound for a stored maxBaskets; it also leaves reserveBasket room to grow by half within 32
// bits.
constexpr int32_t kMaxBasketsSane = 100000000;

// ---- writing ----

void writeObject(Writer& w, const ObjectPart& o) {
  w.i16(1);
  w.u32(o.uniqueID);
  w.u32(o.bits);
  // The pid is present only when the reference bit is set, so readObject must test the same bit or
  // all later fields shift by two bytes.
  if (o.bits & kIsReferenced) w.u16(o.pid);
}

// Pattern used for all counted objects here: beginCount opens the byte count, the fields follow,
// endCount closes it. The calls must nest properly.
void writeNamed(Writer& w, const ObjectPart& o, const std::string& name, const std::string& title) {
  const size_t c = w.beginCount();
  w.i16(1);
  writeObject(w, o);
  w.tstring(name);
  w.tstring(title);
  w.endCount(c);
}

void writeIOFeatures(Writer& w, int16_t version, uint32_t checksum, uint8_t bits) {
  const size_t c = w.beginCount();
  w.i16(version);
  // The checksum is stored only with a version of zero or below; readIOFeatures decides by the
  // same test.
  if (version <= 0) w.u32(checksum);
  w.u8(bits);
  w.endCount(c);
}

// Leaves the byte count open. The caller has to write exactly n elements and then pass the
// returned position to endCount.
size_t beginArray(Writer& w, const ArrayPart& a, int32_t n) {
  const size_t c = w.beginCount();
  w.i16(3);
  writeObject(w, a.object);
  w.tstring(a.name);
  w.i32(n);
  w.i32(a.lowerBound);
  return c;
}

// Class tags of one record: the first object of a class names it, later ones refer to it.
class Classes {
public:
  // Writes the byte count word and class of an object; returns the count position.
  size_t begin(Writer& w, const std::string& className) {
    const size_t c = w.beginCount();
    auto it = _tags.find(className);
    if (it != _tags.end()) {
      w.u32(kClassMask | it->second);
    } else {
      // The tag is the position of the class word itself, taken before that word is written and
      // after the byte count. ClassMap::read notes the same position. If the first TBranch has its
      // class word at 300, each later one is written as kClassMask | (300 + kMapOffset).
      _tags[className] = w.recordPosition() + kMapOffset;
      w.u32(kNewClassTag);
      w.cstring(className);
    }
    return c;
  }

private:
  std::map<std::string, uint32_t> _tags;
};

void writeLeaf(Writer& w, const LeafRecord& l) {
  // Two counts are nested: the outer one spans the concrete leaf class, the inner one its TLeaf
  // base. The range values belong to the outer part and follow after the inner count is closed.
  const size_t c = w.beginCount();
  w.i16(l.version);
  const size_t base = w.beginCount();
  w.i16(l.leafVersion);
  writeNamed(w, l.object, l.name, l.title);
  w.i32(l.len);
  w.i32(l.lenType);
  w.i32(l.offset);
  w.u8(l.isRange);
  w.u8(l.isUnsigned);
  w.u32(0);  // fLeafCount
  w.endCount(base);
  // The limits are stored in the leaf's own type, so their width differs: 8 bytes together for F
  // and I, 16 for D.
  if (l.className == "TLeafF") {
    w.f32(float(l.minimum));
    w.f32(float(l.maximum));
  } else if (l.className == "TLeafI") {
    w.i32(int32_t(l.minimum));
    w.i32(int32_t(l.maximum));
  } else {
    w.f64(l.minimum);
    w.f64(l.maximum);
  }
  w.endCount(c);
}

void writeBranch(Writer& w, Classes& classes, const BranchRecord& b, uint32_t& leafTag) {
  const size_t c = w.beginCount();
  w.i16(b.version);
  writeNamed(w, b.object, b.name, b.title);
  const size_t fill = w.beginCount();
  w.i16(b.attFillVersion);
  w.i16(b.fillColor);
  w.i16(b.fillStyle);
  w.endCount(fill);
  w.i32(b.compress);
  w.i32(b.basketSize);
  w.i32(b.entryOffsetLen);
  w.i32(b.writeBasket);
  w.i64(b.entryNumber);
  if (b.version >= 13) writeIOFeatures(w, b.ioFeaturesVersion, b.ioFeaturesChecksum, b.ioBits);
  w.i32(b.offset);
  w.i32(b.maxBaskets);
  w.i32(b.splitLevel);
  w.i64(b.entries);
  w.i64(b.firstEntry);
  w.i64(b.totBytes);
  w.i64(b.zipBytes);
  // No sub-branches are supported, so the array is written empty and closed at once.
  w.endCount(beginArray(w, b.branchesArray, 0));
  const size_t leaves = beginArray(w, b.leavesArray, 1);
  // Tag of the leaf object, taken at its byte count word and so before classes.begin writes that
  // word. The class tag lies one word further on; mixing the two up would break the tree's leaf
  // list.
  leafTag = w.recordPosition() + kMapOffset;
  const size_t leaf = classes.begin(w, b.leaf.className);
  writeLeaf(w, b.leaf);
  w.endCount(leaf);
  w.endCount(leaves);
  const size_t baskets = beginArray(w, b.basketsArray, b.basketSlots);
  // Null pointers: the baskets are in the file and found through the tables below, not held in the
  // record.
  for (int32_t i = 0; i < b.basketSlots; ++i) w.u32(0);
  w.endCount(baskets);
  // Each table is a presence byte and then the bare values without a length. The reader takes
  // maxBaskets values, so a table that is present must have exactly that size, as reserveBasket
  // arranges.
  w.u8(b.basketBytes.empty() ? 0 : 1);
  for (int32_t v : b.basketBytes) w.i32(v);
  w.u8(b.basketEntry.empty() ? 0 : 1);
  for (int64_t v : b.basketEntry) w.i64(v);
  w.u8(b.basketSeek.empty() ? 0 : 1);
  for (int64_t v : b.basketSeek) w.i64(v);
  w.tstring(b.fileName);
  w.endCount(c);
}

// ---- reading ----

ObjectPart readObject(Reader& r) {
  ObjectPart o;
  const int16_t version = r.i16();
  if (version != 1) r.fail("TObject of unknown version " + std::to_string(version));
  o.uniqueID = r.u32();
  o.bits = r.u32();
  if (o.bits & kIsReferenced) o.pid = r.u16();
  return o;
}

void readNamed(Reader& r, ObjectPart& o, std::string& name, std::string& title) {
  const Reader::Start s = r.start("TNamed");
  if (s.version != 1) r.fail("TNamed of unknown version " + std::to_string(s.version));
  o = readObject(r);
  name = r.tstring();
  title = r.tstring();
  r.finish(s, "TNamed");
}

void readIOFeatures(Reader& r, int16_t& version, uint32_t& checksum, uint8_t& bits) {
  const Reader::Start s = r.start("ROOT::TIOFeatures");
  version = s.version;
  if (version <= 0) checksum = r.u32();
  bits = r.u8();
  r.finish(s, "ROOT::TIOFeatures");
}

// The caller starts the array and passes the start in, so that it can finish the array itself once
// the elements are read.
int32_t readArray(Reader& r, ArrayPart& a, const Reader::Start& s) {
  if (s.end == 0 || s.version != 3) r.fail("TObjArray of unsupported version " + std::to_string(s.version));
  a.object = readObject(r);
  a.name = r.tstring();
  const int32_t n = r.i32();
  a.lowerBound = r.i32();
  // Each element takes at least 4 bytes, so with 40 bytes left more than 10 elements are
  // impossible. Checking here stops a damaged count before a caller sizes a vector by it.
  if (n < 0 || size_t(n) > r.remaining() / 4) r.fail("TObjArray with an impossible size " + std::to_string(n));
  return n;
}

class ClassMap {
public:
  // Reads the class of an object pointer whose byte count was just read.
  std::string read(Reader& r) {
    // Taken before the tag is read, to match the position Classes::begin records.
    const uint32_t position = r.recordPosition();
    const uint32_t tag = r.u32();
    if (tag == kNewClassTag) {
      std::string name = r.cstring();
      _tags[position + kMapOffset] = name;
      return name;
    }
    // Without the class bit the word is a null pointer or a reference to an object, and neither
    // names a class.
    if (!(tag & kClassMask)) r.fail("object pointer without class");
    auto it = _tags.find(tag & ~kClassMask);
    // The code relies on fail not returning: the iterator is dereferenced on the next line.
    if (it == _tags.end()) r.fail("reference to an unknown class tag " + std::to_string(tag & ~kClassMask));
    return it->second;
  }

private:
  std::map<uint32_t, std::string> _tags;
};

// The caller sets l.className beforehand; it selects the type of the limits and the expected value
// size.
void readLeaf(Reader& r, LeafRecord& l, const std::string& branch) {
  const Reader::Start s = r.start(l.className.c_str());
  l.version = s.version;
  if (s.version != 1)
    throw UnsupportedLayout(l.className + " of branch " + branch + " has version " + std::to_string(s.version));
  const Reader::Start base = r.start("TLeaf");
  l.leafVersion = base.version;
  if (base.version != 2)
    throw UnsupportedLayout("TLeaf of branch " + branch + " has version " + std::to_string(base.version));
  readNamed(r, l.object, l.name, l.title);
  l.len = r.i32();
  l.lenType = r.i32();
  l.offset = r.i32();
  l.isRange = r.u8() != 0;
  l.isUnsigned = r.u8() != 0;
  // A non-null leaf count means that the number of values varies by entry, while TTree finds a
  // value by multiplying its index by a fixed size.
  if (r.u32() != 0) throw UnsupportedLayout("branch " + branch + " has a variable-length leaf");
  r.finish(base, "TLeaf");
  if (l.className == "TLeafF") {
    l.minimum = r.f32();
    l.maximum = r.f32();
  } else if (l.className == "TLeafI") {
    l.minimum = r.i32();
    l.maximum = r.i32();
  } else {
    l.minimum = r.f64();
    l.maximum = r.f64();
  }
  r.finish(s, l.className.c_str());
  const int32_t expected = l.className == "TLeafD" ? 8 : 4;
  if (l.len != 1 || l.lenType != expected)
    throw UnsupportedLayout("branch " + branch + " holds an array leaf (length " + std::to_string(l.len) +
                            "); only single values are supported");
}

void readBranch(Reader& r, ClassMap& classes, BranchRecord& b, uint32_t& leafTag) {
  const Reader::Start s = r.start("TBranch");
  b.version = s.version;
  // The version decides which fields follow, so it is checked before anything else is read.
  if (s.end == 0 || (s.version != 12 && s.version != 13))
    throw UnsupportedLayout("TBranch of version " + std::to_string(s.version) + " (12 and 13 are supported)");
  readNamed(r, b.object, b.name, b.title);
  const Reader::Start fill = r.start("TAttFill");
  b.attFillVersion = fill.version;
  b.fillColor = r.i16();
  b.fillStyle = r.i16();
  r.finish(fill, "TAttFill");
  b.compress = r.i32();
  b.basketSize = r.i32();
  b.entryOffsetLen = r.i32();
  b.writeBasket = r.i32();
  b.entryNumber = r.i64();
  if (b.version >= 13) readIOFeatures(r, b.ioFeaturesVersion, b.ioFeaturesChecksum, b.ioBits);
  b.offset = r.i32();
  b.maxBaskets = r.i32();
  b.splitLevel = r.i32();
  b.entries = r.i64();
  b.firstEntry = r.i64();
  b.totBytes = r.i64();
  b.zipBytes = r.i64();
  // writeBasket has to stay below maxBaskets because the end boundary of the last basket lies in
  // slot writeBasket. With maxBaskets 10, at most 9 baskets can be listed.
  if (b.maxBaskets < 0 || b.maxBaskets > kMaxBasketsSane || b.writeBasket < 0 || b.entries < 0 ||
      (b.maxBaskets > 0 && b.writeBasket >= b.maxBaskets))
    r.fail("branch " + b.name + " has inconsistent basket counts");
  if (readArray(r, b.branchesArray, r.start("TObjArray")) != 0)
    throw UnsupportedLayout("branch " + b.name + " has sub-branches");
  {
    const Reader::Start a = r.start("TObjArray");
    const int32_t n = readArray(r, b.leavesArray, a);
    if (n != 1) throw UnsupportedLayout("branch " + b.name + " has " + std::to_string(n) + " leaves; one is supported");
    // Position of the leaf's byte count word, the same spot writeBranch uses for its leaf tag.
    const uint32_t position = r.recordPosition();
    const uint32_t count = r.u32();
    if (!(count & kByteCountMask)) r.fail("leaf of branch " + b.name + " is not an object");
    // The count covers what follows its own word, so the end is measured from the position after
    // reading it. The leaf must stop exactly there.
    const size_t end = r.position() + (count & ~kByteCountMask);
    b.leaf.className = classes.read(r);
    if (b.leaf.className != "TLeafF" && b.leaf.className != "TLeafI" && b.leaf.className != "TLeafD")
      throw UnsupportedLayout("branch " + b.name + " has a leaf of class " + b.leaf.className +
                              " (TLeafF, TLeafI and TLeafD are supported)");
    leafTag = position + kMapOffset;
    readLeaf(r, b.leaf, b.name);
    if (r.position() != end) r.fail("leaf of branch " + b.name + " has a wrong byte count");
    r.finish(a, "TObjArray");
  }
  {
    const Reader::Start a = r.start("TObjArray");
    b.basketSlots = readArray(r, b.basketsArray, a);
    for (int32_t i = 0; i < b.basketSlots; ++i)
      if (r.u32() != 0)
        throw UnsupportedLayout("branch " + b.name +
                                " has baskets held inside the tree record (written by ROOT without flushing "
                                "them to the file); such trees are not rewritten by this layer");
    r.finish(a, "TObjArray");
  }
  const size_t n = size_t(b.maxBaskets);
  if (r.u8()) {
    // The size is checked before the resize, so a cut-off record cannot cause a large allocation.
    // 1000 slots need 4000 bytes here and 8000 in each of the next two tables.
    if (r.remaining() < n * 4) r.fail("basket table of branch " + b.name + " is cut short");
    b.basketBytes.resize(n);
    for (auto& v : b.basketBytes) v = r.i32();
  }
  if (r.u8()) {
    if (r.remaining() < n * 8) r.fail("basket table of branch " + b.name + " is cut short");
    b.basketEntry.resize(n);
    for (auto& v : b.basketEntry) v = r.i64();
  }
  if (r.u8()) {
    if (r.remaining() < n * 8) r.fail("basket table of branch " + b.name + " is cut short");
    b.basketSeek.resize(n);
    for (auto& v : b.basketSeek) v = r.i64();
  }
  b.fileName = r.tstring();
  r.finish(s, "TBranch");
  if (!b.fileName.empty())
    throw UnsupportedLayout("branch " + b.name + " keeps its baskets in another file (" + b.fileName + ")");
  // With entry-offset tables the values would not be of fixed size, which the index arithmetic in
  // TTree::GetEntry needs.
  if (b.entryOffsetLen != 0) throw UnsupportedLayout("branch " + b.name + " has entry-offset tables");
  // Also catches maxBaskets 0 with a positive writeBasket, which the count check above lets
  // through: the tables are then empty.
  if (b.writeBasket > 0 && (b.basketBytes.empty() || b.basketEntry.empty() || b.basketSeek.empty()))
    r.fail("branch " + b.name + " has baskets but no basket table");
  // Boundaries may repeat, which marks an empty basket, but may not fall, since GetEntry searches
  // them as a sorted list. Reading slot i + 1 is within the table because writeBasket is below
  // maxBaskets.
  for (int32_t i = 0; i < b.writeBasket; ++i)
    if (b.basketBytes[size_t(i)] <= 0 || b.basketSeek[size_t(i)] < 100 ||
        b.basketEntry[size_t(i)] > b.basketEntry[size_t(i) + 1] || b.basketEntry[size_t(i)] < 0)
      r.fail("basket table of branch " + b.name + " is inconsistent");
  // Boundaries 0, 100, 150 with two baskets require 150 entries. A record committed with a later
  // count would fail here, which is why writeFlush puts the counts of its flush in place first.
  if (b.writeBasket > 0 && b.basketEntry[size_t(b.writeBasket)] != b.entries)
    r.fail("basket table of branch " + b.name + " does not end at its entry count");
}

}  // namespace

void BranchRecord::reserveBasket(int32_t index) {
  // Slot index + 1 must exist too, for the end boundary. Index 9 with maxBaskets 10 therefore
  // grows the tables to 15, while index 8 still fits. Growing by half keeps the number of
  // reallocations low.
  if (index + 1 >= maxBaskets) {
    int32_t grown = std::max<int32_t>(10, maxBaskets + maxBaskets / 2);
    while (grown <= index + 1) grown += grown / 2;
    maxBaskets = grown;
  }
  // Runs even without growth, so a table that was absent from a parsed record gets its full length
  // as well. New slots are zero.
  basketBytes.resize(size_t(maxBaskets), 0);
  basketEntry.resize(size_t(maxBaskets), 0);
  basketSeek.resize(size_t(maxBaskets), 0);
}

std::vector<uint8_t> TreeRecord::serialize(uint32_t keyLength) const {
  // keyLength feeds the positions from which the tags are made; parse must be given the same
  // value, or references would not resolve.
  Writer w(keyLength);
  Classes classes;
  const size_t c = w.beginCount();
  w.i16(version);
  writeNamed(w, object, name, title);
  size_t a = w.beginCount();
  w.i16(attLineVersion);
  w.i16(lineColor);
  w.i16(lineStyle);
  w.i16(lineWidth);
  w.endCount(a);
  a = w.beginCount();
  w.i16(attFillVersion);
  w.i16(fillColor);
  w.i16(fillStyle);
  w.endCount(a);
  a = w.beginCount();
  w.i16(attMarkerVersion);
  w.i16(markerColor);
  w.i16(markerStyle);
  w.f32(markerSize);
  w.endCount(a);
  w.i64(entries);
  w.i64(totBytes);
  w.i64(zipBytes);
  w.i64(savedBytes);
  w.i64(flushedBytes);
  w.f64(weight);
  w.i32(timerInterval);
  w.i32(scanField);
  w.i32(update);
  w.i32(defaultEntryOffsetLen);
  // One count serves both cluster tables, so clusterRangeEnd and clusterSize must have the same
  // length whenever they are not empty.
  w.i32(int32_t(clusterRangeEnd.size()));
  w.i64(maxEntries);
  w.i64(maxEntryLoop);
  w.i64(maxVirtualSize);
  w.i64(autoSave);
  w.i64(autoFlush);
  w.i64(estimate);
  w.u8(clusterRangeEnd.empty() ? 0 : 1);
  for (int64_t v : clusterRangeEnd) w.i64(v);
  w.u8(clusterSize.empty() ? 0 : 1);
  for (int64_t v : clusterSize) w.i64(v);
  if (version >= 20) writeIOFeatures(w, ioFeaturesVersion, ioFeaturesChecksum, ioBits);
  // Filled by writeBranch with the tag of each branch's leaf, so the branches have to be written
  // before the tree's leaf list.
  std::vector<uint32_t> leafTags(branches.size());
  const size_t list = beginArray(w, branchesArray, int32_t(branches.size()));
  for (size_t i = 0; i < branches.size(); ++i) {
    const size_t p = classes.begin(w, "TBranch");
    writeBranch(w, classes, branches[i], leafTags[i]);
    w.endCount(p);
  }
  w.endCount(list);
  const size_t leaves = beginArray(w, leavesArray, int32_t(leafTags.size()));
  // The leaves were already written inside their branches; the tree's own list only refers to
  // them, in branch order.
  for (uint32_t tag : leafTags) w.u32(tag);
  w.endCount(leaves);
  w.u32(0);  // fAliases
  w.i32(int32_t(indexValues.size()));
  for (double v : indexValues) w.f64(v);
  w.i32(int32_t(index.size()));
  for (int32_t v : index) w.i32(v);
  // Written as null pointers; parse refuses trees where one of them is set, so nothing read
  // earlier is dropped at this point.
  for (int i = 0; i < 4; ++i) w.u32(0);  // fTreeIndex, fFriends, fUserInfo, fBranchRef
  w.endCount(c);
  return w.take();
}

TreeRecord TreeRecord::parse(const std::vector<uint8_t>& payload, uint32_t keyLength, const std::string& what) {
  Reader r(payload.data(), payload.size(), what, keyLength);
  TreeRecord t;
  ClassMap classes;
  const Reader::Start s = r.start("TTree");
  t.version = s.version;
  // 19 and 20 differ here by the IO features block alone, which is read and written from version
  // 20 on.
  if (s.end == 0 || (s.version != 19 && s.version != 20))
    throw UnsupportedLayout(what + ": TTree of version " + std::to_string(s.version) + " (19 and 20 are supported)");
  readNamed(r, t.object, t.name, t.title);
  Reader::Start a = r.start("TAttLine");
  t.attLineVersion = a.version;
  t.lineColor = r.i16();
  t.lineStyle = r.i16();
  t.lineWidth = r.i16();
  r.finish(a, "TAttLine");
  a = r.start("TAttFill");
  t.attFillVersion = a.version;
  t.fillColor = r.i16();
  t.fillStyle = r.i16();
  r.finish(a, "TAttFill");
  a = r.start("TAttMarker");
  t.attMarkerVersion = a.version;
  t.markerColor = r.i16();
  t.markerStyle = r.i16();
  t.markerSize = r.f32();
  r.finish(a, "TAttMarker");
  t.entries = r.i64();
  t.totBytes = r.i64();
  t.zipBytes = r.i64();
  t.savedBytes = r.i64();
  t.flushedBytes = r.i64();
  t.weight = r.f64();
  t.timerInterval = r.i32();
  t.scanField = r.i32();
  t.update = r.i32();
  t.defaultEntryOffsetLen = r.i32();
  const int32_t nClusterRange = r.i32();
  // A range takes 8 bytes in each of two tables, hence 16: with 160 bytes left, at most 10 ranges
  // are believable.
  if (nClusterRange < 0 || size_t(nClusterRange) > r.remaining() / 16) r.fail("impossible cluster range count");
  t.maxEntries = r.i64();
  t.maxEntryLoop = r.i64();
  t.maxVirtualSize = r.i64();
  t.autoSave = r.i64();
  t.autoFlush = r.i64();
  t.estimate = r.i64();
  // The order of the two pointers is the order in the stream. A missing table is accepted only
  // when the range count is zero.
  for (auto* v : {&t.clusterRangeEnd, &t.clusterSize}) {
    if (r.u8()) {
      v->resize(size_t(nClusterRange));
      for (auto& x : *v) x = r.i64();
    } else if (nClusterRange > 0) {
      r.fail("cluster range table missing");
    }
  }
  if (t.version >= 20) readIOFeatures(r, t.ioFeaturesVersion, t.ioFeaturesChecksum, t.ioBits);
  std::vector<uint32_t> leafTags;
  {
    const Reader::Start list = r.start("TObjArray");
    const int32_t n = readArray(r, t.branchesArray, list);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t count = r.u32();
      if (!(count & kByteCountMask)) r.fail("branch " + std::to_string(i) + " is not an object");
      const size_t end = r.position() + (count & ~kByteCountMask);
      const std::string className = classes.read(r);
      if (className != "TBranch")
        throw UnsupportedLayout(what + ": branch " + std::to_string(i) + " is a " + className +
                                " (only TBranch leaf-list branches are supported)");
      // Both vectors grow before references to their last elements are passed on, so neither
      // reference is invalidated during the call.
      t.branches.emplace_back();
      leafTags.push_back(0);
      readBranch(r, classes, t.branches.back(), leafTags.back());
      if (r.position() != end) r.fail("branch " + t.branches.back().name + " has a wrong byte count");
    }
    r.finish(list, "TObjArray");
  }
  {
    const Reader::Start list = r.start("TObjArray");
    const int32_t n = readArray(r, t.leavesArray, list);
    std::vector<uint32_t> refs(static_cast<size_t>(n));
    for (auto& v : refs) v = r.u32();
    // Each entry must be a reference to the leaf of the branch at the same place. A different
    // order, an extra leaf or a leaf written out in full is refused, since serialize could not
    // reproduce it.
    if (refs != leafTags) throw UnsupportedLayout(what + ": the tree's leaf list does not match its branches");
    r.finish(list, "TObjArray");
  }
  if (r.u32() != 0) throw UnsupportedLayout(what + ": tree has aliases");
  int32_t n = r.i32();
  // The index arrays are kept unchanged for writing back; the limit is 8 bytes per value here and
  // 4 in the next array.
  if (n < 0 || size_t(n) > r.remaining() / 8) r.fail("impossible index size");
  t.indexValues.resize(size_t(n));
  for (auto& v : t.indexValues) v = r.f64();
  n = r.i32();
  if (n < 0 || size_t(n) > r.remaining() / 4) r.fail("impossible index size");
  t.index.resize(size_t(n));
  for (auto& v : t.index) v = r.i32();
  // The names stand in stream order and serve only for the message: the first non-null pointer
  // ends the parse with its name.
  for (const char* member : {"an index", "friends", "user information", "a branch of references"})
    if (r.u32() != 0) throw UnsupportedLayout(what + ": tree has " + member);
  r.finish(s, "TTree");
  // TTree::GetEntry checks an entry number once against the tree's count and then reads all
  // branches, so these counts have to agree.
  for (const BranchRecord& b : t.branches)
    if (b.entries != t.entries)
      throw UnsupportedLayout(what + ": branch " + b.name + " has " + std::to_string(b.entries) +
                              " entries, the tree " + std::to_string(t.entries));
  return t;
}

}  // namespace ROOTIO
