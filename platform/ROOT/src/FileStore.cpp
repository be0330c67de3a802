/*
 * Keeps trees and baskets as keyed records in a ROOT file, reached through one file descriptor.
 * Opening either loads and checks the existing directory, keys list, StreamerInfo and free
 * segments, or creates a new file and commits it at once. Writing a record takes space from _free
 * and puts the bytes there, but a new tree is listed only in memory until commit() writes the
 * lists and then the header and directory that point to them. close() commits what is still
 * pending, whereas the destructor just closes the descriptor.
 */
#include "ROOTIO/FileStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ROOTIO/Compression.h"

namespace ROOTIO {

namespace {

constexpr int64_t kDirectorySeek = kBegin;
// The basket fields that follow the ordinary key: a 2-byte version, four 4-byte integers and a
// 1-byte flag, 2 + 16 + 1 = 19.
constexpr size_t kBasketHeader = 19;
constexpr int16_t kBasketVersion = 3;
constexpr size_t kMinimumCompressed = 256;  // smaller object records are stored raw, as ROOT does

// Reads errno, so it has to be called before another system call can replace the value.
std::string systemError(const std::string& action, const std::string& fileName) {
  return action + " " + fileName + " failed: " + std::strerror(errno);
}

}  // namespace

FileStore::FileStore(const std::string& fileName, Mode mode, const std::string& title, int compression)
    : _fileName(fileName), _mode(mode), _compression(compression) {
  // The destructor does not run for a constructor that throws: close here.
  try {
    open(title);
  } catch (...) {
    abandon();
    throw;
  }
}

// Read and Update load a file that exists. Update of a missing file leaves the switch and creates
// one, as Create does, and Recreate empties whatever is there.
void FileStore::open(const std::string& title) {
  const std::string& fileName = _fileName;
  const Mode mode = _mode;
  struct stat st {};
  const bool exists = ::stat(fileName.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw IOFailure("cannot open " + fileName + ": it is a directory");
  switch (mode) {
    case Mode::Read:
      if (!exists) throw IOFailure("file " + fileName + " does not exist");
      _fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
      if (_fd < 0) throw IOFailure(systemError("opening", fileName));
      load();
      return;
    case Mode::Create:
      if (exists) throw IOFailure("file " + fileName + " already exists");
      break;
    case Mode::Update:
      if (exists) {
        _fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
        if (_fd < 0) throw IOFailure(systemError("opening for update", fileName));
        load();
        return;
      }
      break;
    case Mode::Recreate:
      break;
  }
  _fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (_fd < 0) throw IOFailure(systemError("creating", fileName));
  // Remembered for the whole session: writeHeader() then writes the full header, and
  // writeStreamerInfo() rebuilds its list instead of extending one.
  _created = true;
  create(title);
  commit();  // a new file is a complete ROOT file from the start
}

FileStore::~FileStore() { abandon(); }

// Closes without writing anything, so uncommitted changes are lost. Resetting _fd makes a second
// call, or a later close(), do nothing.
void FileStore::abandon() {
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

// ---- low-level access ----

void FileStore::prefetch(int64_t first, int64_t last) {
  // Emptied before readAt() runs, so that the new range comes from the file and not from the old
  // window. A range that is empty or outside the file leaves no window, which is how writeAt()
  // discards it.
  _window.clear();
  _windowStart = first;
  if (first < 0 || last <= first || last > _header.end) return;
  _window = readAt(first, size_t(last - first), "records");
}

// Checks the range against _header.end, then serves it from the prefetched window or reads it from
// the file. The result is a copy of exactly n bytes; anything less throws.
std::vector<uint8_t> FileStore::readAt(int64_t seek, size_t n, const char* what) {
  if (seek < 0 || seek + int64_t(n) > _header.end || seek + int64_t(n) < seek)
    throw FormatError(_fileName + ": " + what + " at " + std::to_string(seek) + " (" + std::to_string(n) +
                      " bytes) lies outside the file's " + std::to_string(_header.end) + " bytes");
  // The whole request must lie in the window. With 500 bytes held from 1000 on, 100 bytes at 1400
  // are copied from memory, but 101 bytes there are read from the file.
  if (seek >= _windowStart && seek + int64_t(n) <= _windowStart + int64_t(_window.size())) {
    const auto from = _window.begin() + long(seek - _windowStart);
    return std::vector<uint8_t>(from, from + long(n));
  }
  std::vector<uint8_t> bytes(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(_fd, bytes.data() + done, n - done, off_t(seek + int64_t(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw IOFailure(systemError("reading", _fileName));
    }
    // pread returns 0 at the end of the file: the file is shorter than _header.end says.
    if (got == 0) throw FormatError(_fileName + ": file ends inside the " + what + " at " + std::to_string(seek));
    done += size_t(got);
  }
  return bytes;
}

void FileStore::writeAt(int64_t seek, const std::vector<uint8_t>& bytes) {
  if (!writable()) throw IOFailure(_fileName + " is not open for writing");
  prefetch(0, 0);  // what was read ahead may be written over now
  // pwrite may store only part of the bytes, so the loop goes on from where it stopped.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(_fd, bytes.data() + done, bytes.size() - done, off_t(seek + int64_t(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IOFailure(systemError("writing", _fileName));
    }
    if (put == 0) throw IOFailure("writing " + _fileName + " failed: no bytes written");
    done += size_t(put);
  }
  // Raised at once so that readAt() accepts the new record before the next commit. It only grows
  // here; writeHeader() sets it to the end known to _free.
  _header.end = std::max(_header.end, seek + int64_t(bytes.size()));
}

// A negative markerAt means that there is no marker to write.
void FileStore::writeMarker(const FreeSegments::Allocation& a) {
  if (a.markerAt < 0) return;
  Writer w;
  w.i32(a.markerValue);
  writeAt(a.markerAt, w.data());
}

int64_t FileStore::allocate(int64_t n) {
  const FreeSegments::Allocation a = _free.allocate(n);
  writeMarker(a);
  return a.seek;
}

// With copy-on-write the space is only queued, because the lists last committed still refer to the
// record and it must not be reused before the next commit. Otherwise it is free at once. Segments
// include their last byte: 200 bytes at 1000 become [1000, 1199].
void FileStore::release(int64_t seek, int64_t nbytes) {
  if (nbytes <= 0) return;
  if (copyOnWrite())
    _released.emplace_back(seek, nbytes);
  else
    writeMarker(_free.release(seek, seek + nbytes - 1));
}

// Goes to _free directly, since release() would queue the same ranges again. commit() calls it
// once the new directory is written and no longer refers to these records.
void FileStore::applyReleases() {
  std::vector<std::pair<int64_t, int64_t>> released;
  released.swap(_released);
  for (const auto& r : released) writeMarker(_free.release(r.first, r.first + r.second - 1));
}

Key FileStore::recordKey(const std::string& className, const std::string& name, const std::string& title) const {
  Key k;
  k.className = className;
  k.name = name;
  k.title = title;
  k.datime = datimeNow();
  k.seekPdir = kDirectorySeek;
  // Computed last because it depends on the strings above. A caller that changes the version
  // afterwards has to compute it again, as writeBasket() and writeStreamerInfo() do.
  k.keylen = k.headerLength();
  return k;
}

// Fills in the sizes and position on its own copy of the key, so the caller has to keep the
// returned one. keylen must be final on entry, because callers have already used it to build the
// payload.
Key FileStore::writeRecord(Key key, const std::vector<uint8_t>& payload, bool compressible) {
  std::vector<uint8_t> stored;
  if (compressible && payload.size() > kMinimumCompressed)
    stored = compress(payload.data(), payload.size(), _compression);
  // Nothing in stored means that the payload was not to be compressed, had at most 256 bytes, or
  // did not get smaller; it is then written raw.
  const std::vector<uint8_t>& body = stored.empty() ? payload : stored;
  key.objlen = int32_t(payload.size());
  key.nbytes = int32_t(key.keylen + body.size());
  key.seekKey = allocate(key.nbytes);
  Writer w;
  key.write(w);
  w.bytes(body);
  writeAt(key.seekKey, w.data());
  _modified = true;
  return key;
}

// ---- creating and loading ----

void FileStore::create(const std::string& title) {
  _header.compress = _compression;
  makeUuid(_header.uuid);
  std::memcpy(_directory.uuid, _header.uuid, sizeof _header.uuid);
  _directoryName = _fileName;
  _directoryTitle = title;
  _directoryKey = recordKey("TFile", _directoryName, _directoryTitle);
  _directoryKey.seekKey = kDirectorySeek;
  _directoryKey.seekPdir = 0;
  _directoryKey.cycle = 1;
  Writer names;
  names.tstring(_directoryName);
  names.tstring(_directoryTitle);
  // Key, name and title together: the distance from the start of the directory record to its
  // DirectoryPart. commit() uses it to find the place it rewrites.
  _header.nbytesName = int32_t(_directoryKey.keylen + names.size());
  _directory.datimeC = _directory.datimeM = _directoryKey.datime;
  _directory.nbytesName = _header.nbytesName;
  _directoryKey.objlen = int32_t(names.size() + DirectoryPart::kSmallSize);
  _directoryKey.nbytes = _directoryKey.keylen + _directoryKey.objlen;
  // Free space begins right behind the directory record, so the first allocation cannot touch it.
  _free = FreeSegments(kDirectorySeek + _directoryKey.nbytes);
  _header.end = _free.end();
  Writer record;
  _directoryKey.write(record);
  record.bytes(names.data());
  record.bytes(_directory.bytes());
  // The positions of the keys list, StreamerInfo and free segments are filled in by the commit()
  // that open() runs next.
  writeAt(0, _header.bytes());
  writeAt(kDirectorySeek, record.data());
  _modified = true;
}

// Each step depends on the one before: the header locates the directory, and the directory locates
// the keys list. Sizes are checked before they are used for reading, and an inconsistency throws
// rather than being repaired.
void FileStore::load() {
  struct stat st {};
  if (::fstat(_fd, &st) != 0) throw IOFailure(systemError("inspecting", _fileName));
  const int64_t size = st.st_size;
  if (size < kBegin) throw FormatError(_fileName + ": not a ROOT file (only " + std::to_string(size) + " bytes)");
  _header.end = size;  // bounds reads until the header is known
  const std::vector<uint8_t> head = readAt(0, size_t(kBegin), "file header");
  _header = FileHeader::read(head.data(), head.size(), _fileName);
  // The file may be longer than its header says, but not shorter. This accepts a file whose new
  // header was written but whose tail was not yet cut off.
  if (_header.end < kBegin || _header.end > size)
    throw FormatError(_fileName + ": file header gives an end of " + std::to_string(_header.end) +
                      " bytes, the file has " + std::to_string(size) + " (truncated?)");
  if (_header.nbytesName < 10 || _header.nbytesName > 10000)
    throw FormatError(_fileName + ": implausible directory name length " + std::to_string(_header.nbytesName));
  if (_header.seekFree <= kBegin || _header.seekInfo <= kBegin || _header.nbytesInfo <= 0)
    throw FormatError(_fileName + ": file was not closed properly (no free-segments or StreamerInfo record)");

  // Top directory.
  {
    const std::vector<uint8_t> bytes =
        readAt(kDirectorySeek, size_t(_header.nbytesName) + DirectoryPart::kSmallSize, "top directory record");
    Reader r(bytes.data(), bytes.size(), _fileName + ": top directory record");
    _directoryKey = Key::read(r);
    if (_directoryKey.className != "TFile" || _directoryKey.seekKey != kDirectorySeek)
      r.fail("not a TFile directory record");
    _directoryName = r.tstring();
    _directoryTitle = r.tstring();
    // The DirectoryPart is read from here and later rewritten at the header's nbytesName, so both
    // have to agree on where it starts.
    if (r.position() != size_t(_header.nbytesName)) r.fail("directory name length disagrees with the header");
    _directory = DirectoryPart::read(r);
    if (_directory.seekKeys <= kBegin || _directory.nbytesKeys <= 0)
      r.fail("file was not closed properly (no keys list)");
  }
  // Keys list.
  {
    const std::vector<uint8_t> bytes = readAt(_directory.seekKeys, size_t(_directory.nbytesKeys), "keys list");
    Reader r(bytes.data(), bytes.size(), _fileName + ": keys list");
    _keysListKey = Key::read(r);
    _keysListKey.seekKey = _directory.seekKeys;
    if (_keysListKey.nbytes != _directory.nbytesKeys) r.fail("keys list size disagrees with the directory");
    const int32_t n = r.i32();
    // Bounds the count by the bytes left, at 26 or more for each key: 2600 remaining bytes allow
    // at most 100 keys.
    if (n < 0 || size_t(n) > r.remaining() / 26) r.fail("impossible number of keys " + std::to_string(n));
    for (int32_t i = 0; i < n; ++i) {
      const size_t start = r.position();
      Key k = Key::read(r);
      if (k.seekKey < kBegin || k.seekKey + k.nbytes > _header.end || k.seekPdir != kDirectorySeek)
        r.fail("key " + k.name + " points outside the file");
      _keys.push_back(k);
      // The original bytes of each entry are kept at the same index as its key, so that
      // writeKeysList() can write untouched entries back unchanged.
      _rawKeys.emplace_back(bytes.begin() + long(start), bytes.begin() + long(r.position()));
    }
    _hasKeysList = true;
  }
  // StreamerInfo.
  {
    // The first 80 bytes, or fewer for a smaller record, are read just for the key; readPayload()
    // below reads the whole record.
    const std::vector<uint8_t> infoHead =
        readAt(_header.seekInfo, std::min<size_t>(size_t(_header.nbytesInfo), 80), "StreamerInfo record");
    Reader r(infoHead.data(), infoHead.size(), _fileName + ": StreamerInfo record");
    _infoKey = Key::read(r);
    if (_infoKey.className != "TList" || _infoKey.nbytes != _header.nbytesInfo)
      r.fail("StreamerInfo record does not match the header");
    _infoKey.seekKey = _header.seekInfo;
    Key ours = recordKey("TList", "StreamerInfo", "Doubly linked list");
    ours.version = _infoKey.version;
    // An update puts a new record under a key made by recordKey(). Class tags in the payload count
    // from the start of the key, so a different key length would make the old ones point to the
    // wrong place.
    if (_mode != Mode::Read && ours.headerLength() != _infoKey.keylen)
      throw UnsupportedLayout(_fileName + ": StreamerInfo record under an unusual key (" +
                              std::to_string(_infoKey.keylen) + " bytes); the file is not updated");
    _infoPayload = readPayload(_infoKey);
    _info = readStreamerInfo(_infoPayload, uint32_t(_infoKey.keylen));
    _hasInfo = true;
  }
  // Free segments (needed only to write).
  if (_mode != Mode::Read) {
    const std::vector<uint8_t> bytes = readAt(_header.seekFree, size_t(_header.nbytesFree), "free-segments record");
    Reader r(bytes.data(), bytes.size(), _fileName + ": free-segments record");
    _freeKey = Key::read(r);
    _freeKey.seekKey = _header.seekFree;
    if (_freeKey.nbytes != _header.nbytesFree || _freeKey.compressed()) r.fail("free-segments record is damaged");
    const std::vector<uint8_t> payload(bytes.begin() + _freeKey.keylen, bytes.end());
    _free = FreeSegments::read(payload, _header.end);
    _hasFreeRecord = true;
    checkFreeSegments();
  }
}

// Writing into a segment that overlaps a live record would destroy it, so such a file is refused.
// Segments include their last byte: a record of 50 bytes at 100 ends at 149, so [150, 200] passes
// and [149, 200] throws.
void FileStore::checkFreeSegments() const {
  std::vector<std::pair<int64_t, int64_t>> records = {{kDirectorySeek, _directoryKey.nbytes},
                                                      {_keysListKey.seekKey, _keysListKey.nbytes},
                                                      {_infoKey.seekKey, _infoKey.nbytes},
                                                      {_freeKey.seekKey, _freeKey.nbytes}};
  for (const Key& k : _keys) records.emplace_back(k.seekKey, k.nbytes);
  for (const FreeSegments::Segment& s : _free.segments())
    for (const auto& r : records)
      if (s.first < r.first + r.second && r.first <= s.second)
        throw FormatError(_fileName + ": free segment [" + std::to_string(s.first) + ", " + std::to_string(s.second) +
                          "] overlaps the record at " + std::to_string(r.first));
}

// ---- objects ----

const Key* FileStore::findKey(const std::string& name, int cycle) const {
  // A positive cycle has to match exactly; with any other value the highest cycle of that name
  // wins. The result is null if there is none, and otherwise points into _keys, so it is valid
  // only until a key is added or removed.
  const Key* best = nullptr;
  for (const Key& k : _keys)
    if (k.name == name && (cycle > 0 ? k.cycle == cycle : (!best || k.cycle > best->cycle))) best = &k;
  return best;
}

std::vector<uint8_t> FileStore::readPayload(const Key& key) {
  const std::vector<uint8_t> bytes = readAt(key.seekKey, size_t(key.nbytes), "record");
  Reader r(bytes.data(), bytes.size(), _fileName + ": record of " + key.name);
  const Key own = Key::read(r);
  // The key is stored twice, in the keys list and in front of the record. Comparing them catches a
  // list entry that leads to some other record.
  if (own.nbytes != key.nbytes || own.objlen != key.objlen || own.keylen != key.keylen || own.seekKey != key.seekKey ||
      own.className != key.className || own.name != key.name)
    r.fail("record header differs from its entry in the keys list");
  const uint8_t* stored = bytes.data() + own.keylen;
  const size_t storedSize = bytes.size() - size_t(own.keylen);
  if (!own.compressed()) return std::vector<uint8_t>(stored, stored + own.objlen);
  return decompress(stored, storedSize, size_t(own.objlen), (_fileName + ": record of " + key.name).c_str());
}

// Tells the key length a basket will get before it is written. The version and strings must match
// those in writeBasket(), or the two lengths could differ.
int32_t FileStore::basketKeyLength(const std::string& branch, const std::string& tree) {
  Key k;
  k.version = 1004;
  k.className = "TBasket";
  k.name = branch;
  k.title = tree;
  return k.headerLength() + int32_t(kBasketHeader);
}

FileStore::BasketData FileStore::readBasket(int64_t seek, int32_t nbytes, const std::string& branch) {
  const std::string what = _fileName + ": basket of branch " + branch;
  if (nbytes <= 0) throw FormatError(what + " has no size");
  const std::vector<uint8_t> bytes = readAt(seek, size_t(nbytes), "basket");
  Reader r(bytes.data(), bytes.size(), what);
  const Key k = Key::read(r);
  // The position and size come from the caller, so the record has to confirm them before its
  // fields are used.
  if (k.className != "TBasket" || k.nbytes != nbytes || k.seekKey != seek || size_t(k.keylen) > bytes.size())
    r.fail("basket header does not match the branch's basket table");
  const int16_t version = r.i16();
  (void)version;
  r.i32();  // buffer size
  BasketData b;
  b.nevBufSize = r.i32();
  b.nevBuf = r.i32();
  // Counted from the start of the key, not of the data: with a keylen of 80, a last of 1080 means
  // 1000 bytes of entries.
  const int32_t last = r.i32();
  r.i8();  // flag
  if (r.position() != size_t(k.keylen)) r.fail("basket key length is wrong");
  const uint8_t* stored = bytes.data() + k.keylen;
  const size_t storedSize = bytes.size() - size_t(k.keylen);
  b.data = k.compressed() ? decompress(stored, storedSize, size_t(k.objlen), what.c_str())
                          : std::vector<uint8_t>(stored, stored + k.objlen);
  // The entries must fit in front of last. In 1000 bytes, 250 entries of 4 bytes just fit. The
  // product is formed in 64 bits so that it cannot overflow.
  if (b.nevBuf < 0 || b.nevBufSize < 0 || last < k.keylen || size_t(last - k.keylen) > b.data.size() ||
      int64_t(b.nevBuf) * b.nevBufSize > int64_t(last - k.keylen))
    r.fail("basket entry counts do not fit its data");
  // Cuts off whatever the buffer holds behind the last entry.
  b.data.resize(size_t(last - k.keylen));
  return b;
}

// Writes data, or packed in its place if that is not empty; packed must be the compressed form of
// the same data, because objlen and fLast are taken from data. The basket gets no entry in _keys,
// so the caller has to keep the returned position and size to find it again with readBasket().
FileStore::WrittenBasket FileStore::writeBasket(const std::string& branch, const std::string& tree, int32_t bufferSize,
                                                int32_t nevBufSize, int32_t nevBuf, const std::vector<uint8_t>& data,
                                                const std::vector<uint8_t>& packed) {
  Key k = recordKey("TBasket", branch, tree);
  k.version = 1004;
  k.cycle = 0;
  k.keylen = int16_t(k.headerLength() + kBasketHeader);
  const std::vector<uint8_t>& body = packed.empty() ? data : packed;
  k.objlen = int32_t(data.size());
  k.nbytes = int32_t(k.keylen + body.size());
  k.seekKey = allocate(k.nbytes);
  Writer w;
  k.write(w);
  w.i16(kBasketVersion);
  w.i32(bufferSize);
  w.i32(nevBufSize);
  w.i32(nevBuf);
  w.i32(int32_t(k.keylen + data.size()));  // fLast
  w.i8(0);
  w.bytes(body);
  writeAt(k.seekKey, w.data());
  _modified = true;
  return {k.seekKey, k.nbytes, k.keylen, k.objlen};
}

// The key must point into _keys, as it gives the index to erase. Both lists lose the same index to
// stay in step, and pointers from findKey() are invalid afterwards.
void FileStore::removeKey(const Key* key) {
  release(key->seekKey, key->nbytes);
  const size_t i = size_t(key - _keys.data());
  _keys.erase(_keys.begin() + long(i));
  _rawKeys.erase(_rawKeys.begin() + long(i));
}

// Replaced copies are removed first, then the tree is serialized, written and entered in _keys.
// The file's own keys list does not change before commit().
FileStore::WrittenTree FileStore::writeTree(const TreeRecord& tree, const std::string& name, bool overwrite,
                                            int replaceCycle, bool compressed) {
  long ownIndex = -1;  // a replaced copy of the same tree keeps its place in the list
  if (replaceCycle > 0) {
    const Key* own = findKey(name, replaceCycle);
    if (own) {
      ownIndex = long(own - _keys.data());
      removeKey(own);
    }
  }
  if (overwrite) {
    const Key* old = findKey(name);
    if (old) {
      // Removing an entry further up shifts the remembered place: with the tree's own copy at 3
      // and the old one at 1, the place becomes 2.
      if (old - _keys.data() < ownIndex) --ownIndex;
      removeKey(old);
    }
  }
  Key k = recordKey("TTree", name, tree.title);
  const Key* newest = findKey(name);
  // Counts on from the cycles still listed after the removals: with 1 and 2 left the new one is 3,
  // with none left it is 1.
  k.cycle = int16_t(newest ? newest->cycle + 1 : 1);
  k = writeRecord(k, tree.serialize(uint32_t(k.keylen)), compressed);
  // A new cycle goes in front of the older cycles of its name; a new name at the end.
  auto at = std::find_if(_keys.begin(), _keys.end(), [&](const Key& o) { return o.name == name; });
  // With keys A, T, B and T replaced, T goes back between A and B instead of to the end.
  if (ownIndex >= 0 && at == _keys.end()) at = _keys.begin() + std::min(ownIndex, long(_keys.size()));
  // Taken before the insertion, which invalidates the iterator.
  const long index = at - _keys.begin();
  _keys.insert(at, k);
  // An empty entry tells writeKeysList() to serialize the key itself.
  _rawKeys.insert(_rawKeys.begin() + index, std::vector<uint8_t>());
  if (tree.version >= 20) {
    _wroteCurrentTree = true;
    for (const BranchRecord& b : tree.branches)
      if (std::find(_leafClasses.begin(), _leafClasses.end(), b.leaf.className) == _leafClasses.end())
        _leafClasses.push_back(b.leaf.className);
  }
  return {k.nbytes, k.cycle};
}

// ---- completing the file ----

void FileStore::writeStreamerInfo() {
  // The classes come from the leaves of the trees of version 20 or later written in this session.
  // Without such a tree nothing is needed, and the list of an existing file stays as it is.
  const std::vector<std::string> needed =
      _wroteCurrentTree ? classesForLeaves(_leafClasses) : std::vector<std::string>();
  Key k = recordKey("TList", "StreamerInfo", "Doubly linked list");
  std::vector<uint8_t> payload;
  if (!_hasInfo || _created) {
    // A file made here describes exactly the classes written so far.
    payload = streamerInfoPayload(needed, uint32_t(k.keylen));
    if (_hasInfo && payload == _infoPayload) return;
  } else {
    // A class counts as present only with both the same name and the same version. The missing
    // ones are added to the existing payload, so the descriptions already there remain for older
    // objects.
    std::vector<std::string> missing;
    for (const std::string& name : needed) {
      const int version = classTable(name).version;
      const bool present =
          std::any_of(_info.classes.begin(), _info.classes.end(),
                      [&](const std::pair<std::string, int>& c) { return c.first == name && c.second == version; });
      if (!present) missing.push_back(name);
    }
    if (missing.empty()) return;
    k.version = _infoKey.version;  // same key length (checked on opening): the old class tags stay valid
    k.keylen = k.headerLength();
    payload = extendStreamerInfo(_infoPayload, uint32_t(k.keylen), missing);
  }
  if (_hasInfo) release(_infoKey.seekKey, _infoKey.nbytes);
  _infoKey = writeRecord(k, payload, true);
  _infoPayload = std::move(payload);
  _info = readStreamerInfo(_infoPayload, uint32_t(_infoKey.keylen));
  _hasInfo = true;
  _header.seekInfo = _infoKey.seekKey;
  _header.nbytesInfo = _infoKey.nbytes;
}

void FileStore::writeKeysList() {
  if (_hasKeysList) release(_keysListKey.seekKey, _keysListKey.nbytes);
  Writer w;
  w.i32(int32_t(_keys.size()));
  // Entries loaded from the file go back byte for byte; only new ones are serialized.
  for (size_t i = 0; i < _keys.size(); ++i) w.bytes(_rawKeys[i].empty() ? _keys[i].bytes() : _rawKeys[i]);
  // Stored uncompressed because load() parses the entries straight from the record's bytes.
  _keysListKey = writeRecord(recordKey("TFile", _directoryName, _directoryTitle), w.data(), false);
  _hasKeysList = true;
  _directory.nbytesKeys = _keysListKey.nbytes;
  _directory.seekKeys = _keysListKey.seekKey;
  _directory.datimeM = datimeNow();
}

// Has to be the last record written before the header, since any later allocation would make its
// list out of date. The size is fixed before allocate(), at 10 bytes for each segment, so 3
// segments take 30 bytes; payload() gets the same size even if the allocation changes the list.
void FileStore::writeFreeSegments() {
  if (_hasFreeRecord) release(_freeKey.seekKey, _freeKey.nbytes);
  Key k = recordKey("TFile", _directoryName, _directoryTitle);
  // The record lists the segments as they are after its own allocation.
  const size_t size = _free.segments().size() * 10;
  k.objlen = int32_t(size);
  k.nbytes = int32_t(k.keylen + size);
  k.seekKey = allocate(k.nbytes);
  Writer w;
  k.write(w);
  w.bytes(_free.payload(size));
  writeAt(k.seekKey, w.data());
  _freeKey = k;
  _hasFreeRecord = true;
  _header.seekFree = k.seekKey;
  _header.nbytesFree = k.nbytes;
  _header.nfree = int32_t(_free.segments().size());
}

// Needs the records to be written already, because it stores their positions. The end is taken
// from _free and may therefore be lower than before.
void FileStore::writeHeader() {
  _header.end = _free.end();
  const std::vector<uint8_t> bytes = _header.bytes();
  if (_created) {
    writeAt(0, bytes);
    return;
  }
  // Only the fields that change; everything else stays as ROOT wrote it.
  writeAt(12, std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 32));
  // Bytes 32 to 36 lie between the two ranges and are left as they are on disk.
  writeAt(37, std::vector<uint8_t>(bytes.begin() + 37, bytes.begin() + 45));
}

// Must follow writeHeader(). If the program stops in between, the file is merely longer than its
// header says, which load() accepts; cutting first could leave a header whose end lies beyond the
// file, which load() refuses.
void FileStore::truncateToEnd() {
  // Space freed at the end of the file is given back: the file ends at fEND
  // of the header just written (nothing live lies beyond it).
  if (::ftruncate(_fd, off_t(_header.end)) != 0) throw IOFailure(systemError("truncating", _fileName));
}

void FileStore::commit() {
  if (!writable()) throw IOFailure(_fileName + " is not open for writing");
  try {
    // New records first (with copy-on-write in space no committed record
    // uses); then the header (free segments, StreamerInfo, end) and last the
    // directory's pointer to the new keys list. Each of the two small
    // in-place writes leaves a consistent file.
    writeStreamerInfo();
    writeKeysList();
    // Comes after the other two records so that it accounts for the space they took and gave back.
    writeFreeSegments();
    writeHeader();
    writeAt(kDirectorySeek + _header.nbytesName, _directory.bytes());
    truncateToEnd();
  } catch (...) {
    // After a failed write the file takes no more changes: with the descriptor gone, a later
    // close() returns at once and does not try to commit again.
    abandon();
    throw;
  }
  _modified = false;
  // The old records are no longer referred to, so their space may now be reused. The free-segments
  // record just written does not list it yet, which close() makes up for.
  if (!_released.empty()) {
    applyReleases();
    _freeListed = false;
  }
}

void FileStore::close() {
  if (_fd < 0) return;
  if (writable() && (_modified || !_freeListed)) {
    // commit() may itself clear _freeListed, so that flag is tested again below and not just on
    // entry.
    if (_modified) commit();
    try {
      if (!_freeListed) {
        // Record the space the last commit gave back. The free-segments
        // record this replaces stays as an unlisted gap of a few bytes.
        writeFreeSegments();
        writeHeader();
        truncateToEnd();
        _released.clear();
        _freeListed = true;
      }
    } catch (...) {
      abandon();
      throw;
    }
  }
  // Cleared before ::close, so that the destructor does not close the same descriptor again if
  // this throws.
  const int fd = _fd;
  _fd = -1;
  // A failed close can mean that written data did not reach the file, so it is reported unless the
  // file was opened for reading.
  if (::close(fd) != 0 && _mode != Mode::Read) throw IOFailure(systemError("closing", _fileName));
}

}  // namespace ROOTIO
