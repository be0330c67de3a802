#ifndef ROOT_TDIRECTORY_H
#define ROOT_TDIRECTORY_H

#include "TNamed.h"

class TDirectory;

/// The current directory of the calling thread: the file this thread opened
/// (or made current with cd) last, or nullptr. New trees attach to it. Each
/// thread has its own, so trees made in different threads go to the files
/// of their own threads.
extern thread_local TDirectory* gDirectory;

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
  /// Makes this directory the current directory of the calling thread.
  virtual Bool_t cd() {
    gDirectory = this;
    return kTRUE;
  }
  const char* ClassName() const override { return "TDirectory"; }
};

#endif
