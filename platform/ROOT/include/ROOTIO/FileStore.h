#ifndef ROOTIO_FILESTORE_H
#define ROOTIO_FILESTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ROOTIO/Format.h"
#include "ROOTIO/StreamerInfo.h"
#include "ROOTIO/TreeRecord.h"

namespace ROOTIO {

/// One ROOT file on disk: its header, top directory, keys, free segments and
/// StreamerInfo, with the operations TFile and TTree need. Opening validates
/// everything it reads before anything is written; in UPDATE mode old records
/// are never touched except those this object rewrites (tree records it
/// replaces, keys list, free-segments list, StreamerInfo when it must grow,
/// the directory part of the top record and the header).
///
/// Thread safety: as its TFile: one thread at a time, reads included (they
/// fill the prefetch window); different files may be used by different
/// threads at once.
class FileStore {
public:
  enum class Mode { Read, Create, Recreate, Update };

  /// Opens or creates the file; throws FormatError, UnsupportedLayout or IOFailure.
  FileStore(const std::string& fileName, Mode mode, const std::string& title, int compression);
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  bool writable() const { return _fd >= 0 && _mode != Mode::Read; }
  int64_t end() const { return _free.segments().empty() ? _header.end : _free.end(); }
  const std::vector<Key>& keys() const { return _keys; }

  /// The highest cycle of `name` (or exactly `cycle` when it is > 0); nullptr if absent.
  const Key* findKey(const std::string& name, int cycle = 0) const;
  /// The payload of a listed object, checked against its record header and decompressed.
  std::vector<uint8_t> readPayload(const Key& key);

  /// What one basket record holds.
  struct BasketData {
    int32_t nevBuf = 0, nevBufSize = 0;
    std::vector<uint8_t> data;
  };
  BasketData readBasket(int64_t seek, int32_t nbytes, const std::string& branch);
  /// Reads [first, last) at once; reads inside it are served from memory
  /// until the next prefetch or write (prefetch(0, 0) drops it).
  void prefetch(int64_t first, int64_t last);

  struct WrittenBasket {
    int64_t seek;
    int32_t nbytes, keylen, objlen;
  };
  /// Writes a basket of entries `data`; `packed` is compress() of them at
  /// compression() (empty: stored raw).
  WrittenBasket writeBasket(const std::string& branch, const std::string& tree, int32_t bufferSize, int32_t nevBufSize,
                            int32_t nevBuf, const std::vector<uint8_t>& data, const std::vector<uint8_t>& packed);
  /// The file's compression setting (100 * algorithm + level).
  int compression() const { return _compression; }
  /// Length of the key of a basket of `branch` in `tree` (including the basket header).
  static int32_t basketKeyLength(const std::string& branch, const std::string& tree);

  struct WrittenTree {
    int32_t nbytes;
    int16_t cycle;
  };
  /// Writes a tree record under `name` as a new cycle. The cycle
  /// `replaceCycle` (when > 0) is deleted first, then, with `overwrite`, the
  /// highest remaining cycle of that name. The records deleted stay on disk
  /// until the next commit has made them unreferenced. `compressed`: stored
  /// at the file's compression level (else as it is).
  WrittenTree writeTree(const TreeRecord& tree, const std::string& name, bool overwrite, int replaceCycle = 0,
                        bool compressed = true);

  /// Makes the file on disk complete and readable with everything written
  /// so far: StreamerInfo (when classes were added), keys list, free
  /// segments, header and directory; the header and then the directory are
  /// switched last. A failure abandons the file (nothing more is written)
  /// and throws IOFailure.
  ///
  /// Copy-on-write (on for a file this object created, and while a
  /// streaming tree commits): records replaced since the last commit keep
  /// their space until the commit has switched to their successors, so a
  /// crash at any moment, even inside a commit, leaves the file as the last
  /// commit left it. Off (an existing file updated by Write and Close, as
  /// ROOT does it): replaced space is reused at once, which keeps a file
  /// updated in many short sessions compact, but a crash during that Write
  /// or Close may damage the file.
  void commit();
  void setCopyOnWrite(bool on) { _copyOnWrite = on; }
  bool copyOnWrite() const { return _copyOnWrite || _created; }
  /// Commits what is not committed yet, records the space given back by the
  /// last commit, and closes the file. Safe to call twice.
  void close();
  /// Closes without completing (after a failure); nothing more is written.
  void abandon();

private:
  void open(const std::string& title);
  void create(const std::string& title);
  void load();
  /// Free space must not overlap a listed record (else writing would destroy it).
  void checkFreeSegments() const;
  std::vector<uint8_t> readAt(int64_t seek, size_t n, const char* what);
  void writeAt(int64_t seek, const std::vector<uint8_t>& bytes);
  void writeMarker(const FreeSegments::Allocation& a);
  int64_t allocate(int64_t n);
  /// Marks a record as replaced: its space becomes free after the next commit.
  void release(int64_t seek, int64_t nbytes);
  void applyReleases();
  void truncateToEnd();
  void removeKey(const Key* key);
  Key writeRecord(Key key, const std::vector<uint8_t>& payload, bool compressible);
  void writeStreamerInfo();
  void writeKeysList();
  void writeFreeSegments();
  void writeHeader();
  Key recordKey(const std::string& className, const std::string& name, const std::string& title) const;

  std::string _fileName;
  Mode _mode;
  int _fd = -1;
  int _compression;
  bool _created = false;   ///< the file was made by this object
  bool _modified = false;  ///< something was written: the file must be completed on close
  FileHeader _header;
  Key _directoryKey;
  std::string _directoryName, _directoryTitle;
  DirectoryPart _directory;
  std::vector<Key> _keys;                      ///< objects of the top directory, in ROOT's order
  std::vector<std::vector<uint8_t>> _rawKeys;  ///< their headers as read (empty for new keys)
  FreeSegments _free;
  std::vector<std::pair<int64_t, int64_t>> _released;  ///< (seek, nbytes) of records replaced since the last commit
  bool _copyOnWrite = false;
  std::vector<uint8_t> _window;  ///< bytes read ahead by prefetch
  int64_t _windowStart = 0;
  bool _freeListed = true;  ///< the free-segments record on disk lists all of `_free`
  Key _keysListKey, _freeKey, _infoKey;
  bool _hasKeysList = false, _hasFreeRecord = false, _hasInfo = false;
  std::vector<uint8_t> _infoPayload;
  StreamerInfoContents _info;
  std::vector<std::string> _leafClasses;  ///< leaf classes of trees written in the current class versions
  bool _wroteCurrentTree = false;
};

}  // namespace ROOTIO

#endif
