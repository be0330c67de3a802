#ifndef ROOTIO_STREAMERINFO_H
#define ROOTIO_STREAMERINFO_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Thread safety: the structs are plain values. The class tables are built
// once, on first use (a function-local static), and never changed; they and
// the functions, which keep no state, may be used from several threads at
// once.

namespace ROOTIO {

/// One member (or base class) of a class as the StreamerInfo record describes it.
struct Element {
  enum Kind { Base, BasicType, String, Object, ObjectAny, ObjectPointer, BasicPointer, STL };
  Kind kind;
  const char* name;      ///< member name, or the base class name for Base
  const char* title;     ///< the member's comment
  int type;              ///< ROOT type code
  int size;              ///< bytes in memory
  const char* typeName;  ///< "int", "Long64_t*", "BASE", ...
  int countVersion;      ///< BasicPointer: version of the class holding the counter
  const char* countName;
  const char* countClass;
  int stlType;  ///< STL: container code
  int ctype;    ///< STL: content type
  uint32_t bits;
};

/// A class as the StreamerInfo record describes it.
struct ClassTable {
  const char* name;
  int version;
  uint32_t checksum;
  std::vector<Element> elements;
};

/// The classes this layer writes (TTree v20, TBranch v13, TLeafF/I/D and what
/// they are built of), as ROOT 6.20 to 6.24 describe them.
const std::vector<ClassTable>& classTables();
/// The table of `name`; throws std::out_of_range for a class that is not held.
const ClassTable& classTable(const std::string& name);

/// The classes a file with trees of these leaf classes must describe, in the
/// order ROOT creates them: the tree and its bases, TBranch, the leaf classes
/// in order of first use (TLeaf after the first), then the collections.
std::vector<std::string> classesForLeaves(const std::vector<std::string>& leafClasses);

struct StreamerInfoOptions {
  bool withRules = true;  ///< append ROOT's "listOfRules" entry for TTree
  bool classRefs = true;  ///< refer to classes already written (as ROOT does) instead of naming them again
};

/// Payload of the StreamerInfo record (a TList of TStreamerInfo) for `classes`,
/// for a record whose key is `keyLength` bytes long (class tags depend on it).
std::vector<uint8_t> streamerInfoPayload(const std::vector<std::string>& classes, uint32_t keyLength,
                                         const StreamerInfoOptions& options = {});

/// What an existing StreamerInfo payload lists.
struct StreamerInfoContents {
  std::vector<std::pair<std::string, int>> classes;  ///< (class name, class version) per TStreamerInfo entry
  uint32_t entryCount = 0;
  size_t countPosition = 0;  ///< payload offset of the entry count
  bool hasRules = false;
};

/// Reads the entry list of a StreamerInfo payload; throws FormatError when it is malformed.
StreamerInfoContents readStreamerInfo(const std::vector<uint8_t>& payload, uint32_t keyLength);

/// `payload` with entries for `missing` classes appended (each with its class
/// names in full, so nothing depends on positions); the old entries stay byte
/// for byte.
std::vector<uint8_t> extendStreamerInfo(const std::vector<uint8_t>& payload, uint32_t keyLength,
                                        const std::vector<std::string>& missing);

}  // namespace ROOTIO

#endif
