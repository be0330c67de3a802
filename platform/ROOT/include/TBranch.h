#ifndef ROOT_TBRANCH_H
#define ROOT_TBRANCH_H

#include <cstdint>
#include <vector>

#include "TNamed.h"

class TTree;

/// A branch of a tree holding one value per entry (a float, int or double
/// leaf). The branch reads its value from the address bound with
/// TTree::Branch or TTree::SetBranchAddress, or from a zero-initialised value
/// of its own when none is bound.
///
/// Thread safety: a branch belongs to its tree and follows its rules: used
/// by one thread at a time (the getters read the tree's record, which
/// filling changes).
class TBranch : public TNamed {
public:
  Long64_t GetEntries() const;
  /// Number of baskets written to the file so far.
  Int_t GetWriteBasket() const;
  /// 'F', 'I' or 'D'.
  char GetLeafType() const;
  void* GetAddress() const { return fAddress; }
  TTree* GetTree() const { return fTree; }
  const char* ClassName() const override { return "TBranch"; }

private:
  friend class TTree;
  TBranch(TTree* tree, size_t index, const char* name, const char* title);

  void* valueAddress() { return fAddress ? fAddress : fOwnValue; }

  TTree* fTree;
  size_t fIndex;  ///< position among the tree's branches
  void* fAddress = nullptr;
  alignas(8) unsigned char fOwnValue[8] = {};
  std::vector<uint8_t> fPending;  ///< entries filled and not yet written, big-endian
  Int_t fPendingEntries = 0;
  Int_t fBasketKeyLength = 0;  ///< length of this branch's basket keys, once known
  Int_t fCachedBasket = -1;    ///< basket held in fCachedData for reading
  std::vector<uint8_t> fCachedData;
};

#endif
