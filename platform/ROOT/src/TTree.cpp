/*
 * Turns filled values into compressed baskets on file and reads them back. Fill appends one
 * big-endian value per branch to that branch's pending bytes; a full basket or the auto-flush
 * setting moves those out, either written directly by flushBasket or queued by deferFlush and
 * written later by writeFlush. Both ways end in enterBasket, which extends the branch's basket
 * table, and checkpoint commits the tree record at intervals. GetEntry finds an entry through that
 * table or, past its end, in the pending bytes. Counts and tables live in the TreeRecord, whose
 * branches run parallel to fBranches, joined by fIndex.
 */
#include "TTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "ROOTIO/Buffer.h"
#include "ROOTIO/Compression.h"
#include "ROOTIO/DeferredWrites.h"
#include "ROOTIO/FileStore.h"
#include "ROOTIO/TreeRecord.h"
#include "TFile.h"
#include "streamlog/streamlog.h"

namespace {

const char* typeName(char code) { return code == 'F' ? "float" : code == 'I' ? "int" : "double"; }

char leafType(const ROOTIO::LeafRecord& leaf) { return leaf.className.back(); }

// Appends the value big-endian, as baskets hold it.
void appendValue(std::vector<uint8_t>& out, char type, const void* value) {
  const size_t at = out.size();
  if (type == 'D') {
    uint64_t bits;
    // Copying into an integer and shifting from the top byte gives the same output on hosts of
    // either byte order, and memcpy puts no alignment demand on the caller's address.
    std::memcpy(&bits, value, 8);
    out.resize(at + 8);
    uint8_t* p = out.data() + at;
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (56 - 8 * i));
  } else {
    uint32_t bits;  // float and int alike
    std::memcpy(&bits, value, 4);
    out.resize(at + 4);
    uint8_t* p = out.data() + at;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(bits >> (24 - 8 * i));
  }
}

// Inverse of appendValue. The caller must have checked that 8 bytes (D) or 4 bytes (F, I) are
// there, since the reader is simply told that length.
void decodeValue(const uint8_t* in, char type, void* value) {
  ROOTIO::Reader r(in, type == 'D' ? 8 : 4, "value");
  if (type == 'F') {
    const float v = r.f32();
    std::memcpy(value, &v, sizeof v);
  } else if (type == 'I') {
    const int32_t v = r.i32();
    std::memcpy(value, &v, sizeof v);
  } else {
    const double v = r.f64();
    std::memcpy(value, &v, sizeof v);
  }
}

// Enters a basket of the branch, just written, in its table: `entries` entries, up to `lastEntry`.
void enterBasket(ROOTIO::BranchRecord& b, const ROOTIO::FileStore::WrittenBasket& written, int32_t entries,
                 int64_t lastEntry) {
  // basketEntry holds one boundary more than there are baskets: basket i covers entries
  // basketEntry[i] up to, not including, basketEntry[i + 1]. After flushes of 100 and 50 entries
  // it reads 0, 100, 150 with writeBasket 2. Baskets must therefore be entered in entry order.
  const int32_t w = b.writeBasket;
  // Must come before the writes below, which touch slot w and also slot w + 1.
  b.reserveBasket(w);
  const size_t i = size_t(w);
  b.basketBytes[i] = written.nbytes;
  b.basketSeek[i] = written.seek;
  b.basketEntry[i] = lastEntry - entries;
  b.writeBasket = w + 1;
  b.basketEntry[i + 1] = lastEntry;
  b.basketSlots = b.writeBasket + 1;
  // totBytes counts the key and the uncompressed content, zipBytes what the basket takes on file.
  b.totBytes += written.keylen + written.objlen;
  b.zipBytes += written.nbytes;
}

}  // namespace

// ---- TBranch ----

TBranch::TBranch(TTree* tree, size_t index, const char* name, const char* title)
    : TNamed(name, title), fTree(tree), fIndex(index) {}

