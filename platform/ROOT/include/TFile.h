#ifndef ROOT_TFILE_H
#define ROOT_TFILE_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TDirectory.h"

namespace ROOTIO {
class FileStore;
struct DeferredFlush;
}  // namespace ROOTIO
class TTree;

/// A ROOT file. Options: "READ" (or ""), "NEW"/"CREATE" (a file that does
/// not exist yet), "RECREATE" (replaces any file of that name) and "UPDATE"
/// (an existing file, created when missing). A file that cannot be opened,
/// or that is not a well-formed ROOT file, is logged at ERROR, left untouched
/// and gives a zombie object (IsZombie() true, IsOpen() false).
///
/// Trees created while the file is the current directory, and trees read
/// with Get, belong to the file: Close deletes them.
///
/// A file open for writing is a complete ROOT file on disk from its creation
/// on and again after every commit of a tree's baskets (see TTree): a crash
/// keeps what was committed. Records replaced while trees fill, and any in
/// a file made by this object, keep their space until the commit that
/// replaces them is on disk (copy-on-write). Write and Close on an existing
/// file opened for UPDATE reuse replaced space at once, as ROOT does, so a
/// file updated in many short sessions stays compact; a crash during that
/// Write or Close may damage it. In UPDATE mode a tree is read with Get only when
/// every one of its baskets checks out (else Get logs the damage at ERROR
/// and returns nullptr, and the file is left byte for byte as it was); Get
/// then reads the whole tree (in one read of up to 64 MB when its baskets
/// lie close together).
///
/// Thread safety: one thread at a time per file (and its trees); different
/// threads may open and write different files at once. The current
/// directory (gDirectory) is per thread. A file must not be destroyed while
/// another thread still has it as its current directory.
class TFile : public TDirectory {
public:
  enum EStatusBits {
    kWriteError = BIT(14),  ///< a write to the disk failed (the reason was logged)
  };

  /// `compress` is ROOT's setting 100 * algorithm + level; the records are
  /// compressed with zlib at that level (0: not compressed).
  TFile(const char* fname, Option_t* option = "", const char* ftitle = "", Int_t compress = 101);
  ~TFile() override;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  TObject* Get(const char* namecycle) override;
  /// Writes every tree of the file that is new or changed since it was read
  /// or written (TTree::Write with `opt`); returns the bytes written.
  Int_t Write(const char* name = nullptr, Int_t opt = 0, Int_t bufsize = 0) override;
  /// Completes the file on disk (when anything was written) and closes it;
  /// deletes the objects the file owns. A write that fails is logged at
  /// ERROR and sets kWriteError.
  virtual void Close(Option_t* option = "");

  Bool_t IsOpen() const;
  Bool_t IsWritable() const override;
  Option_t* GetOption() const { return fOption.c_str(); }
  Int_t GetCompressionSettings() const { return fCompress; }
  /// Offset of the end of the last record.
  Long64_t GetEND() const;
  /// Number of objects (keys) in the top directory.
  Int_t GetNkeys() const;
  /// Whether an object of this name is stored in the file.
  Bool_t HasKey(const char* name) const;
  /// Why the file could not be opened, or why the last write failed, with
  /// the system's reason ("... failed: No space left on device"); empty
  /// when all went well. (An addition of this I/O layer; ROOT only logs.)
  const std::string& GetErrorText() const { return fErrorText; }
  const char* ClassName() const override { return "TFile"; }

  /// Compression off the filling thread (an addition of this I/O layer).
  /// While it is on, the baskets that the Fill of the file's trees flush are
  /// compressed by whichever threads call CompressWaitingBaskets() (the
  /// filling thread compresses the oldest itself when more than a few
  /// flushes wait), and written in the order of the flushes, each with its
  /// commit, by a later Fill of one of the file's trees once compressed, at
  /// the latest by FlushBaskets, Write, GetEntry, SetAutoFlush, the tree's
  /// deletion or Close: the file's bytes are those written with it off.
  /// Until a flush is written its entries are not on disk (a crash loses
  /// them) and the branches' GetWriteBasket does not count it. Off by
  /// default; switching it off writes the flushes that wait.
  void SetDeferredCompression(Bool_t on = kTRUE);
  /// Compresses the baskets of every file of the process that wait for it
  /// (see SetDeferredCompression); returns how many this call compressed.
  /// Any thread may call it at any time.
  static Int_t CompressWaitingBaskets();

private:
  friend class TTree;
  bool deferredCompression() const { return fDeferCompression; }
  bool hasDeferred() const { return !fDeferred.empty(); }
  void defer(std::unique_ptr<ROOTIO::DeferredFlush> flush);
  /// Writes the deferred flushes in their order: with `all` every one, else
  /// those compressed (and the oldest anyway while too many wait). Passes on
  /// what a write throws; after a failure nothing waits any more.
  void writeDeferred(bool all);
  /// writeDeferred(true), a failure logged as in `where`.
  void writeAllDeferred(const std::string& where);
  ROOTIO::FileStore* store() { return fStore.get(); }
  void adopt(TTree* tree);
  void release(TTree* tree);
  /// Logs a failed operation at ERROR; a write failure sets kWriteError.
  void reportFailure(const char* where, const std::exception& e);

  std::string fOption;
  std::string fErrorText;
  Int_t fCompress;
  std::unique_ptr<ROOTIO::FileStore> fStore;
  std::vector<TTree*> fOwned;
  bool fDeferCompression = false;
  std::deque<std::unique_ptr<ROOTIO::DeferredFlush>> fDeferred;  ///< flushes not yet written, oldest first
};

#endif
