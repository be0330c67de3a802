/*
 * Converts the fixed binary records of a ROOT file to and from bytes: record keys, the file
 * header, the directory part and the list of free segments. The write and read functions mirror
 * each other field by field, so a change to one side needs the same change on the other. Readers
 * reject inconsistent values before returning a record. FreeSegments also hands out and takes back
 * file space, keeping its segments sorted, with the last one being the open tail beyond the end of
 * the file.
 */
#include "ROOTIO/Format.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

namespace ROOTIO {

// Packs local time into 32 bits: year since 1995 from bit 26, month from 22, day from 17, hour
// from 12, minute from 6, second from 0. 5 March 2024, 14:30:15 becomes 29<<26 | 3<<22 | 5<<17 |
// 14<<12 | 30<<6 | 15. Clamping the year to 1995 keeps a badly set clock from producing a negative
// offset.
uint32_t datimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int year = std::max(t.tm_year + 1900, 1995);
  return (uint32_t(year - 1995) << 26) | (uint32_t(t.tm_mon + 1) << 22) | (uint32_t(t.tm_mday) << 17) |
         (uint32_t(t.tm_hour) << 12) | (uint32_t(t.tm_min) << 6) | uint32_t(t.tm_sec);
}

void makeUuid(uint8_t (&uuid)[18]) {
  std::random_device device;
  uuid[0] = 0;
  uuid[1] = 1;
  for (int i = 2; i < 18; ++i) uuid[i] = uint8_t(device());
}

namespace {
// Size on disk: one length byte for strings under 255 bytes, otherwise a marker byte plus a
// four-byte length, so 300 characters take 305 bytes.
size_t tstringLength(const std::string& s) { return (s.size() < 255 ? 1 : 5) + s.size(); }
}  // namespace

// The fixed fields take 26 bytes, or 34 when both seeks are 64-bit. With class "TTree", name "t"
// and an empty title the small form gives 26 + 6 + 2 + 1 = 35. This sum has to follow any change
// to the fields in write().
int16_t Key::headerLength() const {
  return int16_t((isLarge() ? 34 : 26) + tstringLength(className) + tstringLength(name) + tstringLength(title));
}

void Key::write(Writer& w) const {
  w.i32(nbytes);
  w.i16(version);
  w.i32(objlen);
  w.u32(datime);
  w.i16(keylen);
  w.i16(cycle);
  if (isLarge()) {
    w.i64(seekKey);
    w.i64(seekPdir);
  } else {
    w.i32(int32_t(seekKey));
    w.i32(int32_t(seekPdir));
  }
  w.tstring(className);
  w.tstring(name);
  w.tstring(title);
}

std::vector<uint8_t> Key::bytes() const {
  Writer w;
  write(w);
  return w.take();
}

Key Key::read(Reader& r) {
  Key k;
  const size_t start = r.position();
  k.nbytes = r.i32();
  k.version = r.i16();
  k.objlen = r.i32();
  k.datime = r.u32();
  k.keylen = r.i16();
  k.cycle = r.i16();
  if (k.isLarge()) {
    k.seekKey = r.i64();
    k.seekPdir = r.i64() & 0x0000FFFFFFFFFFFFll;  // the top bits hold a process-id offset
  } else {
    k.seekKey = r.i32();
    k.seekPdir = r.i32();
  }
  k.className = r.tstring();
  k.name = r.tstring();
  k.title = r.tstring();
  if (k.version != 4 && k.version != 1004 && k.version != 2 && k.version != 1002 && k.version != 3 && k.version != 1003)
    r.fail("key of unknown version " + std::to_string(k.version));
  // Basket keys are exempt because their keylen also covers basket fields stored after the title,
  // which are not read here.
  if (r.position() - start != size_t(k.keylen) && k.className != "TBasket")
    r.fail("key length " + std::to_string(k.keylen) + " does not match its contents");
  // nbytes counts the key header plus the stored object, so it can't be smaller than keylen.
  if (k.nbytes < k.keylen || k.objlen < 0 || k.keylen <= 0)
    r.fail("key of " + k.name + " has inconsistent sizes (" + std::to_string(k.nbytes) + " bytes, key length " +
           std::to_string(k.keylen) + ", object length " + std::to_string(k.objlen) + ")");
  return k;
}

std::vector<uint8_t> FileHeader::bytes() const {
  Writer w;
  w.bytes("root", 4);
  w.i32(version);
  w.i32(begin);
  w.i32(int32_t(end));
  w.i32(int32_t(seekFree));
  w.i32(nbytesFree);
  w.i32(nfree);
  w.i32(nbytesName);
  w.u8(units);
  w.i32(compress);
  w.i32(int32_t(seekInfo));
  w.i32(nbytesInfo);
  w.bytes(uuid, 18);
  while (w.size() < size_t(kBegin)) w.u8(0);
  // The zero fill above makes the header end at kBegin, where read() expects the first record.
  return w.take();
}

FileHeader FileHeader::read(const uint8_t* data, size_t size, const std::string& fileName) {
  Reader r(data, size, "file header of " + fileName);
  if (size < 4 || std::memcmp(data, "root", 4) != 0) r.fail("not a ROOT file (no \"root\" magic)");
  r.skip(4);
  FileHeader h;
  h.version = r.i32();
  // Must come before the seeks are read: from this version number on they are 64-bit, and the
  // 32-bit reads below would misplace each later field.
  if (h.version >= 1000000) r.fail("files with 64-bit seeks (larger than 2 GB) are not supported");
  h.begin = r.i32();
  if (h.begin != kBegin) r.fail("unexpected first record at " + std::to_string(h.begin));
  h.end = r.i32();
  h.seekFree = r.i32();
  h.nbytesFree = r.i32();
  h.nfree = r.i32();
  h.nbytesName = r.i32();
  h.units = r.u8();
  h.compress = r.i32();
  h.seekInfo = r.i32();
  h.nbytesInfo = r.i32();
  for (auto& b : h.uuid) b = r.u8();
  if (h.units != 4) r.fail("unexpected seek unit " + std::to_string(h.units));
  return h;
}

