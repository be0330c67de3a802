#ifndef ROOTIO_COMPRESSION_H
#define ROOTIO_COMPRESSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ROOTIO {

/// Compresses `data` into ROOT's "ZL" blocks (zlib, at most 0xFFFFFF input
/// bytes per block) at the level of the compression setting
/// (100 * algorithm + level; every algorithm is written as zlib here).
/// Returns an empty vector when the setting asks for no compression or the
/// result would not be smaller: the caller then stores the bytes raw.
std::vector<uint8_t> compress(const uint8_t* data, size_t size, int setting);

/// Expands the blocks of a stored payload to exactly `objlen` bytes. Throws
/// FormatError for anything but well-formed zlib blocks of the right sizes.
std::vector<uint8_t> decompress(const uint8_t* stored, size_t storedSize, size_t objlen, const char* what);

/// The level part of a compression setting (0 = none).
inline int compressionLevel(int setting) { return setting < 0 ? 0 : setting % 100; }

}  // namespace ROOTIO

#endif
