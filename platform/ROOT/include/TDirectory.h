#ifndef ROOT_TDIRECTORY_H
#define ROOT_TDIRECTORY_H

#include "TNamed.h"

/// A directory of named objects.
class TDirectory : public TNamed {
public:
  using TNamed::TNamed;

  /// The object stored under `namecycle` ("name" for the highest cycle, or
  /// "name;cycle"); nullptr when there is none or it cannot be read. The
  /// directory owns the object.
  virtual TObject* Get(const char* namecycle) = 0;

  /// `Get` with the result cast to T (nullptr when the object is not a T).
  template <class T>
  void GetObject(const char* namecycle, T*& ptr) {
    ptr = dynamic_cast<T*>(Get(namecycle));
  }

  virtual Bool_t IsWritable() const = 0;
  const char* ClassName() const override { return "TDirectory"; }
};

/// The current directory: the file opened (or made current) last, or
/// nullptr. New trees attach to it.
extern TDirectory* gDirectory;

#endif
