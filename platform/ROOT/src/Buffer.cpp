/*
 * Encodes and decodes big-endian records in memory. Writer appends to a growing byte vector, while
 * Reader walks a range of fixed size and throws FormatError rather than read past its end. Both
 * build their wider integers and floating-point values on the 32-bit form. Objects may carry a
 * byte count: beginCount() and endCount() write it around the object, start() and finish() read
 * and check it.
 */
#include "ROOTIO/Buffer.h"

#include <cstring>
#include <sstream>

namespace ROOTIO {

uint32_t loadU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void storeU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void Writer::u16(uint16_t v) {
  _buf.push_back(uint8_t(v >> 8));
  _buf.push_back(uint8_t(v));
}

void Writer::u32(uint32_t v) {
  uint8_t b[4];
  storeU32(b, v);
  _buf.insert(_buf.end(), b, b + 4);
}

void Writer::u64(uint64_t v) {
  u32(uint32_t(v >> 32));
  u32(uint32_t(v));
}

void Writer::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  u32(bits);
}

void Writer::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  u64(bits);
}

void Writer::bytes(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  _buf.insert(_buf.end(), p, p + n);
}

// Lengths below 255 take one byte; otherwise the byte 255 announces a four-byte length. A string
// of 254 characters thus takes 255 bytes, one of 255 characters 260.
void Writer::tstring(const std::string& s) {
  if (s.size() < 255) {
    u8(uint8_t(s.size()));
  } else {
    u8(255);
    u32(uint32_t(s.size()));
  }
  bytes(s.data(), s.size());
}

void Writer::cstring(const std::string& s) {
  bytes(s.data(), s.size());
  u8(0);
}

size_t Writer::beginCount() {
  const size_t position = _buf.size();
  u32(0);
  return position;
}

// The count leaves out its own four bytes: with position 10 and a buffer of 30 bytes it is 16.
void Writer::endCount(size_t position) { patchU32(position, kByteCountMask | uint32_t(_buf.size() - position - 4)); }

// at() checks the last of the four bytes, so a bad position throws before anything is overwritten.
void Writer::patchU32(size_t position, uint32_t v) { storeU32(&_buf.at(position + 3) - 3, v); }

void Reader::fail(const std::string& message) const {
  std::ostringstream os;
  os << _what << ": " << message << " (at byte " << _pos << " of " << _size << ")";
  throw FormatError(os.str());
}

// Subtracting, rather than adding n to _pos, keeps a huge n from wrapping round. This relies on
// _pos staying within _size.
void Reader::need(size_t n) const {
  if (n > _size - _pos) fail("record ends before the " + std::to_string(n) + " bytes needed");
}

uint8_t Reader::u8() {
  need(1);
  return _data[_pos++];
}

uint16_t Reader::u16() {
  need(2);
  const uint16_t v = uint16_t((_data[_pos] << 8) | _data[_pos + 1]);
  _pos += 2;
  return v;
}

uint32_t Reader::u32() {
  need(4);
  const uint32_t v = loadU32(_data + _pos);
  _pos += 4;
  return v;
}

uint64_t Reader::u64() {
  // Read in its own statement because the operands of | may be evaluated in either order.
  const uint64_t high = u32();
  return (high << 32) | u32();
}

float Reader::f32() {
  const uint32_t bits = u32();
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

double Reader::f64() {
  const uint64_t bits = u64();
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::string Reader::tstring() {
  size_t n = u8();
  if (n == 255) n = u32();
  need(n);
  std::string s(reinterpret_cast<const char*>(_data + _pos), n);
  _pos += n;
  return s;
}

std::string Reader::cstring(size_t maxLength) {
  std::string s;
  for (;;) {
    const uint8_t c = u8();
    if (c == 0) return s;
    if (s.size() >= maxLength) fail("unterminated class name");
    s.push_back(char(c));
  }
}

void Reader::skip(size_t n) {
  need(n);
  _pos += n;
}

void Reader::seek(size_t position) {
  if (position > _size) fail("seek beyond the end of the record");
  _pos = position;
}

Reader::Start Reader::start(const char* className) {
  Start s;
  const size_t at = _pos;
  const uint32_t first = u32();
  if (first & kByteCountMask) {
    const size_t count = first & ~kByteCountMask;
    if (count < 2 || count > _size - _pos) fail(std::string("bad byte count of ") + className);
    s.end = _pos + count;
    s.version = i16();
  } else {
    _pos = at;  // no byte count: the version comes first
    s.version = i16();
  }
  return s;
}

// An end of 0 means that no byte count was given, so there is nothing to compare.
void Reader::finish(const Start& s, const char* className) {
  if (s.end != 0 && _pos != s.end) {
    std::ostringstream os;
    os << className << " has " << (s.end > _pos ? "unread" : "missing") << " bytes: expected to end at " << s.end
       << ", ended at " << _pos;
    fail(os.str());
  }
}

}  // namespace ROOTIO
