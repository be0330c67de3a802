/*
 * Builds, reads and extends the StreamerInfo record, the list in a ROOT file that describes the
 * layout of its classes. Class names are looked up in the built-in tables, and each table is
 * written as nested objects wrapped in byte counts that are filled in once the contents are known.
 * Reading extracts only class names, versions, the entry count and whether rules exist, skipping
 * the rest by byte count. Extending reads an existing record first, then appends the missing
 * classes and corrects the count and the length.
 */
#include "ROOTIO/StreamerInfo.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "ROOTIO/Buffer.h"

namespace ROOTIO {

namespace {

// Bits of the TObject part of each kind of object in the record.
constexpr uint32_t kListBits = 0x02000000u;
constexpr uint32_t kInfoBits = 0x03010000u;
constexpr uint32_t kElementArrayBits = 0x02000000u;
constexpr uint32_t kRulesListBits = 0x02004000u;
constexpr uint32_t kObjStringBits = 0x03000000u;

constexpr int kStreamerInfoVersion = 9;
constexpr int kStreamerElementVersion = 4;

// ROOT's schema rules for old TTree versions, written with every tree.
const char* const kTreeRules[] = {
    "type=read sourceClass=\"TTree\" targetClass=\"TTree\" version=\"[-16]\" source=\"\" "
    "target=\"fDefaultEntryOffsetLen\" code=\"{ fDefaultEntryOffsetLen = 1000; }\" ",
    "type=read sourceClass=\"TTree\" targetClass=\"TTree\" version=\"[-18]\" source=\"\" "
    "target=\"fNClusterRange\" code=\"{ fNClusterRange = 0; }\" ",
};

const char* elementClassName(Element::Kind kind) {
  switch (kind) {
    case Element::Base:
      return "TStreamerBase";
    case Element::BasicType:
      return "TStreamerBasicType";
    case Element::String:
      return "TStreamerString";
    case Element::Object:
      return "TStreamerObject";
    case Element::ObjectAny:
      return "TStreamerObjectAny";
    case Element::ObjectPointer:
      return "TStreamerObjectPointer";
    case Element::BasicPointer:
      return "TStreamerBasicPointer";
    case Element::STL:
      return "TStreamerSTL";
  }
  return "";
}

int elementClassVersion(Element::Kind kind) { return (kind == Element::Base || kind == Element::STL) ? 3 : 2; }

// Writes objects as "object any" pointers, with or without class references.
class ObjectWriter {
public:
  // With classRefs off, each object spells out its class name, even when the same class came
  // earlier.
  ObjectWriter(Writer& w, bool classRefs) : _w(w), _classRefs(classRefs) {}

