/*
 * Turns a textual field description into masks, offsets and value ranges, then uses them to read
 * and write fields of one 64-bit word. A decoder's constructor asks layoutFor for a layout, which
 * parse builds only when the process-wide cache lacks that description. Indexing a decoder pairs
 * its word with one field description; the resulting BitFieldValue does the masking, shifting and
 * range check. Access by name first resolves to an index, so both forms share the same bounds
 * check and bit handling.
 */
#include "UTIL/BitField64.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace UTIL {

namespace {

// Keeps empty pieces, so a doubled or trailing comma yields an empty part that parse rejects
// instead of skipping.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\n");
  return s.substr(b, e - b + 1);
}

[[noreturn]] void malformed(const std::string& description, const std::string& part, const std::string& why) {
  throw std::invalid_argument("BitField64: malformed description \"" + description + "\" at \"" + part + "\": " + why);
}

long parseInt(const std::string& description, const std::string& part, const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) malformed(description, part, "missing number");
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so anything left over, as in "5x", makes
  // the text invalid.
  if (*end != '\0') malformed(description, part, "\"" + t + "\" is not an integer");
  return v;
}

// Builds the layout field by field and throws at the first bad part, so a caller never receives a
// partial layout.
std::unique_ptr<BitFieldLayout> parse(const std::string& description) {
  auto layout = std::make_unique<BitFieldLayout>();
  unsigned nextOffset = 0;
  ulong64 used = 0;
  for (const std::string& rawPart : split(description, ',')) {
    const std::string part = trim(rawPart);
    const std::vector<std::string> tokens = split(part, ':');
    if (tokens.size() != 2 && tokens.size() != 3)
      malformed(description, part, "expected name:width or name:offset:width");
    BitFieldDescription f;
    f.name = trim(tokens[0]);
    if (f.name.empty()) malformed(description, part, "empty field name");
    if (layout->find(f.name)) malformed(description, part, "field \"" + f.name + "\" named twice");
    // Without an explicit offset the field starts where the previously named one ended: in
    // "a:10:4,b:2", b starts at bit 14.
    long offset = nextOffset;
    if (tokens.size() == 3) offset = parseInt(description, part, tokens[1]);
    // The width is the last token in both the two-part and the three-part form.
    const long signedWidth = parseInt(description, part, tokens.back());
    const long width = signedWidth < 0 ? -signedWidth : signedWidth;
    if (width == 0 || width > 64) malformed(description, part, "width must be 1 to 64");
    if (offset < 0 || offset + width > 64) malformed(description, part, "field does not fit in 64 bits");
    f.offset = static_cast<unsigned>(offset);
    f.width = static_cast<unsigned>(width);
    f.isSigned = signedWidth < 0;
    // A shift by 64 is undefined in C++, so the full-width mask is a separate case. For width 2 at
    // offset 5 the mask is 3 << 5 = 0x60.
    f.mask = (width == 64 ? ~0ULL : ((1ULL << width) - 1)) << f.offset;
    if (used & f.mask) malformed(description, part, "field overlaps an earlier field");
    used |= f.mask;
    // Signed ranges are two's complement: width 2 holds -2 to 1. The 64-bit limits are spelled out
    // because the shifts would overflow.
    if (f.isSigned) {
      f.minValue = width == 64 ? INT64_MIN : -(1LL << (width - 1));
      f.maxValue = width == 64 ? INT64_MAX : (1LL << (width - 1)) - 1;
    } else {
      f.minValue = 0;
      // Values travel as long64, so the upper limit of an unsigned field stops at INT64_MAX even
      // at width 64.
      f.maxValue = width >= 63 ? INT64_MAX : static_cast<long64>((1ULL << width) - 1);
    }
    nextOffset = f.offset + f.width;
    layout->fields.push_back(f);
  }
  return layout;
}

