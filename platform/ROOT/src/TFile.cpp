/*
 * Implements TFile on top of a FileStore, which does the actual file access and exists only while
 * the file is open. The constructor maps the option to a store mode and turns failures into a
 * zombie object with an error text. Trees attached to the file are held in fOwned, and their
 * postponed flushes wait in fDeferred until they are written in order. Close() brings these
 * together: flushes first, then trees, then the store.
 */
#include "TFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ROOTIO/DeferredWrites.h"
#include "ROOTIO/FileStore.h"
#include "ROOTIO/TreeRecord.h"
#include "TTree.h"
#include "streamlog/streamlog.h"

namespace {

// A null option becomes an empty string, which the constructor treats as READ.
std::string upper(const char* s) {
  std::string u = s ? s : "";
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

TFile::TFile(const char* fname, Option_t* option, const char* ftitle, Int_t compress)
    : TDirectory(fname, ftitle), fOption(upper(option)), fCompress(compress) {
  using Mode = ROOTIO::FileStore::Mode;
  if (fOption.empty()) fOption = "READ";
  Mode mode;
  if (fOption == "READ") {
    mode = Mode::Read;
  } else if (fOption == "NEW" || fOption == "CREATE") {
    mode = Mode::Create;
  } else if (fOption == "RECREATE") {
    mode = Mode::Recreate;
  } else if (fOption == "UPDATE") {
    mode = Mode::Update;
  } else {
    fErrorText = "unknown option \"" + std::string(option ? option : "") + "\" for file " + fName;
    streamlog_out(ERROR) << "TFile::TFile: " << fErrorText << std::endl;
    MakeZombie();
    gDirectory = nullptr;
    return;
  }
  try {
    fStore = std::make_unique<ROOTIO::FileStore>(fName, mode, fTitle, compress);
    gDirectory = this;
  } catch (const ROOTIO::IOFailure& e) {
    fErrorText = e.what();
    streamlog_out(ERROR) << "TFile::TFile: " << e.what() << std::endl;
    MakeZombie();
  } catch (const std::exception& e) {
    // Failures other than IOFailure mean the contents could not be used, hence the different
    // wording.
    fErrorText = fName + " is not a usable ROOT file, left as it is: " + e.what();
    streamlog_out(ERROR) << "TFile::TFile: " << fErrorText << std::endl;
    MakeZombie();
  }
  if (IsZombie()) gDirectory = nullptr;  // new trees must not land in whatever file was current before
}

// After an explicit Close() this second call finds no flushes, trees or store and does nothing.
TFile::~TFile() { Close(); }

Bool_t TFile::IsOpen() const { return fStore != nullptr; }

Bool_t TFile::IsWritable() const { return fStore && fStore->writable(); }

Long64_t TFile::GetEND() const { return fStore ? fStore->end() : 0; }

Int_t TFile::GetNkeys() const { return fStore ? Int_t(fStore->keys().size()) : 0; }

Bool_t TFile::HasKey(const char* name) const { return fStore && name && fStore->findKey(name); }

// Only an IOFailure sets kWriteError; other exceptions leave just the text and the log entry.
void TFile::reportFailure(const char* where, const std::exception& e) {
  if (dynamic_cast<const ROOTIO::IOFailure*>(&e)) SetBit(kWriteError);
  fErrorText = e.what();
  streamlog_out(ERROR) << where << ": " << e.what() << std::endl;
}

void TFile::SetDeferredCompression(Bool_t on) {
  // Waiting flushes go out before the mode changes, so later direct writes cannot overtake them.
  if (!on) writeAllDeferred("TFile::SetDeferredCompression: " + fName);
  fDeferCompression = on;
}

Int_t TFile::CompressWaitingBaskets() { return ROOTIO::packWaitingJobs(); }

void TFile::defer(std::unique_ptr<ROOTIO::DeferredFlush> flush) { fDeferred.push_back(std::move(flush)); }

// Writes flushes strictly oldest first. Unless all is set, it stops once at most eight wait and
// the oldest is not ready: with ten waiting and none ready, two are written and eight stay.
void TFile::writeDeferred(bool all) {
  // Enough flushes in flight for the helpers to keep up, few enough to keep memory small.
  constexpr std::size_t kMaxWaiting = 8;
  try {
    while (!fDeferred.empty()) {
      ROOTIO::DeferredFlush& oldest = *fDeferred.front();
      if (!all && fDeferred.size() <= kMaxWaiting && !oldest.ready()) return;
      oldest.tree->writeFlush(oldest);
      // Removed only after writing, because oldest refers to the object held in the queue.
      fDeferred.pop_front();
    }
  } catch (...) {
    fDeferred.clear();  // the file takes no more writes after a failure
    throw;
  }
}

void TFile::writeAllDeferred(const std::string& where) {
  try {
    writeDeferred(true);
  } catch (const std::exception& e) {
    reportFailure(where.c_str(), e);
  }
}

void TFile::adopt(TTree* tree) { fOwned.push_back(tree); }

// Drops the pointer from the list without deleting the tree.
void TFile::release(TTree* tree) { fOwned.erase(std::remove(fOwned.begin(), fOwned.end(), tree), fOwned.end()); }

// Accepts "name" or "name;cycle": "events;3" asks for cycle 3, while "events" and "events;" both
// give cycle 0. Only cycle 0 can return a tree already in memory; a specific cycle is looked up
// among the file's keys. Failures are logged and give a null pointer.
TObject* TFile::Get(const char* namecycle) {
  if (!fStore || !namecycle) return nullptr;
  std::string name = namecycle;
  int cycle = 0;
  const size_t semicolon = name.find(';');
  if (semicolon != std::string::npos) {
    cycle = std::atoi(name.c_str() + semicolon + 1);
    name.resize(semicolon);
  }
  for (TTree* t : fOwned)
    if (name == t->GetName() && cycle == 0) return t;
  const ROOTIO::Key* key = fStore->findKey(name, cycle);
  if (!key) return nullptr;
  if (key->className != "TTree") {
    streamlog_out(WARNING) << "TFile::Get: " << name << " in " << fName << " is a " << key->className
                           << "; this I/O layer reads TTree objects only" << std::endl;
    return nullptr;
  }
  try {
    // A copy keeps the code below independent of the store's own key entry.
    const ROOTIO::Key copy = *key;
    ROOTIO::TreeRecord record =
        ROOTIO::TreeRecord::parse(fStore->readPayload(copy), uint32_t(copy.keylen), fName + ": tree " + name);
    std::unique_ptr<TTree> tree(new TTree(std::move(record), this));
    if (IsWritable()) {
      // Entries are only appended to a tree whose existing entries can all be read.
      try {
        tree->checkRecords();
      } catch (const std::exception& e) {
        streamlog_out(ERROR) << "TFile::Get: tree " << name << " in " << fName
                             << " has damaged records and is not opened for update: " << e.what() << std::endl;
        return nullptr;
      }
    }
    // Until here the unique_ptr destroys the tree on each failing path.
    return tree.release();
  } catch (const ROOTIO::UnsupportedLayout& e) {
    streamlog_out(ERROR) << "TFile::Get: tree " << name << " in " << fName
                         << " has a layout this I/O layer does not handle: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    streamlog_out(ERROR) << "TFile::Get: tree " << name << " in " << fName << " cannot be read: " << e.what()
                         << std::endl;
  }
  return nullptr;
}

Int_t TFile::Write(const char*, Int_t opt, Int_t) {
  if (!IsWritable()) {
    streamlog_out(ERROR) << "TFile::Write: " << fName << " is not open for writing; nothing written" << std::endl;
    return 0;
  }
  Int_t bytes = 0;
  // Iterating over a copy keeps the loop valid if a tree joins or leaves fOwned during its
  // Write().
  const std::vector<TTree*> owned = fOwned;
  for (TTree* t : owned)
    if (t->modified()) bytes += t->Write(nullptr, opt, 0);
  return bytes;
}

void TFile::Close(Option_t*) {
  // Has to come first: each flush uses a pointer to its tree and needs the store still open.
  writeAllDeferred("TFile::Close: " + fName + " may be incomplete");
  std::vector<TTree*> owned;
  // Emptying fOwned beforehand means a release() during deletion cannot disturb the loop.
  owned.swap(fOwned);
  for (TTree* t : owned) {
    t->detachFromFile();
    delete t;
  }
  if (fStore) {
    try {
      fStore->close();
    } catch (const std::exception& e) {
      reportFailure(("TFile::Close: " + fName + " may be incomplete").c_str(), e);
    }
    // The store is dropped even when closing it failed, so IsOpen() is false afterwards.
    fStore.reset();
  }
  if (gDirectory == this) gDirectory = nullptr;
}