// The record is the one place that holds these counts, so they are looked up through the index
// each time instead of being copied into the branch.
Long64_t TBranch::GetEntries() const { return fTree->fRecord->branches[fIndex].entries; }

Int_t TBranch::GetWriteBasket() const { return fTree->fRecord->branches[fIndex].writeBasket; }

char TBranch::GetLeafType() const { return leafType(fTree->fRecord->branches[fIndex].leaf); }

// ---- TTree ----

TTree::TTree(const char* name, const char* title, Int_t) : TNamed(name, title), fRecord(new ROOTIO::TreeRecord) {
  fRecord->name = fName;
  fRecord->title = fTitle;
  // A null or non-file gDirectory yields null here. The tree then lives in memory only: Fill keeps
  // everything pending, and FlushBaskets and Write report an error.
  fFile = dynamic_cast<TFile*>(gDirectory);
  if (fFile && fFile->IsOpen())
    fFile->adopt(this);
  else
    fFile = nullptr;
}

// The base class is initialised first, so the name and title are read from the record before it is
// moved away.
TTree::TTree(ROOTIO::TreeRecord record, TFile* file)
    : TNamed(record.name.c_str(), record.title.c_str()),
      fRecord(new ROOTIO::TreeRecord(std::move(record))),
      fFile(file) {
  // The index handed to each branch is its position in the record, the link through which all
  // later lookups go.
  for (size_t i = 0; i < fRecord->branches.size(); ++i) {
    const ROOTIO::BranchRecord& b = fRecord->branches[i];
    fBranches.emplace_back(new TBranch(this, i, b.name.c_str(), b.title.c_str()));
  }
  // A tree just read equals its stored form until Fill or SetAutoFlush changes it.
  fModified = false;
  fFile->adopt(this);
}

TTree::~TTree() {
  if (!fFile) return;
  // Flushes of this tree still being compressed were flushed all the same: written now.
  fFile->writeAllDeferred("TTree::~TTree: tree " + fName);
  fFile->release(this);
}

TDirectory* TTree::GetDirectory() const { return fFile; }

Long64_t TTree::GetEntries() const { return fRecord->entries; }

// Linear search. A null or unknown name gives null, and of two branches with the same name the
// first one added is found.
TBranch* TTree::GetBranch(const char* name) {
  for (auto& b : fBranches)
    if (name && b->fName == name) return b.get();
  return nullptr;
}

TBranch* TTree::Branch(const char* name, void* address, const char* leaflist, Int_t bufsize) {
  const std::string list = leaflist ? leaflist : "";
  // The slash must be followed by exactly one character: in "x/F" it sits at 1 and 1 + 2 is the
  // length 3. "a:b/F" passes that test too, hence the separate search for a colon. The npos test
  // stands first so that list.back() is not reached with an empty list.
  const size_t slash = list.find('/');
  if (slash == std::string::npos || slash + 2 != list.size() || list.find(':') != std::string::npos ||
      std::string("FID").find(list.back()) == std::string::npos) {
    streamlog_out(ERROR) << "TTree::Branch: leaf list \"" << list << "\" of branch " << (name ? name : "")
                         << " is not supported (one leaf of type F, I or D)" << std::endl;
    return nullptr;
  }
  return addBranch(name, address, list.back(), bufsize);
}

