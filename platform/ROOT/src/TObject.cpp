/*
 * Supplies TObject's defaults, with the class name as name and a Write() that only logs an error,
 * and defines the per-thread current directory.
 */
#include "TObject.h"

#include "TDirectory.h"
#include "streamlog/streamlog.h"

thread_local TDirectory* gDirectory = nullptr;

const char* TObject::GetName() const { return ClassName(); }

const char* TObject::GetTitle() const { return ""; }

Int_t TObject::Write(const char*, Int_t, Int_t) {
  streamlog_out(ERROR) << "TObject::Write: objects of class " << ClassName()
                       << " cannot be written by this I/O layer; nothing written" << std::endl;
  return 0;
}