std::vector<uint8_t> DirectoryPart::bytes() const {
  Writer w;
  w.i16(version);
  w.u32(datimeC);
  w.u32(datimeM);
  w.i32(nbytesKeys);
  w.i32(nbytesName);
  if (version > 1000) {
    w.i64(seekDir);
    w.i64(seekParent);
    w.i64(seekKeys);
  } else {
    w.i32(int32_t(seekDir));
    w.i32(int32_t(seekParent));
    w.i32(int32_t(seekKeys));
  }
  w.bytes(uuid, 18);
  // The three 32-bit seeks are 12 bytes shorter than the 64-bit ones; the padding gives both forms
  // the same size. read() stops after the uuid and leaves these bytes unconsumed.
  if (version <= 1000)
    for (int i = 0; i < 12; ++i) w.u8(0);
  return w.take();
}

DirectoryPart DirectoryPart::read(Reader& r) {
  DirectoryPart d;
  d.version = r.i16();
  d.datimeC = r.u32();
  d.datimeM = r.u32();
  d.nbytesKeys = r.i32();
  d.nbytesName = r.i32();
  if (d.version > 1000) {
    d.seekDir = r.i64();
    d.seekParent = r.i64();
    d.seekKeys = r.i64();
  } else {
    d.seekDir = r.i32();
    d.seekParent = r.i32();
    d.seekKeys = r.i32();
  }
  for (auto& b : d.uuid) b = r.u8();
  return d;
}

// Looks for an exact fit first, then for the first gap that leaves at least four bytes over, room
// for the marker of the remainder. Taking 60 bytes from [100, 199] leaves [160, 199] and a marker
// of -40 at 160; a 62-byte gap would be passed over. Both loops stop short of the last segment,
// the open tail, which is used only when no gap fits.
FreeSegments::Allocation FreeSegments::allocate(int64_t n) {
  for (size_t i = 0; i + 1 < _segments.size(); ++i)
    if (_segments[i].second - _segments[i].first + 1 == n) {
      Allocation a{_segments[i].first};
      _segments.erase(_segments.begin() + long(i));
      return a;
    }
  for (size_t i = 0; i + 1 < _segments.size(); ++i) {
    Segment& s = _segments[i];
    if (s.second - s.first + 1 > n + 3) {
      Allocation a{s.first};
      s.first += n;
      a.markerAt = s.first;
      a.markerValue = -int32_t(s.second - s.first + 1);
      return a;
    }
  }
  Segment& tail = _segments.back();
  Allocation a{tail.first};
  tail.first += n;
  if (tail.first > kStartBigFile) throw UnsupportedLayout("files larger than 2 GB are not supported");
  return a;
}

// Inserts the range in sorted position and joins it with its neighbours, the following one first.
// Releasing [200, 299] between [100, 199] and a tail starting at 300 yields one tail starting at
// 100, and so no marker. The result describes the merged segment, not just the range passed in.
FreeSegments::Allocation FreeSegments::release(int64_t first, int64_t last) {
  auto it = std::lower_bound(_segments.begin(), _segments.end(), Segment{first, last});
  it = _segments.insert(it, Segment{first, last});
  if (it + 1 != _segments.end() && (it + 1)->first <= it->second + 1) {
    it->second = std::max(it->second, (it + 1)->second);
    _segments.erase(it + 1);
  }
  if (it != _segments.begin() && (it - 1)->second + 1 >= it->first) {
    (it - 1)->second = std::max(it->second, (it - 1)->second);
    it = _segments.erase(it) - 1;
  }
  Allocation a{it->first};
  if (it + 1 != _segments.end()) {  // a gap inside the file describes itself
    a.markerAt = it->first;
    a.markerValue = -int32_t(it->second - it->first + 1);
  }
  return a;
}

// Each segment takes ten bytes. Zero padding lets the list fill a record reserved at a larger
// size, and read() never reaches it because it stops at the tail segment.
std::vector<uint8_t> FreeSegments::payload(size_t minimumSize) const {
  Writer w;
  for (const Segment& s : _segments) {
    w.i16(1);
    w.i32(int32_t(s.first));
    w.i32(int32_t(s.second));
  }
  while (w.size() < minimumSize) w.u8(0);
  return w.take();
}

FreeSegments FreeSegments::read(const std::vector<uint8_t>& payload, int64_t fileEnd) {
  Reader r(payload.data(), payload.size(), "free-segments record");
  std::vector<Segment> segments;
  for (;;) {
    const int16_t version = r.i16();
    Segment s;
    if (version > 1000) {
      s.first = r.i64();
      s.second = r.i64();
    } else {
      s.first = r.i32();
      s.second = r.i32();
    }
    // allocate() and release() depend on sorted, non-overlapping segments, so anything else is
    // refused here.
    if (s.first < kBegin || s.second < s.first || (!segments.empty() && s.first <= segments.back().second))
      r.fail("malformed free segment [" + std::to_string(s.first) + ", " + std::to_string(s.second) + "]");
    segments.push_back(s);
    // The record holds no count; the segment reaching beyond the file's end closes the list.
    if (s.second > fileEnd) break;
  }
  // New records are appended at the start of the tail, so it has to coincide with the end of the
  // file.
  if (segments.back().first != fileEnd)
    r.fail("last free segment does not start at the end of the file (" + std::to_string(fileEnd) + ")");
  return FreeSegments(std::move(segments));
}

}  // namespace ROOTIO