TBranch* TTree::addBranch(const char* name, void* address, char type, Int_t bufsize) {
  if (!name || !*name) {
    streamlog_out(ERROR) << "TTree::Branch: a branch needs a name" << std::endl;
    return nullptr;
  }
  // Entries already filled would have no value in a late branch, and the record parser refuses a
  // tree whose branches differ in entry count. The fixed branch set also lets queued flushes refer
  // to branches by index.
  if (fRecord->entries > 0) {
    streamlog_out(ERROR) << "TTree::Branch: tree " << fName << " already has " << fRecord->entries
                         << " entries; branch " << name << " not added" << std::endl;
    return nullptr;
  }
  ROOTIO::BranchRecord b;
  b.name = name;
  b.title = b.name + "/" + type;
  b.compress = fFile ? fFile->GetCompressionSettings() : 101;
  // A requested size of 100 bytes or less, zero and negative included, is replaced by 32000.
  b.basketSize = bufsize > 100 ? bufsize : 32000;
  // Gives the basket tables their full maxBaskets length even before anything is flushed.
  b.reserveBasket(0);
  b.leaf.className = std::string("TLeaf") + type;
  b.leaf.name = name;
  b.leaf.title = name;
  b.leaf.lenType = type == 'D' ? 8 : 4;
  fRecord->branches.push_back(b);
  // fBranches.size() is still the old count here, which is the position of the record just pushed;
  // the two lists must grow together.
  fBranches.emplace_back(new TBranch(this, fBranches.size(), b.name.c_str(), b.title.c_str()));
  fBranches.back()->fAddress = address;
  return fBranches.back().get();
}

// Address and *ptr are touched only on a match, so a failed call leaves the earlier binding as it
// was. The type letters must be equal: nothing is converted between float, int and double.
Int_t TTree::bindBranch(const char* name, void* address, char type, TBranch** ptr) {
  TBranch* branch = GetBranch(name);
  if (!branch) {
    streamlog_out(ERROR) << "TTree::SetBranchAddress: unknown branch -> " << (name ? name : "") << std::endl;
    return kMissingBranch;
  }
  if (branch->GetLeafType() != type) {
    streamlog_out(ERROR) << "TTree::SetBranchAddress: the pointer type given (" << typeName(type)
                         << ") does not correspond to the type needed (" << typeName(branch->GetLeafType())
                         << ") by the branch: " << name << std::endl;
    return kMismatch;
  }
  branch->fAddress = address;
  if (ptr) *ptr = branch;
  return kMatch;
}

void TTree::ResetBranchAddresses() {
  for (auto& b : fBranches) {
    b->fAddress = nullptr;
    std::memset(b->fOwnValue, 0, sizeof b->fOwnValue);
  }
}

Long64_t TTree::GetAutoFlush() const { return fRecord->autoFlush; }

void TTree::SetAutoFlush(Long64_t autof) {
  // The commits of flushes still being compressed record the setting of their time.
  if (fFile) fFile->writeAllDeferred("TTree::SetAutoFlush: tree " + fName);
  // A positive value counts entries, a negative one pending bytes, and zero leaves only the basket
  // size to trigger flushes; see Fill.
  fRecord->autoFlush = autof;
  fModified = true;
}

