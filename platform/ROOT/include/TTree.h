#ifndef ROOT_TTREE_H
#define ROOT_TTREE_H

#include <memory>
#include <type_traits>
#include <vector>

#include "TBranch.h"
#include "TNamed.h"

class TDirectory;
class TFile;
namespace ROOTIO {
struct TreeRecord;
struct DeferredFlush;
}  // namespace ROOTIO

/// A tree of entries whose branches each hold one float, int or double.
/// A new tree attaches to the current file of the thread that makes it
/// (gDirectory); Fill adds an entry from the bound addresses.
///
/// Output streams: each branch keeps only the entries not yet written (at
/// most one basket, `bufsize` bytes), so memory does not grow with the
/// number of entries (the tree's basket table grows by 16 bytes per basket
/// and branch). Whenever baskets are written (a branch's basket is full, the
/// auto-flush point is reached, FlushBaskets or Write is called) the tree's
/// record and the file's keys list, StreamerInfo and header are written too
/// (a commit): the file on disk is complete and readable after every flush,
/// and a run that crashes keeps every entry committed before the crash.
/// FlushBaskets and Write always commit. The automatic flushes of Fill
/// commit when the baskets written since the last commit are at least as
/// large as the tree record (which grows with the baskets), so the cost of
/// the commits stays proportional to the data: for small and middle-sized
/// trees that is every flush, for a tree of thousands of baskets per branch
/// every few flushes. The record of a commit replaces the one of the commit
/// before under the tree's own cycle (a tree read from the file in UPDATE
/// mode gets a new cycle beside the one it was read from, until Write
/// decides what to keep). The usual pattern:
///
///     TFile file("out.root", "RECREATE");
///     TTree* tree = new TTree("t", "title");   // owned by `file`
///     tree->Branch("x", &x);
///     tree->SetAutoFlush(1000);                // optional: a flush every 1000 entries
///     for (...) { x = ...; tree->Fill(); }     // baskets written as they fill
///     tree->Write("", TObject::kOverwrite);    // or file.Write()
///     file.Close();
///
/// Entries filled after the last flush are in memory only: Write (or
/// FlushBaskets) writes them; Close without Write drops them, as in ROOT.
///
/// Thread safety: a tree, like its file, is used by one thread at a time;
/// different threads may work with different files and trees at once.
class TTree : public TNamed {
public:
  /// Errors of SetBranchAddress, as ROOT names them.
  enum ESetBranchAddressStatus { kMatch = 0, kMismatch = -2, kMissingBranch = -5 };

  TTree(const char* name, const char* title, Int_t splitlevel = 99);
  ~TTree() override;
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  /// Adds a branch holding one value of type T (float, int or double) read
  /// from `address` at every Fill.
  template <class T>
  TBranch* Branch(const char* name, T* address, Int_t bufsize = 32000, Int_t splitlevel = 99) {
    (void)splitlevel;
    return addBranch(name, address, leafCode<T>(), bufsize);
  }
  /// Leaf-list form with a single leaf: "x/F", "n/I" or "d/D".
  TBranch* Branch(const char* name, void* address, const char* leaflist, Int_t bufsize = 32000);

  /// Binds an existing branch to `address`; the type must match the branch's
  /// leaf. Returns kMatch, or kMismatch / kMissingBranch (logged at ERROR).
  template <class T>
  Int_t SetBranchAddress(const char* bname, T* address, TBranch** ptr = nullptr) {
    return bindBranch(bname, address, leafCode<T>(), ptr);
  }
  /// Unbinds every branch: each goes back to its own zeroed value.
  void ResetBranchAddresses();