  // Byte count and class of a pointed-to object; returns the count position.
  size_t begin(const std::string& className) {
    const size_t count = _w.beginCount();
    auto it = _tags.find(className);
    if (_classRefs && it != _tags.end()) {
      _w.u32(kClassMask | it->second);
    } else {
      // Taken before the new-class word is written, since a reference points at that word. If it
      // sits at record position 300, later objects of the class store kClassMask | (300 +
      // kMapOffset). readStreamerInfo() derives its map keys the same way, so the two must stay in
      // step.
      const uint32_t tag = _w.recordPosition() + kMapOffset;
      _w.u32(kNewClassTag);
      _w.cstring(className);
      _tags[className] = tag;
    }
    return count;
  }
  // Takes the position returned by the matching begin(). Nested objects have to be ended from the
  // inside out, or the outer counts would miss bytes.
  void end(size_t count) { _w.endCount(count); }

private:
  Writer& _w;
  bool _classRefs;
  std::map<std::string, uint32_t> _tags;
};

// Ten bytes without a byte count of their own: version, unique id, bits. The reader relies on this
// when it skips 2 + 4 bytes to reach the bits.
void writeTObject(Writer& w, uint32_t bits) {
  w.i16(1);
  w.u32(0);
  w.u32(bits);
}

void writeTNamed(Writer& w, uint32_t bits, const std::string& name, const std::string& title) {
  const size_t count = w.beginCount();
  w.i16(1);
  writeTObject(w, bits);
  w.tstring(name);
  w.tstring(title);
  w.endCount(count);
}

// Three byte counts are nested here: the object pointer with its class, the concrete element
// class, and the common TStreamerElement part inside it. The common part must be closed before the
// switch, because the fields written there belong to the concrete class only.
void writeElement(Writer& w, ObjectWriter& ow, const Element& e) {
  const size_t pointer = ow.begin(elementClassName(e.kind));
  const size_t own = w.beginCount();
  w.i16(int16_t(elementClassVersion(e.kind)));
  const size_t part = w.beginCount();
  w.i16(kStreamerElementVersion);
  writeTNamed(w, e.bits, e.name, e.title);
  w.i32(e.type);
  w.i32(e.size);
  w.i32(0);  // fArrayLength
  w.i32(0);  // fArrayDim
  // A base class needs its own table for the checksum and version; classTable() throws if there is
  // none.
  const ClassTable* base = e.kind == Element::Base ? &classTable(e.name) : nullptr;
  for (int i = 0; i < 5; ++i) w.u32(i == 1 && base ? base->checksum : 0u);  // fMaxIndex; [1] = base checksum
  w.tstring(e.typeName);
  w.endCount(part);
  switch (e.kind) {
    case Element::Base:
      w.i32(base->version);
      break;
    case Element::BasicPointer:
      w.i32(e.countVersion);
      w.tstring(e.countName);
      w.tstring(e.countClass);
      break;
    case Element::STL:
      w.i32(e.stlType);
      w.i32(e.ctype);
      break;
    default:
      break;
  }
  w.endCount(own);
  ow.end(pointer);
}

// Writes one class as a TStreamerInfo holding a TObjArray of its elements. Name, checksum and
// version come in the order in which readStreamerInfo() picks them up again.
void writeClass(Writer& w, ObjectWriter& ow, const ClassTable& c) {
  const size_t pointer = ow.begin("TStreamerInfo");
  const size_t own = w.beginCount();
  w.i16(kStreamerInfoVersion);
  writeTNamed(w, kInfoBits, c.name, "");
  w.u32(c.checksum);
  w.u32(uint32_t(c.version));
  const size_t arrayPointer = ow.begin("TObjArray");
  const size_t array = w.beginCount();
  w.i16(3);
  writeTObject(w, kElementArrayBits);
  w.tstring("");
  w.i32(int32_t(c.elements.size()));
  w.i32(0);  // fLowerBound
  for (const Element& e : c.elements) writeElement(w, ow, e);
  w.endCount(array);
  ow.end(arrayPointer);
  w.endCount(own);
  ow.end(pointer);
}

// The rules form a nested TList that becomes one more entry of the outer list. As in any TList, an
// option string follows each object, outside that object's byte count.
void writeRules(Writer& w, ObjectWriter& ow) {
  const size_t pointer = ow.begin("TList");
  const size_t own = w.beginCount();
  w.i16(5);
  writeTObject(w, kRulesListBits);
  w.tstring("listOfRules");
  w.i32(int32_t(std::size(kTreeRules)));
  for (const char* rule : kTreeRules) {
    const size_t p = ow.begin("TObjString");
    const size_t body = w.beginCount();
    w.i16(1);
    writeTObject(w, kObjStringBits);
    w.tstring(rule);
    w.endCount(body);
    ow.end(p);
    w.tstring("");  // option
  }
  w.endCount(own);
  ow.end(pointer);
}

}  // namespace

// Throws for an unknown name, which abandons the whole payload being built instead of leaving a
// class out of it.
const ClassTable& classTable(const std::string& name) {
  for (const ClassTable& c : classTables())
    if (name == c.name) return c;
  throw std::out_of_range("no StreamerInfo table for class " + name);
}

// Returns the fixed tree classes, then the leaf classes without duplicates, then the container
// classes. TLeaf is added once, right after the first new leaf class: TLeafF, TLeafI, TLeafF gives
// TLeafF, TLeaf, TLeafI. With no leaf classes, TLeaf is absent too.
std::vector<std::string> classesForLeaves(const std::vector<std::string>& leafClasses) {
  std::vector<std::string> classes = {"TTree",    "TNamed",     "TObject",           "TAttLine",
                                      "TAttFill", "TAttMarker", "ROOT::TIOFeatures", "TBranch"};
  for (const std::string& leaf : leafClasses) {
    if (std::find(classes.begin(), classes.end(), leaf) != classes.end()) continue;
    classes.push_back(leaf);
    if (std::find(classes.begin(), classes.end(), "TLeaf") == classes.end()) classes.push_back("TLeaf");
  }
  for (const char* c : {"TList", "TSeqCollection", "TCollection", "TString", "TBranchRef", "TRefTable", "TObjArray"})
    classes.push_back(c);
  return classes;
}

std::vector<uint8_t> streamerInfoPayload(const std::vector<std::string>& classes, uint32_t keyLength,
                                         const StreamerInfoOptions& options) {
  // Starting at keyLength makes class references count from the start of the record, key header
  // included.
  Writer w(keyLength);
  ObjectWriter ow(w, options.classRefs);
  const size_t list = w.beginCount();
  w.i16(5);
  writeTObject(w, kListBits);
  w.tstring("");
  const bool rules = options.withRules && std::find(classes.begin(), classes.end(), "TTree") != classes.end();
  // The rules list counts as an entry, so this condition must agree with the one that writes it
  // below.
  w.i32(int32_t(classes.size() + (rules ? 1 : 0)));
  for (const std::string& name : classes) {
    writeClass(w, ow, classTable(name));
    w.tstring("");  // option
  }
  if (rules) {
    writeRules(w, ow);
    w.tstring("");
  }
  w.endCount(list);
  return w.take();
}

StreamerInfoContents readStreamerInfo(const std::vector<uint8_t>& payload, uint32_t keyLength) {
  Reader r(payload.data(), payload.size(), "StreamerInfo record", keyLength);
  StreamerInfoContents contents;
  const Reader::Start list = r.start("TList");
  if (list.end == 0 || list.version < 4) r.fail("not a TList");
  r.skip(2 + 4);  // TObject version and unique id
  // An object flagged as referenced carries two more bytes after its bits, the process id.
  if (r.u32() & kIsReferenced) r.skip(2);
  r.tstring();
  // Kept so that extendStreamerInfo() can overwrite the count in place.
  contents.countPosition = r.position();
  const int32_t n = r.i32();
  if (n < 0) r.fail("negative entry count");
  contents.entryCount = uint32_t(n);
  std::map<uint32_t, std::string> tags;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t count = r.u32();
    if (count == 0) {  // a null entry
      r.tstring();
      continue;
    }
    if (!(count & kByteCountMask)) r.fail("entry without byte count");
    // The byte count covers everything after itself, class tag included. Knowing the end lets
    // entries be skipped without understanding their contents.
    const size_t end = r.position() + (count & ~kByteCountMask);
    if (end > payload.size()) r.fail("entry longer than the record");
    const uint32_t tagPosition = r.recordPosition();
    const uint32_t tag = r.u32();
    std::string className;
    if (tag == kNewClassTag) {
      className = r.cstring();
      tags[tagPosition + kMapOffset] = className;
    } else if (tag & kClassMask) {
      auto it = tags.find(tag & ~kClassMask);
      if (it != tags.end()) className = it->second;  // else: a class first named inside an earlier entry
    }
    if (className == "TStreamerInfo") {
      r.start("TStreamerInfo");
      const Reader::Start named = r.start("TNamed");
      r.skip(2 + 4);
      if (r.u32() & kIsReferenced) r.skip(2);
      const std::string name = r.tstring();
      r.tstring();
      r.finish(named, "TNamed");
      r.u32();  // checksum
      contents.classes.emplace_back(name, int(r.u32()));
    } else if (className == "TList") {
      // Within the outer list, a nested TList is taken to be the schema rules.
      contents.hasRules = true;
    }
    // Jumps over whatever was not parsed, such as the element array, to the option string that
    // follows the object.
    r.seek(end);
    r.tstring();  // option
  }
  r.finish(list, "TList");
  return contents;
}

// Keeps the old bytes as they are and appends one entry per missing class. Names are not compared
// with those already present, so the caller must pass only absent ones.
std::vector<uint8_t> extendStreamerInfo(const std::vector<uint8_t>& payload, uint32_t keyLength,
                                        const std::vector<std::string>& missing) {
  const StreamerInfoContents contents = readStreamerInfo(payload, keyLength);
  Writer w(keyLength);
  w.bytes(payload);
  // The new writer knows none of the classes named in the copied bytes, so it writes full names
  // and no references.
  ObjectWriter ow(w, false);
  for (const std::string& name : missing) {
    writeClass(w, ow, classTable(name));
    w.tstring("");
  }
  // With 15 entries and 2 missing classes, the count becomes 17.
  w.patchU32(contents.countPosition, uint32_t(contents.entryCount + missing.size()));
  // The outer list's byte count sits at position 0 of the payload; closing it again makes it span
  // the appended entries.
  w.endCount(0);
  return w.take();
}

}  // namespace ROOTIO
