#ifndef ROOTIO_FORMAT_H
#define ROOTIO_FORMAT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ROOTIO/Buffer.h"

// Thread safety: Key, FileHeader, DirectoryPart and FreeSegments are plain
// values (concurrent reads are safe, a change needs the only access);
// datimeNow and makeUuid keep no state and may be called from several
// threads at once.

namespace ROOTIO {

constexpr int64_t kBegin = 100;                // first record: the top directory
constexpr int64_t kStartBigFile = 2000000000;  // beyond this, 64-bit seeks would be needed
constexpr int kFormatVersion = 62406;          // ROOT 6.24/06 wrote the layout used here

/// ROOT's packed date and time (local time) of now.
uint32_t datimeNow();

/// The header every record starts with (TKey).
struct Key {
  int32_t nbytes = 0;   ///< key plus stored payload
  int16_t version = 4;  ///< 4: 32-bit seeks; 1004: 64-bit seeks
  int32_t objlen = 0;   ///< payload length before compression
  uint32_t datime = 0;
  int16_t keylen = 0;
  int16_t cycle = 1;
  int64_t seekKey = 0;
  int64_t seekPdir = 0;
  std::string className, name, title;

  bool isLarge() const { return version > 1000; }
  /// Header length for the current strings and version.
  int16_t headerLength() const;
  void write(Writer& w) const;
  std::vector<uint8_t> bytes() const;
  static Key read(Reader& r);
  /// True when the payload is stored compressed.
  bool compressed() const { return objlen > nbytes - keylen; }
};

/// The 100-byte file header (small variant).
struct FileHeader {
  int32_t version = kFormatVersion;
  int32_t begin = int32_t(kBegin);
  int64_t end = 0;
  int64_t seekFree = 0;
  int32_t nbytesFree = 0;
  int32_t nfree = 0;
  int32_t nbytesName = 0;
  uint8_t units = 4;
  int32_t compress = 1;
  int64_t seekInfo = 0;
  int32_t nbytesInfo = 0;
  uint8_t uuid[18] = {0, 1};  ///< version 1 and 16 bytes

  std::vector<uint8_t> bytes() const;
  /// Throws FormatError for anything that is not a well-formed small header.
  static FileHeader read(const uint8_t* data, size_t size, const std::string& fileName);
};

/// The TDirectory part of the top directory record (60 bytes, version 5).
struct DirectoryPart {
  int16_t version = 5;
  uint32_t datimeC = 0, datimeM = 0;
  int32_t nbytesKeys = 0, nbytesName = 0;
  int64_t seekDir = kBegin, seekParent = 0, seekKeys = 0;
  uint8_t uuid[18] = {0, 1};

  static constexpr size_t kSmallSize = 60;
  std::vector<uint8_t> bytes() const;
  static DirectoryPart read(Reader& r);
};

/// Free byte ranges of a file, ROOT's allocation policy: an exact fit anywhere,
/// else the first gap larger than the request plus 3 bytes, else the end of
/// the file. The last segment is always [end, 2000000000].
class FreeSegments {
public:
  using Segment = std::pair<int64_t, int64_t>;  // first, last (inclusive)

  FreeSegments() = default;
  explicit FreeSegments(int64_t end) : _segments{{end, kStartBigFile}} {}
  explicit FreeSegments(std::vector<Segment> segments) : _segments(std::move(segments)) {}

  /// Takes `n` bytes. The result lists where to write `-gapSize` markers
  /// (a record placed in a larger gap leaves a self-describing remainder).
  struct Allocation {
    int64_t seek;
    int64_t markerAt = -1;
    int32_t markerValue = 0;
  };
  Allocation allocate(int64_t n);
  /// Returns [first, last] to the free list, merged with its neighbours; the
  /// result tells where to write the `-size` marker of the merged gap.
  Allocation release(int64_t first, int64_t last);

  /// First byte after the last record; only for a list that was read or created.
  int64_t end() const { return _segments.back().first; }
  const std::vector<Segment>& segments() const { return _segments; }
  /// Payload of the free-segments record.
  std::vector<uint8_t> payload(size_t minimumSize) const;
  static FreeSegments read(const std::vector<uint8_t>& payload, int64_t fileEnd);

private:
  std::vector<Segment> _segments;
};

/// Random version-1 style UUID bytes (version word and 16 bytes).
void makeUuid(uint8_t (&uuid)[18]);

}  // namespace ROOTIO

#endif