Int_t TTree::Fill() {
  Int_t bytes = 0;
  size_t pending = 0;
  bool mayBeFull = false;  // a branch's basket may not take another entry (or its key length is not known yet)
  for (auto& branch : fBranches) {
    ROOTIO::BranchRecord& b = fRecord->branches[branch->fIndex];
    // Every branch takes its value in the same pass as the counters move, which keeps the entry
    // counts of the branches equal to the tree's.
    appendValue(branch->fPending, leafType(b.leaf), branch->valueAddress());
    ++branch->fPendingEntries;
    ++b.entries;
    ++b.entryNumber;
    const size_t entrySize = size_t(b.leaf.entrySize());
    bytes += Int_t(entrySize);
    pending += branch->fPending.size();
    // Asks whether one more entry would still fit. With basket size 32000, key length 80 and
    // 8-byte values, 3990 entries make 80 + 31920 = 32000, and the next would reach 32008, so the
    // basket goes out right after entry 3990.
    mayBeFull = mayBeFull || branch->fBasketKeyLength == 0 ||
                size_t(branch->fBasketKeyLength) + branch->fPending.size() + entrySize > size_t(b.basketSize);
  }
  ++fRecord->entries;
  ++fEntriesSinceFlush;
  fModified = true;
  // Without a writable file the values just stay pending, where GetEntry can still read them.
  if (!fFile || !fFile->IsWritable()) return bytes;
  try {
    const Long64_t autoFlush = fRecord->autoFlush;
    // autoFlush 1000 flushes once 1000 entries have come since the last full flush. For -1200, one
    // double and one float branch add 12 bytes an entry, so the 100th entry reaches 1200 pending
    // bytes and flushes.
    if ((autoFlush > 0 && fEntriesSinceFlush >= autoFlush) || (autoFlush < 0 && Long64_t(pending) >= -autoFlush)) {
      flushFromFill(allBranches());
      fEntriesSinceFlush = 0;
    } else if (mayBeFull) {
      // Only the branches that are full go out here. fEntriesSinceFlush is left alone, so the
      // entry-based auto-flush keeps its rhythm.
      std::vector<TBranch*> full;
      for (auto& branch : fBranches) {
        const ROOTIO::BranchRecord& b = fRecord->branches[branch->fIndex];
        // Worked out once per branch and kept; as long as it is 0, the loop above sends each Fill
        // into this pass unless an auto-flush comes first.
        if (branch->fBasketKeyLength == 0) branch->fBasketKeyLength = ROOTIO::FileStore::basketKeyLength(b.name, fName);
        const size_t size = size_t(branch->fBasketKeyLength) + branch->fPending.size() + size_t(b.leaf.entrySize());
        if (size > size_t(b.basketSize)) full.push_back(branch.get());
      }
      if (!full.empty()) flushFromFill(full);
    }
    if (fFile->hasDeferred()) fFile->writeDeferred(false);
  } catch (const std::exception& e) {
    // The entry is already counted by now, so -1 means that writing failed, not that the values
    // were refused.
    fFile->reportFailure(("TTree::Fill: tree " + fName).c_str(), e);
    return -1;
  }
  return bytes;
}

Int_t TTree::FlushBaskets(Bool_t) {
  if (!fFile || !fFile->IsWritable()) {
    streamlog_out(ERROR) << "TTree::FlushBaskets: tree " << fName
                         << " is not attached to a file open for writing; nothing written" << std::endl;
    return -1;
  }
  try {
    // Queued flushes hold older entries than the pending bytes, so their baskets must enter the
    // tables first.
    fFile->writeDeferred(true);
    return flushAll(true);
  } catch (const std::exception& e) {
    fFile->reportFailure(("TTree::FlushBaskets: tree " + fName).c_str(), e);
    return -1;
  }
}

std::vector<TBranch*> TTree::allBranches() const {
  std::vector<TBranch*> branches;
  for (const auto& branch : fBranches) branches.push_back(branch.get());
  return branches;
}

void TTree::flushFromFill(const std::vector<TBranch*>& branches) {
  // Written directly, the baskets are on file when checkpoint runs. A deferred flush carries its
  // own commit request instead, which writeFlush honours once its baskets are written.
  if (!fFile->deferredCompression()) {
    for (TBranch* branch : branches) flushBasket(*branch);
    checkpoint(false);
    return;
  }
  deferFlush(branches, true);
}

