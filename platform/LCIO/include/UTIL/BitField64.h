#ifndef UTIL_BITFIELD64_H
#define UTIL_BITFIELD64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UTIL {

using long64 = std::int64_t;
using ulong64 = std::uint64_t;

/// One field of a bit-field description.
///
/// Thread safety: a plain value; those of a parsed layout never change and
/// may be read from several threads at once.
struct BitFieldDescription {
  std::string name;
  unsigned offset = 0;
  unsigned width = 0;
  bool isSigned = false;
  ulong64 mask = 0;  // the field's bits in place
  long64 minValue = 0;
  long64 maxValue = 0;
};

/// A parsed description: its fields in the order they were named.
///
/// Thread safety: as BitFieldDescription.
struct BitFieldLayout {
  std::vector<BitFieldDescription> fields;
  const BitFieldDescription* find(const std::string& name) const;
};

class BitField64;

/// A field of one BitField64: reads and writes those bits of the word.
///
/// Thread safety: refers to the word of its decoder and follows the
/// decoder's rules; reading is safe while nobody writes that word.
class BitFieldValue {
public:
  BitFieldValue(ulong64& word, const BitFieldDescription& desc) : _word(&word), _desc(&desc) {}
  /// The field's value; signed fields come back sign-extended.
  long64 value() const;
  operator long64() const { return value(); }
  /// Stores `v`; throws std::out_of_range, naming the field and the value, when it does not fit.
  BitFieldValue& operator=(long64 v);
  const std::string& name() const { return _desc->name; }
  unsigned offset() const { return _desc->offset; }
  unsigned width() const { return _desc->width; }
  bool isSigned() const { return _desc->isSigned; }
  ulong64 mask() const { return _desc->mask; }

private:
  ulong64* _word;
  const BitFieldDescription* _desc;
};

/// A 64-bit cell identifier cut into named fields.
///
/// The description is a comma-separated list of "name:width" or
/// "name:offset:width"; a negative width marks a signed field, fields without
/// an offset follow the previous one. Fields may not overlap or pass bit 63,
/// names must be unique. A malformed description throws std::invalid_argument
/// with the offending part. Each distinct description is parsed once per
/// process and shared by every decoder made from it, so making a decoder
/// per hit costs a look-up, not a parse.
///
/// Thread safety: decoders may be made on several threads at once (the
/// parsed layouts are shared under a lock and never change); a decoder is
/// a plain value: concurrent reads are safe, a change needs the only access.
class BitField64 {
public:
  explicit BitField64(const std::string& description);

  /// The field at `index` (position in the description); a bad index throws std::out_of_range.
  BitFieldValue operator[](std::size_t index);
  long64 operator[](std::size_t index) const;
  /// The field called `name`; an unknown name throws std::out_of_range.
  BitFieldValue operator[](const std::string& name);
  long64 operator[](const std::string& name) const;
  /// Index of the field called `name`; throws std::out_of_range when there is none.
  std::size_t index(const std::string& name) const;

  std::size_t size() const;
  long64 getValue() const { return static_cast<long64>(_value); }
  void setValue(long64 value) { _value = static_cast<ulong64>(value); }
  void setValue(unsigned lowWord, unsigned highWord) { _value = (static_cast<ulong64>(highWord) << 32) | lowWord; }
  void reset() { _value = 0; }
  unsigned lowWord() const { return static_cast<unsigned>(_value & 0xffffffffULL); }
  unsigned highWord() const { return static_cast<unsigned>(_value >> 32); }
  /// "name:value,name:value,..." for every field.
  std::string valueString() const;
  /// The description in the "name:offset:width" form (width negative when signed).
  std::string fieldDescription() const;

private:
  const BitFieldDescription& field(std::size_t index) const;

  const BitFieldLayout* _layout;  // shared, lives as long as the process
  ulong64 _value = 0;
};

}  // namespace UTIL

#endif
