#ifndef ROOTIO_TREERECORD_H
#define ROOTIO_TREERECORD_H

#include <cstdint>
#include <string>
#include <vector>

// Thread safety: plain values; concurrent reads are safe, a change needs the
// only access (a tree's record is used by the thread of its tree).

namespace ROOTIO {

/// The TObject part of a streamed object.
struct ObjectPart {
  uint32_t uniqueID = 0;
  uint32_t bits = 0x03000000u;
  uint16_t pid = 0;  ///< only when bits has kIsReferenced
};

/// Header of an embedded TObjArray (its elements are held by the owner).
struct ArrayPart {
  ObjectPart object;
  std::string name;
  int32_t lowerBound = 0;
};

/// A scalar leaf: TLeafF, TLeafI or TLeafD (version 1) on TLeaf (version 2).
struct LeafRecord {
  std::string className = "TLeafF";
  int16_t version = 1, leafVersion = 2;
  ObjectPart object;
  std::string name, title;
  int32_t len = 1, lenType = 4, offset = 0;
  bool isRange = false, isUnsigned = false;
  double minimum = 0, maximum = 0;

  /// Bytes one entry occupies in a basket.
  int32_t entrySize() const { return len * lenType; }
};

/// A leaf-list branch with one scalar leaf (TBranch version 13, or 12 as
/// older ROOT wrote it, which has no I/O-features member).
struct BranchRecord {
  int16_t version = 13;
  ObjectPart object{0, 0x03400000u, 0};
  std::string name, title;
  int16_t attFillVersion = 2, fillColor = 0, fillStyle = 1001;
  int32_t compress = 1, basketSize = 32000, entryOffsetLen = 0, writeBasket = 0;
  int64_t entryNumber = 0;
  int16_t ioFeaturesVersion = 0;
  uint32_t ioFeaturesChecksum = 446770960u;
  uint8_t ioBits = 0;
  int32_t offset = 0, maxBaskets = 10, splitLevel = 0;
  int64_t entries = 0, firstEntry = 0, totBytes = 0, zipBytes = 0;
  ArrayPart branchesArray{{0, 0x03000000u, 0}, "", 0};
  ArrayPart leavesArray{{0, 0x03000000u, 0}, "", 0};
  ArrayPart basketsArray{{0, 0x03000000u, 0}, "", 0};
  int32_t basketSlots =
      0;  ///< null elements of fBaskets (ROOT: none until a basket is written, then one more than written)
  LeafRecord leaf;
  std::vector<int32_t> basketBytes;  ///< fMaxBaskets long
  std::vector<int64_t> basketEntry, basketSeek;
  std::string fileName;

  /// Makes room in the basket arrays for basket `index` and the entry after it.
  void reserveBasket(int32_t index);
};

/// The TTree record: version 20 (or 19 as older ROOT wrote it, without the
/// I/O-features member). Trees with anything else than scalar leaf-list
/// branches, or with baskets held inside the record, are refused when read.
struct TreeRecord {
  int16_t version = 20;
  ObjectPart object{0, 0x03000008u, 0};
  std::string name, title;
  int16_t attLineVersion = 2, lineColor = 602, lineStyle = 1, lineWidth = 1;
  int16_t attFillVersion = 2, fillColor = 0, fillStyle = 1001;
  int16_t attMarkerVersion = 2, markerColor = 1, markerStyle = 1;
  float markerSize = 1.0f;
  int64_t entries = 0, totBytes = 0, zipBytes = 0, savedBytes = 0, flushedBytes = 0;
  double weight = 1.0;
  int32_t timerInterval = 0, scanField = 25, update = 0, defaultEntryOffsetLen = 1000;
  int64_t maxEntries = 1000000000000ll, maxEntryLoop = 1000000000000ll, maxVirtualSize = 0;
  int64_t autoSave = -300000000ll, autoFlush = -30000000ll, estimate = 1000000;
  std::vector<int64_t> clusterRangeEnd, clusterSize;
  int16_t ioFeaturesVersion = 0;
  uint32_t ioFeaturesChecksum = 446770960u;
  uint8_t ioBits = 0;
  ArrayPart branchesArray{{0, 0x03004000u, 0}, "", 0};
  ArrayPart leavesArray{{0, 0x03000000u, 0}, "", 0};
  std::vector<BranchRecord> branches;
  std::vector<double> indexValues;
  std::vector<int32_t> index;

  /// Serialises the record payload for a key of `keyLength` bytes.
  std::vector<uint8_t> serialize(uint32_t keyLength) const;
  /// Reads a record payload. Throws FormatError for malformed bytes and
  /// UnsupportedLayout for valid trees this layer does not handle.
  static TreeRecord parse(const std::vector<uint8_t>& payload, uint32_t keyLength, const std::string& what);
};

}  // namespace ROOTIO

#endif
