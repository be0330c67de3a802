/*
 * Moves events between memory and ROOT trees by way of plain records: writing turns an event into
 * records with recordsOf and fills one tree per record kind, reading collects the entries by event
 * number and hands them to assembleEvent. Both directions pass each value through a HitFileValues
 * whose addresses the branches hold, so the fields must be set before a Fill and copied out after
 * a GetEntry. The writer expects any number of write calls and then one close; the reader does its
 * file access in the constructor, and read works from memory.
 */
#include "InputRoot.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "TFile.h"
#include "TTree.h"
#include "Tools/OrvexMarlinTools.h"

namespace OrvexApp {

namespace fs = std::filesystem;

// The values the branches of the three trees are filled from and read into.
struct HitFileValues {
  // event, hitId and particleId each serve more than one tree, so a value stays in place from one
  // tree's loop to the next until it is overwritten.
  int event = 0, hitId = 0, volume = 0, layer = 0, module = 0, particleId = 0, charge = 0, nHits = 0;
  double x = 0., y = 0., z = 0., tx = 0., ty = 0., tz = 0., vx = 0., vy = 0., vz = 0., px = 0., py = 0., pz = 0.;
};

namespace {

// Ties a branch to a variable and insists on an exact type match: a branch of float is refused for
// a double variable. The variable must stay in place for as long as entries are read.
template <typename T>
void bind(TTree& tree, const std::string& where, const char* name, T* address) {
  const int status = tree.SetBranchAddress(name, address);
  if (status == TTree::kMissingBranch) throw InputError(where + ": no branch \"" + name + "\"");
  if (status != TTree::kMatch)
    throw InputError(where + ": branch \"" + name + "\" is not of type " +
                     (std::is_same<T, int>::value ? "int" : "double"));
}

// Reads every entry of a tree; `take` gets the entry number after each.
template <typename Take>
void readAll(TTree& tree, const std::string& where, Take take) {
  const long long n = tree.GetEntries();
  for (long long entry = 0; entry < n; ++entry) {
    // GetEntry gives the bytes read: 0 for an entry that is not there, negative for an I/O error.
    // Either one stops the reading, as the bound variables would still hold the entry before.
    if (tree.GetEntry(entry) <= 0)
      throw InputError(where + " entry " + std::to_string(entry) + ": cannot be read (damaged file)");
    take(std::size_t(entry));
  }
}

}  // namespace

// --- writing ---

RootHitWriter::RootHitWriter(std::string path, HitMap map)
    : _path(std::move(path)),
      _temporary(_path + ".part"),
      _map(std::move(map)),
      _branches(std::make_unique<HitFileValues>()) {
  // Opening the file makes it ROOT's current directory, and a new TTree attaches itself to that
  // directory, so the file must come before the trees.
  _file = std::make_unique<TFile>(_temporary.c_str(), "RECREATE");
  if (_file->IsZombie() || !_file->IsOpen())
    throw InputError(_path + ": the hit file cannot be made (" + std::strerror(errno) + ")");
  HitFileValues& b = *_branches;
  _hits = new TTree("hits", "hits: position (mm), volume, layer, module");  // owned by the file
  _hits->Branch("event", &b.event);
  _hits->Branch("hit_id", &b.hitId);
  _hits->Branch("x", &b.x);
  _hits->Branch("y", &b.y);
  _hits->Branch("z", &b.z);
  _hits->Branch("volume_id", &b.volume);
  _hits->Branch("layer_id", &b.layer);
  _hits->Branch("module_id", &b.module);
  _truth = new TTree("truth", "truth of the hits: particle (0 noise), true position (mm)");
  _truth->Branch("event", &b.event);
  _truth->Branch("hit_id", &b.hitId);
  _truth->Branch("particle_id", &b.particleId);
  _truth->Branch("tx", &b.tx);
  _truth->Branch("ty", &b.ty);
  _truth->Branch("tz", &b.tz);
  _particles = new TTree("particles", "particles: vertex (mm), momentum (GeV), charge, hits");
  _particles->Branch("event", &b.event);
  _particles->Branch("particle_id", &b.particleId);
  _particles->Branch("vx", &b.vx);
  _particles->Branch("vy", &b.vy);
  _particles->Branch("vz", &b.vz);
  _particles->Branch("px", &b.px);
  _particles->Branch("py", &b.py);
  _particles->Branch("pz", &b.pz);
  _particles->Branch("q", &b.charge);
  _particles->Branch("nhits", &b.nHits);
}

// Without a completed close the file is dropped and the partial one deleted. The file is closed
// before the removal, and the error code form of remove keeps the destructor from throwing.
RootHitWriter::~RootHitWriter() {
  if (_closed) return;
  _file.reset();
  std::error_code ignored;
  fs::remove(_temporary, ignored);
}

void RootHitWriter::write(std::size_t eventNumber, const OrvexSim::Event& event) {
  std::vector<HitRecord> hits;
  std::vector<ParticleRecord> particles;
  std::vector<TruthRecord> truth;
  // All records are made before the first Fill, so an event that recordsOf refuses leaves no
  // entries in any tree. The message gains the file's path here.
  try {
    recordsOf(event, _map, hits, particles, truth);
  } catch (const InputError& e) {
    throw InputError(_path + ": " + e.what());
  }
  HitFileValues& b = *_branches;
  // Set once: the branch \"event\" of all three trees reads this field, so every entry below
  // carries the same number.
  b.event = static_cast<int>(eventNumber);
  const auto check = [this](int filled) {
    // Fill returns a negative number on a write error, for instance when a full basket cannot be
    // flushed to disk.
    if (filled < 0) throw InputError(_path + ": writing the hit file failed (" + std::strerror(errno) + ")");
  };
  for (const HitRecord& h : hits) {
    b.hitId = static_cast<int>(h.hit);
    b.x = h.position[0];
    b.y = h.position[1];
    b.z = h.position[2];
    b.volume = h.volume;
    b.layer = h.layer;
    b.module = h.module;
    check(_hits->Fill());
  }
  for (const TruthRecord& t : truth) {
    b.hitId = static_cast<int>(t.hit);
    b.particleId = static_cast<int>(t.particle);
    b.tx = t.crossing[0];
    b.ty = t.crossing[1];
    b.tz = t.crossing[2];
    check(_truth->Fill());
  }
  for (const ParticleRecord& p : particles) {
    b.particleId = static_cast<int>(p.id);
    b.vx = p.vertex[0];
    b.vy = p.vertex[1];
    b.vz = p.vertex[2];
    b.px = p.momentum[0];
    b.py = p.momentum[1];
    b.pz = p.momentum[2];
    b.charge = static_cast<int>(p.charge);
    b.nHits = static_cast<int>(p.nHits);
    check(_particles->Fill());
  }
}

// The order matters: trees written, file closed, older file moved aside, then the rename. A
// failure before the rename leaves the data under the temporary name only, for the destructor to
// remove.
void RootHitWriter::close() {
  // kOverwrite replaces a tree header that ROOT may have saved by itself during filling, so no
  // second cycle of the tree stays behind. Write returns 0 bytes on failure.
  for (TTree* tree : {_hits, _truth, _particles})
    if (tree->Write("", TObject::kOverwrite) == 0)
      throw InputError(_path + ": writing the tree \"" + tree->GetName() + "\" failed (" + std::strerror(errno) + ")");
  _file->Close();
  // The trees belong to the file and go with it, so the tree pointers must not be used from here
  // on.
  _file.reset();
  // An earlier hit file of this name is kept, as the ROOT output file is.
  try {
    OrvexMarlin::moveOldFileAside(_path);
  } catch (const std::runtime_error& e) {
    throw InputError(_path + ": " + e.what());
  }
  std::error_code error;
  fs::rename(_temporary, _path, error);
  if (error) throw InputError(_path + ": the hit file cannot be given its name (" + error.message() + ")");
  // Set last, so that an exception from any step above still lets the destructor clean up.
  _closed = true;
}

// --- reading ---

RootHitReader::RootHitReader(std::string path, const OrvexSim::Detector& detector, HitMap map)
    : _path(std::move(path)), _detector(detector), _map(std::move(map)) {
  for (const OrvexSim::DiskLayer& disk : detector.diskLayers)
    if (disk.strips)
      throw InputError(_path +
                       ": the detector has strip disks, whose space points need their strips; hit files "
                       "hold pixel hits only");
  if (!fs::is_regular_file(_path)) throw InputError(_path + ": no such hit file");
  TFile file(_path.c_str());
  if (file.IsZombie() || !file.IsOpen()) throw InputError(_path + ": not a readable ROOT file");
  TTree* hits = dynamic_cast<TTree*>(file.Get("hits"));
  if (hits == nullptr) throw InputError(_path + ": no tree \"hits\"");
  TTree* truth = dynamic_cast<TTree*>(file.Get("truth"));
  TTree* particles = dynamic_cast<TTree*>(file.Get("particles"));
  // Truth and particles refer to each other, so a file has both or neither.
  if ((truth == nullptr) != (particles == nullptr))
    throw InputError(_path + ": a tree \"" + (truth ? "truth" : "particles") + "\" without the tree \"" +
                     (truth ? "particles" : "truth") + "\"");
  _hasTruth = truth != nullptr;

  // Keyed by event number, so the entries of an event need not be adjacent: entries of events 7,
  // 3, 7 give two events, with 3 at index 0 and 7 at index 1.
  std::map<long long, Records> byEvent;
  HitFileValues b;
  const std::string inHits = _path + " tree hits";
  bind(*hits, inHits, "event", &b.event);
  bind(*hits, inHits, "hit_id", &b.hitId);
  bind(*hits, inHits, "x", &b.x);
  bind(*hits, inHits, "y", &b.y);
  bind(*hits, inHits, "z", &b.z);
  bind(*hits, inHits, "volume_id", &b.volume);
  bind(*hits, inHits, "layer_id", &b.layer);
  // module_id is not bound, so a file without that branch is still read and the record's module
  // stays 0.
  readAll(*hits, inHits, [&](std::size_t entry) {
    HitRecord h;
    h.hit = b.hitId;
    h.position[0] = b.x;
    h.position[1] = b.y;
    h.position[2] = b.z;
    h.volume = b.volume;
    h.layer = b.layer;
    h.line = entry;
    Records& r = byEvent[b.event];
    r.number = b.event;
    r.hits.push_back(h);
  });
  if (_hasTruth) {
    const std::string inTruth = _path + " tree truth", inParticles = _path + " tree particles";
    bind(*truth, inTruth, "event", &b.event);
    bind(*truth, inTruth, "hit_id", &b.hitId);
    bind(*truth, inTruth, "particle_id", &b.particleId);
    bind(*truth, inTruth, "tx", &b.tx);
    bind(*truth, inTruth, "ty", &b.ty);
    bind(*truth, inTruth, "tz", &b.tz);
    readAll(*truth, inTruth, [&](std::size_t entry) {
      TruthRecord t;
      t.hit = b.hitId;
      t.particle = b.particleId;
      t.crossing = {b.tx, b.ty, b.tz};
      t.line = entry;
      Records& r = byEvent[b.event];
      r.number = b.event;
      r.truth.push_back(t);
    });
    bind(*particles, inParticles, "event", &b.event);
    bind(*particles, inParticles, "particle_id", &b.particleId);
    bind(*particles, inParticles, "vx", &b.vx);
    bind(*particles, inParticles, "vy", &b.vy);
    bind(*particles, inParticles, "vz", &b.vz);
    bind(*particles, inParticles, "px", &b.px);
    bind(*particles, inParticles, "py", &b.py);
    bind(*particles, inParticles, "pz", &b.pz);
    bind(*particles, inParticles, "q", &b.charge);
    bind(*particles, inParticles, "nhits", &b.nHits);
    readAll(*particles, inParticles, [&](std::size_t entry) {
      ParticleRecord p;
      p.id = b.particleId;
      p.vertex = {b.vx, b.vy, b.vz};
      p.momentum = {b.px, b.py, b.pz};
      p.charge = b.charge;
      p.nHits = b.nHits;
      p.line = entry;
      Records& r = byEvent[b.event];
      r.number = b.event;
      r.particles.push_back(p);
    });
  }
  if (byEvent.empty()) throw InputError(_path + ": the tree \"hits\" holds no hits");
  for (auto& [number, records] : byEvent) _events.push_back(std::move(records));
}

// An index past the last event throws std::out_of_range from at(), not InputError.
OrvexSim::Event RootHitReader::read(std::size_t i) {
  const Records& r = _events.at(i);
  const RecordPlace place = [this, &r](const char* table, std::size_t entry) {
    // Entry 5 of the truth in event 3 reads \"tree truth (event 3) entry 5\". Entry 0 is spelled
    // out for the hits only; for the other tables the place then ends with the event.
    return _path + " tree " + table + " (event " + std::to_string(r.number) + ")" +
           (entry > 0 || std::string(table) == "hits" ? " entry " + std::to_string(entry) : std::string());
  };
  // Null pointers tell assembleEvent that there is no truth, which differs from empty lists.
  // _unmapped adds up over the calls, so reading an event twice counts its unmapped hits twice.
  return assembleEvent(r.hits, _hasTruth ? &r.particles : nullptr, _hasTruth ? &r.truth : nullptr, _detector, _map,
                       place, _unmapped);
}

}  // namespace OrvexApp
