#ifndef ROOT_TOBJECT_H
#define ROOT_TOBJECT_H

#include "Rtypes.h"

/// Base of the ROOT objects of this I/O layer.
///
/// Thread safety: the status bits are not synchronised: concurrent reads are
/// safe, SetBit and ResetBit need the only access (Write here only logs).
/// Derived classes say what they allow (a file and its trees: one thread at
/// a time).
class TObject {
public:
  /// Options of Write.
  enum EWriteOption {
    kSingleKey = BIT(0),
    kOverwrite = BIT(1),  ///< replace the highest cycle of the same name instead of adding a cycle
    kWriteDelete = BIT(2),
  };
  enum EStatusBits {
    kZombie = BIT(13),  ///< construction failed (for example a file that could not be opened)
  };

  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  virtual const char* GetName() const;
  virtual const char* GetTitle() const;
  virtual const char* ClassName() const { return "TObject"; }

  /// Writes the object into the file it belongs to; returns the bytes written
  /// (0 when nothing was written: the reason is logged at ERROR).
  virtual Int_t Write(const char* name = nullptr, Int_t option = 0, Int_t bufsize = 0);

  Bool_t TestBit(UInt_t f) const { return (fBits & f) != 0; }
  void SetBit(UInt_t f, Bool_t set = kTRUE) { fBits = set ? (fBits | f) : (fBits & ~f); }
  void ResetBit(UInt_t f) { fBits &= ~f; }
  Bool_t IsZombie() const { return TestBit(kZombie); }

protected:
  void MakeZombie() { SetBit(kZombie); }

private:
  UInt_t fBits = 0;
};

#endif