  /// Adds one entry; returns the bytes filled, or -1 on a write failure (logged).
  /// Writes the baskets that are full, or all baskets at the auto-flush point,
  /// and makes the file complete on disk (see the class comment).
  Int_t Fill();
  /// When Fill writes every branch's basket (one cluster of entries):
  /// `autof` > 0 every `autof` entries, `autof` < 0 once the entries not yet
  /// written take -`autof` bytes (the default, -30000000, is 30 MB), 0 never
  /// (baskets are then written only when full). Stored in the tree record.
  void SetAutoFlush(Long64_t autof = -30000000);
  Long64_t GetAutoFlush() const;
  /// Writes every branch's pending entries as baskets and the tree record,
  /// and makes the file complete on disk. Returns the bytes of the baskets
  /// written, -1 when the tree has no writable file or a write failed (logged).
  Int_t FlushBaskets(Bool_t create_cluster = true);
  /// Reads entry `entry` into the bound addresses (or the branches' own
  /// values); returns the bytes read, 0 for an entry that does not exist and
  /// -1 for a damaged file (logged at ERROR).
  Int_t GetEntry(Long64_t entry = 0, Int_t getall = 0);
  Long64_t GetEntries() const;
  TBranch* GetBranch(const char* name);
  Int_t GetNbranches() const { return Int_t(fBranches.size()); }
  TBranch* GetBranch(Int_t i) { return i >= 0 && i < GetNbranches() ? fBranches[size_t(i)].get() : nullptr; }

  TDirectory* GetDirectory() const;
  TFile* GetCurrentFile() const { return fFile; }

  /// Writes pending baskets and the tree record into its file and makes the
  /// file complete on disk. The copy of the tree written by the flushes
  /// since the last Write is replaced; with TObject::kOverwrite the tree of
  /// the same name already there is replaced too, otherwise the tree becomes
  /// a new cycle. Returns the bytes of the tree record, 0 on failure (logged).
  Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0) override;
  const char* ClassName() const override { return "TTree"; }

private:
  friend class TFile;
  friend class TBranch;
  TTree(ROOTIO::TreeRecord record, TFile* file);

  template <class T>
  static constexpr char leafCode() {
    static_assert(std::is_same<T, float>::value || std::is_same<T, int>::value || std::is_same<T, double>::value,
                  "branches hold float, int or double");
    return std::is_same<T, float>::value ? 'F' : std::is_same<T, int>::value ? 'I' : 'D';
  }
  TBranch* addBranch(const char* name, void* address, char type, Int_t bufsize);
  Int_t bindBranch(const char* name, void* address, char type, TBranch** ptr);
  /// Writes the branch's pending entries as a basket; returns its bytes on disk.
  Int_t flushBasket(TBranch& branch);
  std::vector<TBranch*> allBranches() const;
  /// The flush of Fill: writes the pending entries of `branches` as baskets,
  /// then checkpoint(false); with the file's deferred compression, hands
  /// them to be compressed and leaves the writing to the file (writeFlush).
  void flushFromFill(const std::vector<TBranch*>& branches);
  /// Hands the pending entries of `branches` to be compressed as one flush
  /// for the file to write (writeFlush), with a commit when due if `commit`.
  void deferFlush(const std::vector<TBranch*>& branches, bool commit);
  /// Writes a deferred flush of this tree once its baskets are compressed, and its commit.
  void writeFlush(ROOTIO::DeferredFlush& flush);
  /// Writes every branch's pending entries, then checkpoint(always).
  Int_t flushAll(bool always);
  /// Writes the tree record under the tree's own cycle and commits the file;
  /// unless `always`, only when the baskets written since the last commit
  /// are at least as large as the tree record.
  void checkpoint(bool always);
  void updateTotals();
  void loadBasket(TBranch& branch, Int_t basket);
  /// Reads every basket; throws FormatError when one does not check out.
  void checkRecords();
  bool modified() const { return fModified; }
  void detachFromFile() { fFile = nullptr; }

  std::unique_ptr<ROOTIO::TreeRecord> fRecord;
  std::vector<std::unique_ptr<TBranch>> fBranches;
  TFile* fFile = nullptr;
  Short_t fKeyCycle = 0;  ///< cycle written by the flushes since the last Write (0: none)
  Long64_t fEntriesSinceFlush = 0;
  Long64_t fBytesSinceCommit = 0;  ///< bytes of the baskets written since the file was last committed
  Int_t fRecordBytes = 0;          ///< bytes of the tree record the last commit wrote
  bool fModified = true;           ///< changed since it was read or last written
};

#endif
