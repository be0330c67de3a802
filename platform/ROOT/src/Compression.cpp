#include "ROOTIO/Compression.h"

#include <algorithm>
#include <string>

#include <zlib.h>

#include "ROOTIO/Buffer.h"

namespace ROOTIO {

namespace {
constexpr size_t kBlockHeader = 9;
constexpr size_t kMaxBlock = 0xFFFFFF;

void putSize(uint8_t* p, size_t n) {
  p[0] = uint8_t(n);
  p[1] = uint8_t(n >> 8);
  p[2] = uint8_t(n >> 16);
}

size_t getSize(const uint8_t* p) { return size_t(p[0]) | (size_t(p[1]) << 8) | (size_t(p[2]) << 16); }

// A deflate state kept by each thread and reset for every block, so that a
// block gives the bytes of zlib's compress2 (deflateReset is deflateEnd
// followed by deflateInit, without freeing and allocating the state of about
// 270 kB each time: the allocator would give that memory back to the system
// and take it again, which stalls every thread of the process).
class Deflater {
public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { end(); }

  /// Compresses all of `in` into `out` (room for `outSize` bytes); the size written, or 0 on failure.
  size_t deflateBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, int level) {
    if (_level != level) {
      end();
      _stream = z_stream{};
      if (deflateInit(&_stream, level) != Z_OK) return 0;
      _level = level;
    } else if (deflateReset(&_stream) != Z_OK) {
      return 0;
    }
    _stream.next_in = const_cast<Bytef*>(in);
    _stream.avail_in = uInt(inSize);
    _stream.next_out = out;
    _stream.avail_out = uInt(outSize);
    return deflate(&_stream, Z_FINISH) == Z_STREAM_END ? size_t(_stream.total_out) : 0;
  }

private:
  void end() {
    if (_level >= 0) deflateEnd(&_stream);
    _level = -1;
  }

  z_stream _stream{};
  int _level = -1;  ///< the level of the state, -1: none
};

}  // namespace

std::vector<uint8_t> compress(const uint8_t* data, size_t size, int setting) {
  const int level = compressionLevel(setting);
  if (level <= 0 || size == 0) return {};
  std::vector<uint8_t> out;
  for (size_t done = 0; done < size;) {
    const size_t chunk = std::min(kMaxBlock, size - done);
    thread_local Deflater deflater;
    const size_t bound = compressBound(uLong(chunk));
    const size_t at = out.size();
    out.resize(at + kBlockHeader + bound);
    const size_t packed =
        deflater.deflateBlock(data + done, chunk, out.data() + at + kBlockHeader, bound, std::min(level, 9));
    if (packed == 0 || packed > kMaxBlock) return {};
    uint8_t* h = out.data() + at;
    h[0] = 'Z';
    h[1] = 'L';
    h[2] = Z_DEFLATED;
    putSize(h + 3, packed);
    putSize(h + 6, chunk);
    out.resize(at + kBlockHeader + packed);
    done += chunk;
  }
  if (out.size() >= size) return {};
  return out;
}

std::vector<uint8_t> decompress(const uint8_t* stored, size_t storedSize, size_t objlen, const char* what) {
  // zlib cannot expand data by more than about 1032 times: a larger claim is damage.
  if (objlen / 1100 > storedSize)
    throw FormatError(std::string(what) + ": claims " + std::to_string(objlen) + " bytes from " +
                      std::to_string(storedSize) + " compressed ones");
  std::vector<uint8_t> out(objlen);
  size_t in = 0, done = 0;
  while (done < objlen) {
    if (storedSize - in < kBlockHeader)
      throw FormatError(std::string(what) + ": compressed data end before the record's " + std::to_string(objlen) +
                        " bytes are complete");
    const uint8_t* h = stored + in;
    const size_t packed = getSize(h + 3), unpacked = getSize(h + 6);
    if (h[0] != 'Z' || h[1] != 'L' || h[2] != Z_DEFLATED) {
      std::string tag{char(h[0]), char(h[1])};
      throw FormatError(std::string(what) + ": unsupported compression block '" + tag +
                        "' (only zlib \"ZL\" blocks are read)");
    }
    if (packed > storedSize - in - kBlockHeader || unpacked > objlen - done || unpacked == 0)
      throw FormatError(std::string(what) + ": compression block sizes do not fit the record");
    uLongf produced = uLongf(unpacked);
    const int rc = uncompress(out.data() + done, &produced, h + kBlockHeader, uLong(packed));
    if (rc != Z_OK || produced != unpacked)
      throw FormatError(std::string(what) + ": corrupted zlib data (zlib code " + std::to_string(rc) + ")");
    in += kBlockHeader + packed;
    done += unpacked;
  }
  return out;
}

}  // namespace ROOTIO