void TTree::deferFlush(const std::vector<TBranch*>& branches, bool commit) {
  auto flush = std::make_unique<ROOTIO::DeferredFlush>();
  flush->tree = this;
  flush->commit = commit;
  const int setting = fFile->store()->compression();
  for (TBranch* branch : branches) {
    // A branch emptied by an earlier size-driven flush has nothing to add and gets no basket.
    if (branch->fPendingEntries == 0) continue;
    // Not make_shared: the entries are freed once written, whatever offers of the job remain.
    const std::shared_ptr<ROOTIO::PackingJob> job(new ROOTIO::PackingJob(std::move(branch->fPending), setting));
    // Gives the moved-from vector a definite empty state; reserving the old size then spares the
    // next fills from growing it step by step.
    branch->fPending = std::vector<uint8_t>();
    branch->fPending.reserve(job->data().size());
    // The entry count at this moment is the end boundary of the basket. Fill may raise it before
    // the basket is written, so it has to be stored with the job.
    flush->baskets.push_back({branch->fIndex, job, branch->fPendingEntries, fRecord->branches[branch->fIndex].entries});
    branch->fPendingEntries = 0;
    ROOTIO::postPacking(job);
  }
  // Snapshot of all counts, including branches without a basket in this flush, for writeFlush to
  // record.
  flush->treeEntries = fRecord->entries;
  for (const ROOTIO::BranchRecord& b : fRecord->branches) {
    flush->branchEntries.push_back(b.entries);
    flush->branchEntryNumbers.push_back(b.entryNumber);
  }
  fFile->defer(std::move(flush));
}

void TTree::writeFlush(ROOTIO::DeferredFlush& flush) {
  ROOTIO::FileStore& store = *fFile->store();
  for (ROOTIO::DeferredFlush::Basket& basket : flush.baskets) {
    ROOTIO::BranchRecord& b = fRecord->branches[basket.branch];
    const ROOTIO::FileStore::WrittenBasket written = store.writeBasket(
        b.name, fName, b.basketSize, b.leaf.entrySize(), basket.entries, basket.job->data(), basket.job->packed());
    enterBasket(b, written, basket.entries, basket.lastEntry);
    fBytesSinceCommit += written.nbytes;
  }
  // The commit records the entries filled up to the flush, as it would have
  // at the time; those filled since are put back afterwards.
  struct Counts {
    ROOTIO::TreeRecord& record;
    int64_t entries;
    std::vector<std::pair<int64_t, int64_t>> branches;
    // A destructor does the restoring so that the live counts also return when checkpoint throws.
    // It covers only the branches saved so far.
    ~Counts() {
      record.entries = entries;
      for (size_t i = 0; i < branches.size(); ++i)
        std::tie(record.branches[i].entries, record.branches[i].entryNumber) = branches[i];
    }
  } live{*fRecord, fRecord->entries, {}};
  // Say the flush was taken at entry 1000 and 1040 are filled by now: the record must say 1000,
  // since its basket tables end there and the parser rejects a table that does not end at the
  // branch's entry count.
  fRecord->entries = flush.treeEntries;
  for (size_t i = 0; i < fRecord->branches.size(); ++i) {
    ROOTIO::BranchRecord& b = fRecord->branches[i];
    live.branches.emplace_back(b.entries, b.entryNumber);
    b.entries = flush.branchEntries[i];
    b.entryNumber = flush.branchEntryNumbers[i];
  }
  if (flush.commit) checkpoint(false);
}

Int_t TTree::flushAll(bool always) {
  Int_t bytes = 0;
  for (auto& branch : fBranches) bytes += flushBasket(*branch);
  fEntriesSinceFlush = 0;
  checkpoint(always);
  return bytes;
}

// Summed afresh from the branches instead of being tracked, so it must run before each writing of
// the record.
void TTree::updateTotals() {
  fRecord->totBytes = fRecord->zipBytes = 0;
  for (const ROOTIO::BranchRecord& b : fRecord->branches) {
    fRecord->totBytes += b.totBytes;
    fRecord->zipBytes += b.zipBytes;
  }
}

void TTree::checkpoint(bool always) {
  // A commit rewrites the tree record, which grows with the baskets: spaced
  // so that it never outweighs the baskets written since the last one, the
  // cost of streaming stays proportional to the data.
  if (!always && fBytesSinceCommit < fRecordBytes) return;
  updateTotals();
  ROOTIO::FileStore& store = *fFile->store();
  // A crash while filling must keep the last commit: nothing committed is written over.
  store.setCopyOnWrite(true);
  // Stored uncompressed: cheap to rewrite; Write stores the final record compressed.
  const ROOTIO::FileStore::WrittenTree written = store.writeTree(*fRecord, fName, false, fKeyCycle, false);
  // Remembered so that the next checkpoint or Write replaces this copy instead of adding another
  // key.
  fKeyCycle = written.cycle;
  fRecordBytes = written.nbytes;
  fBytesSinceCommit = 0;
  store.commit();
  store.setCopyOnWrite(false);
}