/// Every description parsed so far; layouts live until the process ends.
const BitFieldLayout* layoutFor(const std::string& description) {
  // One-entry memo first: a process decodes with one or two descriptions.
  thread_local const std::string* lastKey = nullptr;
  thread_local const BitFieldLayout* lastLayout = nullptr;
  // Compares the text, not the address, and returns without taking the lock when this thread
  // repeats its last description.
  if (lastKey && *lastKey == description) return lastLayout;

  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<BitFieldLayout>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(description);
  // parse runs before the insertion, so a malformed description leaves neither a cache entry nor a
  // changed memo, and the next attempt throws again.
  if (it == cache.end()) it = cache.emplace(description, parse(description)).first;
  // Pointers to unordered_map elements survive rehashing and no entry is erased here, so the memo
  // stays valid while other threads add layouts. Erasing entries would break both the memo and
  // existing decoders.
  lastKey = &it->first;
  lastLayout = it->second.get();
  return lastLayout;
}

}  // namespace

const BitFieldDescription* BitFieldLayout::find(const std::string& name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

long64 BitFieldValue::value() const {
  const ulong64 raw = (*_word & _desc->mask) >> _desc->offset;
  if (!_desc->isSigned || _desc->width == 64) return static_cast<long64>(raw);
  const ulong64 signBit = 1ULL << (_desc->width - 1);
  // Sign extension without a branch: for width 2, raw 3 gives (3 ^ 2) - 2 = -1, while raw 1 gives
  // (1 ^ 2) - 2 = 1.
  return static_cast<long64>((raw ^ signBit) - signBit);
}

// The range is checked before the word is touched, so a rejected value leaves it unchanged. The
// final mask cuts off the upper ones of a negative number: -1 in a 2-bit field at offset 5 sets
// just 0x60, and the neighbouring fields keep their bits.
BitFieldValue& BitFieldValue::operator=(long64 v) {
  if (v < _desc->minValue || v > _desc->maxValue) {
    std::ostringstream msg;
    msg << "BitField64: value " << v << " does not fit field \"" << _desc->name << "\" (" << _desc->minValue << " to "
        << _desc->maxValue << ")";
    throw std::out_of_range(msg.str());
  }
  *_word = (*_word & ~_desc->mask) | ((static_cast<ulong64>(v) << _desc->offset) & _desc->mask);
  return *this;
}

BitField64::BitField64(const std::string& description) : _layout(layoutFor(description)) {}

const BitFieldDescription& BitField64::field(std::size_t index) const {
  if (index >= _layout->fields.size()) {
    std::ostringstream msg;
    msg << "BitField64: no field at index " << index << " (there are " << _layout->fields.size() << ")";
    throw std::out_of_range(msg.str());
  }
  return _layout->fields[index];
}

// The returned object points at this decoder's word, so it must not outlive the decoder.
BitFieldValue BitField64::operator[](std::size_t index) { return BitFieldValue(_value, field(index)); }

long64 BitField64::operator[](std::size_t index) const {
  // BitFieldValue needs a writable word, so the const form reads through a local copy and returns
  // a plain number.
  ulong64 copy = _value;
  return BitFieldValue(copy, field(index)).value();
}

// Linear search comparing strings; code that reads the same field many times can look up the index
// once and use that.
std::size_t BitField64::index(const std::string& name) const {
  for (std::size_t i = 0; i < _layout->fields.size(); ++i)
    if (_layout->fields[i].name == name) return i;
  throw std::out_of_range("BitField64: no field called \"" + name + "\"");
}

BitFieldValue BitField64::operator[](const std::string& name) { return (*this)[index(name)]; }

long64 BitField64::operator[](const std::string& name) const { return (*this)[index(name)]; }

std::size_t BitField64::size() const { return _layout->fields.size(); }

std::string BitField64::valueString() const {
  std::ostringstream os;
  for (std::size_t i = 0; i < size(); ++i) {
    if (i) os << ',';
    os << _layout->fields[i].name << ':' << (*this)[i];
  }
  return os.str();
}

// Offsets are written out even where the description left them implicit, so parsing the result
// gives the same fields at the same places.
std::string BitField64::fieldDescription() const {
  std::ostringstream os;
  for (std::size_t i = 0; i < size(); ++i) {
    const auto& f = _layout->fields[i];
    if (i) os << ',';
    // The width is cast to int before negation, since negating an unsigned value would wrap to a
    // large positive number.
    os << f.name << ':' << f.offset << ':' << (f.isSigned ? -static_cast<int>(f.width) : static_cast<int>(f.width));
  }
  return os.str();
}

}  // namespace UTIL
