#ifndef ROOTIO_BUFFER_H
#define ROOTIO_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

/// Byte-level building blocks of the ROOT file format: big-endian writing and
/// bounds-checked reading of records, with ROOT's byte counts and class tags.
///
/// Thread safety: the exceptions hold only their messages. Writer and Reader
/// are plain values used by one thread at a time (reads move a Reader); a
/// Reader's bytes must not change while it reads them. The free functions
/// keep no state.
namespace ROOTIO {

/// A file or record that does not follow the format (truncated, corrupted, not ROOT).
class FormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// A valid record whose layout this layer does not handle (and refuses to rewrite).
class UnsupportedLayout : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Failure of the operating system to read or write the file.
class IOFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

constexpr uint32_t kByteCountMask = 0x40000000u;
constexpr uint32_t kClassMask = 0x80000000u;
constexpr uint32_t kNewClassTag = 0xFFFFFFFFu;
constexpr uint32_t kMapOffset = 2;
constexpr uint32_t kIsReferenced = 0x10u;

/// Serialises big-endian values into a growing buffer. `keyOffset` is the
/// position of byte 0 of this buffer within its record (the key length for
/// an object payload): class and object tags are record-relative.
class Writer {
public:
  explicit Writer(uint32_t keyOffset = 0) : _keyOffset(keyOffset) {}

  void u8(uint8_t v) { _buf.push_back(v); }
  void i8(int8_t v) { u8(static_cast<uint8_t>(v)); }
  void u16(uint16_t v);
  void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
  void u32(uint32_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void u64(uint64_t v);
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void f32(float v);
  void f64(double v);
  void bytes(const void* data, size_t n);
  void bytes(const std::vector<uint8_t>& data) { bytes(data.data(), data.size()); }
  /// ROOT's TString: one length byte (or 255 and a 4-byte length) and the characters.
  void tstring(const std::string& s);
  /// NUL-terminated string (class names after a new-class tag).
  void cstring(const std::string& s);

  /// Reserves a byte-count word and returns its position for `endCount`.
  size_t beginCount();
  /// Fills the byte-count word at `position` with the number of bytes after it.
  void endCount(size_t position);
  void patchU32(size_t position, uint32_t v);

  size_t size() const { return _buf.size(); }
  /// Record-relative position of the next byte.
  uint32_t recordPosition() const { return static_cast<uint32_t>(_keyOffset + _buf.size()); }
  const std::vector<uint8_t>& data() const { return _buf; }
  std::vector<uint8_t> take() { return std::move(_buf); }

private:
  std::vector<uint8_t> _buf;
  uint32_t _keyOffset;
};

/// Reads big-endian values from a byte range; every read is bounds-checked and
/// an overrun throws FormatError naming `what`.
class Reader {
public:
  Reader(const uint8_t* data, size_t size, std::string what, uint32_t keyOffset = 0)
      : _data(data), _size(size), _what(std::move(what)), _keyOffset(keyOffset) {}

  uint8_t u8();
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16();
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  int64_t i64() { return static_cast<int64_t>(u64()); }
  float f32();
  double f64();
  std::string tstring();
  std::string cstring(size_t maxLength = 256);
  void skip(size_t n);

  size_t position() const { return _pos; }
  void seek(size_t position);
  size_t remaining() const { return _size - _pos; }
  uint32_t recordPosition() const { return static_cast<uint32_t>(_keyOffset + _pos); }
  const std::string& what() const { return _what; }

  /// Start of a streamed object: the byte count (if present) and the version.
  struct Start {
    int16_t version = 0;
    size_t end = 0;  ///< position after the object; 0 when there was no byte count
  };
  Start start(const char* className);
  /// Checks that the object begun by `s` was consumed exactly.
  void finish(const Start& s, const char* className);

  [[noreturn]] void fail(const std::string& message) const;

private:
  void need(size_t n) const;

  const uint8_t* _data;
  size_t _size;
  size_t _pos = 0;
  std::string _what;
  uint32_t _keyOffset;
};

/// Big-endian helpers on raw memory.
uint32_t loadU32(const uint8_t* p);
void storeU32(uint8_t* p, uint32_t v);

}  // namespace ROOTIO

#endif
