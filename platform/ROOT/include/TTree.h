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
}

/// A tree of entries whose branches each hold one float, int or double.
/// A new tree attaches to the current file (gDirectory); Write stores it
/// there, Fill adds an entry from the bound addresses.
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
  Int_t Fill();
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

  /// Writes pending baskets and the tree record into its file; with
  /// TObject::kOverwrite the tree of the same name already there is
  /// replaced. Returns the bytes of the tree record, 0 on failure (logged).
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
  void flushBasket(TBranch& branch);
  void loadBasket(TBranch& branch, Int_t basket);
  void detachFromFile() { fFile = nullptr; }

  std::unique_ptr<ROOTIO::TreeRecord> fRecord;
  std::vector<std::unique_ptr<TBranch>> fBranches;
  TFile* fFile = nullptr;
};

#endif
