#ifndef UTIL_BITSET32_H
#define UTIL_BITSET32_H

#include <bitset>

namespace UTIL {

/// The 32 bits of a type word, tested by position: BitSet32(hit->getType())[bit].
///
/// Thread safety: a plain value; concurrent reads are safe, a change needs the only access.
class BitSet32 : public std::bitset<32> {
public:
  BitSet32() = default;
  explicit BitSet32(int word) : std::bitset<32>(static_cast<unsigned long>(static_cast<unsigned int>(word))) {}
};

}  // namespace UTIL

#endif