Int_t TTree::flushBasket(TBranch& branch) {
  if (branch.fPendingEntries == 0) return 0;
  ROOTIO::BranchRecord& b = fRecord->branches[branch.fIndex];
  ROOTIO::FileStore& store = *fFile->store();
  const ROOTIO::FileStore::WrittenBasket written =
      store.writeBasket(b.name, fName, b.basketSize, b.leaf.entrySize(), branch.fPendingEntries, branch.fPending,
                        ROOTIO::compress(branch.fPending.data(), branch.fPending.size(), store.compression()));
  // The pending values are the newest entries of the branch, so its current count is the end of
  // this basket.
  enterBasket(b, written, branch.fPendingEntries, b.entries);
  fBytesSinceCommit += written.nbytes;
  // Cleared only after the write succeeded: if it throws, the values remain pending. clear() also
  // keeps the capacity for the next fills.
  branch.fPending.clear();
  branch.fPendingEntries = 0;
  return written.nbytes;
}

Int_t TTree::Write(const char* name, Int_t option, Int_t) {
  if (!fFile || !fFile->IsWritable()) {
    streamlog_out(ERROR) << "TTree::Write: tree " << fName
                         << " is not attached to a file open for writing; nothing written" << std::endl;
    return 0;
  }
  try {
    if (fFile->deferredCompression()) {
      // The last baskets are compressed by the helpers too (in parallel when
      // there are several), then written in branch order as below.
      deferFlush(allBranches(), false);
      fFile->writeDeferred(true);
    } else {
      // Flushes queued earlier come first, so that the tables stay in entry order.
      fFile->writeDeferred(true);
      for (auto& branch : fBranches) flushBasket(*branch);
    }
    fEntriesSinceFlush = 0;
    updateTotals();
    const std::string key = name && *name ? name : fName;
    ROOTIO::FileStore& store = *fFile->store();
    // The copy written by the last flush is this tree in progress: replaced, never kept beside it.
    const int16_t ownCycle = key == fName ? fKeyCycle : int16_t(0);
    const ROOTIO::FileStore::WrittenTree written = store.writeTree(*fRecord, key, (option & kOverwrite) != 0, ownCycle);
    // The stored copy is now a finished one; forgetting its cycle keeps later checkpoints from
    // replacing it as work in progress.
    if (key == fName) fKeyCycle = 0;
    fBytesSinceCommit = 0;
    fModified = false;
    store.commit();
    return written.nbytes;
  } catch (const std::exception& e) {
    fFile->reportFailure(("TTree::Write: tree " + fName + " not written").c_str(), e);
    return 0;
  }
}

void TTree::checkRecords() {
  // Baskets lie close together: one read of the span they cover, when it is not too large.
  int64_t first = INT64_MAX, last = 0;
  for (const ROOTIO::BranchRecord& b : fRecord->branches)
    for (Int_t k = 0; k < b.writeBasket; ++k) {
      first = std::min(first, b.basketSeek[size_t(k)]);
      last = std::max(last, b.basketSeek[size_t(k)] + b.basketBytes[size_t(k)]);
    }
  ROOTIO::FileStore& store = *fFile->store();
  constexpr int64_t kMaxSpan = 64 << 20;
  if (last > first && last - first <= kMaxSpan) store.prefetch(first, last);
  // Drops the prefetched window on every way out, including a throw from loadBasket.
  struct DropWindow {
    ROOTIO::FileStore& store;
    ~DropWindow() { store.prefetch(0, 0); }
  } drop{store};
  for (auto& branch : fBranches) {
    const ROOTIO::BranchRecord& b = fRecord->branches[branch->fIndex];
    // Reading each basket once makes loadBasket compare it with the table; a mismatch leaves this
    // method as an exception.
    for (Int_t k = 0; k < b.writeBasket; ++k) loadBasket(*branch, k);
    branch->fCachedBasket = -1;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<uint8_t>().swap(branch->fCachedData);
  }
}

