#ifndef ORVEX_POINTERMAP_H
#define ORVEX_POINTERMAP_H

// Pointers mapped to small values in one flat table, for membership tests
// such as those of the choice of tracks (which hits the chosen tracks hold,
// which track holds each), where a node per entry costs more than the test.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Orvex {

/// Non-null pointers mapped to values of type Value: open addressing with
/// linear probing in a table of a power-of-two size that stays at most half
/// full (it doubles when it would not). Entries are never removed. The
/// pointers are only compared, never followed.
///
/// Thread safety: a plain value; concurrent reads are safe, a change needs
/// the only access.
template <typename Value>
class PointerMap {
public:
  /// An empty map with room for `expected` entries before it grows.
  explicit PointerMap(std::size_t expected = 0) { allocate(expected); }

  /// Maps `key` to `value`, replacing the value it had. Throws
  /// std::invalid_argument for a null key.
  void set(const void* key, const Value& value) { _values[slotFor(key)] = value; }

  /// Adds `key` with a default value when it is not there; true when it was added.
  bool insert(const void* key) {
    const std::size_t before = _size;
    slotFor(key);
    return _size > before;
  }

  /// The value of `key`, or null when it is not there.
  const Value* find(const void* key) const {
    if (key == nullptr) return nullptr;
    for (std::size_t slot = home(key);; slot = (slot + 1) & _mask) {
      if (_keys[slot] == key) return &_values[slot];
      if (_keys[slot] == nullptr) return nullptr;
    }
  }

  bool contains(const void* key) const { return find(key) != nullptr; }
  std::size_t size() const { return _size; }

private:
  void allocate(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected + 2) capacity *= 2;
    _keys.assign(capacity, nullptr);
    _values.assign(capacity, Value());
    _mask = capacity - 1;
    _shift = 64;
    for (std::size_t c = capacity; c > 1; c /= 2) --_shift;
    _size = 0;
  }

  // Fibonacci hashing of the address: the top bits of its product with 2^64 / golden ratio.
  std::size_t home(const void* key) const {
    return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> _shift);
  }

  // The slot of `key`, which is added (with a default value) when missing.
  std::size_t slotFor(const void* key) {
    if (key == nullptr) throw std::invalid_argument("PointerMap: a null pointer cannot be a key");
    if (2 * (_size + 1) > _keys.size()) grow();
    std::size_t slot = home(key);
    while (_keys[slot] != nullptr && _keys[slot] != key) slot = (slot + 1) & _mask;
    if (_keys[slot] == nullptr) {
      _keys[slot] = key;
      ++_size;
    }
    return slot;
  }

  void grow() {
    std::vector<const void*> keys;
    std::vector<Value> values;
    keys.swap(_keys);
    values.swap(_values);
    allocate(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != nullptr) _values[slotFor(keys[i])] = values[i];
  }

  std::vector<const void*> _keys;  // null: an empty slot
  std::vector<Value> _values;
  std::size_t _mask = 0;
  unsigned _shift = 64;
  std::size_t _size = 0;
};

/// A set of non-null pointers (the values unused).
using PointerSet = PointerMap<std::uint8_t>;

}  // namespace Orvex

#endif