void TTree::loadBasket(TBranch& branch, Int_t basket) {
  // One basket is cached per branch, so reading entries in sequence unpacks each basket once.
  if (branch.fCachedBasket == basket) return;
  if (!fFile || !fFile->IsOpen()) throw ROOTIO::FormatError("tree " + fName + " has no open file to read from");
  const ROOTIO::BranchRecord& b = fRecord->branches[branch.fIndex];
  const size_t k = size_t(basket);
  ROOTIO::FileStore::BasketData data = fFile->store()->readBasket(b.basketSeek[k], b.basketBytes[k], b.name);
  // The table must agree with the basket's own header: boundaries 100 and 150 demand 50 entries.
  // The cache is replaced only after this check, so index and data stay a matching pair.
  if (data.nevBufSize != b.leaf.entrySize() || data.nevBuf != b.basketEntry[k + 1] - b.basketEntry[k])
    throw ROOTIO::FormatError("basket " + std::to_string(basket) + " of branch " + b.name +
                              " does not hold the entries its branch lists");
  branch.fCachedData = std::move(data.data);
  branch.fCachedBasket = basket;
}

Int_t TTree::GetEntry(Long64_t entry, Int_t) {
  // Out of range returns 0, a failed read -1. Either way the caller must not take the bound
  // variables as this entry's values.
  if (entry < 0 || entry >= fRecord->entries) return 0;
  Int_t bytes = 0;
  try {
    // Entries of flushes still being compressed are read from the file once written.
    if (fFile) fFile->writeDeferred(true);
    for (auto& branch : fBranches) {
      const ROOTIO::BranchRecord& b = fRecord->branches[branch->fIndex];
      const size_t size = size_t(b.leaf.entrySize());
      // First entry not yet in a basket. With boundaries 0, 100, 150 it is 150, and entry 160 is
      // pending value 10.
      const int64_t onDisk = b.writeBasket > 0 ? b.basketEntry[size_t(b.writeBasket)] : 0;
      const uint8_t* source;
      if (entry >= onDisk) {
        const size_t i = size_t(entry - onDisk);
        if (i >= size_t(branch->fPendingEntries))
          throw ROOTIO::FormatError("entry " + std::to_string(entry) + " of branch " + b.name + " is in no basket");
        source = branch->fPending.data() + i * size;
      } else {
        const auto first = b.basketEntry.begin();
        // The search stops after writeBasket + 1 boundaries, as the zeros behind them would break
        // the sorted order. For entry 100 in 0, 100, 150 the first greater boundary has index 2,
        // giving basket 1. Where boundaries repeat, the empty basket is passed over.
        const Int_t k = Int_t(std::upper_bound(first, first + b.writeBasket + 1, entry) - first) - 1;
        loadBasket(*branch, k);
        const size_t i = size_t(entry - b.basketEntry[size_t(k)]);
        // Guards the decode: value i needs (i + 1) * size bytes, so the tenth double needs 80.
        if ((i + 1) * size > branch->fCachedData.size())
          throw ROOTIO::FormatError("basket " + std::to_string(k) + " of branch " + b.name + " is too short");
        source = branch->fCachedData.data() + i * size;
      }
      decodeValue(source, leafType(b.leaf), branch->valueAddress());
      bytes += Int_t(size);
    }
  } catch (const std::exception& e) {
    streamlog_out(ERROR) << "TTree::GetEntry: entry " << entry << " of tree " << fName << ": " << e.what() << std::endl;
    return -1;
  }
  return bytes;
}
