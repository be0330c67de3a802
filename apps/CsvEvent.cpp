#include "CsvEvent.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexApp {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2. * kPi;
constexpr int kVolumeBackwardDisks = 7, kVolumeBarrel = 8, kVolumeForwardDisks = 9, kVolumeSIT = 13;

double azimuth(double x, double y) {
  const double phi = std::atan2(y, x);
  return phi < 0. ? phi + kTwoPi : phi;
}

// The planar hits keep their directions' azimuths in (-pi, pi], as floats.
float wrappedFloat(double phi) { return static_cast<float>(OrvexSim::wrapAngle(phi)); }

// --- reading CSV ---

// One CSV file in memory: its header's columns and its lines.
class CsvFile {
public:
  explicit CsvFile(std::string path) : _path(std::move(path)) {
    _in.open(_path, std::ios::binary);
    if (!_in) throw InputError(_path + ": cannot be opened (" + std::strerror(errno) + ")");
    std::error_code error;
    const std::uintmax_t size = fs::file_size(_path, error);
    _text.resize(error ? kBufferSize : std::min<std::size_t>(kBufferSize, std::size_t(size) + 1));
    nextLine();
    if (_line.empty()) throw InputError(_path + " line 1: no header line");
    std::size_t index = 0;
    for (std::size_t start = 0;; ++index) {
      const std::size_t comma = _line.find(',', start);
      std::string name(_line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\r'; }), name.end());
      _columns[name] = index;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    _nColumns = index + 1;
  }

  /// The index of a column; throws naming the file and the column when it is missing.
  std::size_t column(const std::string& name) const {
    const auto found = _columns.find(name);
    if (found == _columns.end()) throw InputError(_path + " line 1: no column \"" + name + "\" in the header");
    return found->second;
  }

  /// The next line split at commas; false at the end (empty lines are skipped).
  bool next() {
    do {
      if (!nextLine()) return false;
    } while (_line.empty() || _line == "\r");
    _fields.clear();
    for (std::size_t start = 0;;) {
      const std::size_t comma = _line.find(',', start);
      _fields.push_back(_line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!_fields.empty() && !_fields.back().empty() && _fields.back().back() == '\r') _fields.back().remove_suffix(1);
    if (_fields.size() != _nColumns)
      fail("has " + std::to_string(_fields.size()) + " fields, the header " + std::to_string(_nColumns));
    return true;
  }

  double real(std::size_t column, const char* name) const {
    const std::string_view f = field(column);
    double v = 0.;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || end != f.data() + f.size() || f.empty())
      fail(std::string("column ") + name + ": \"" + std::string(f) + "\" is not a number");
    if (!std::isfinite(v)) fail(std::string("column ") + name + ": " + std::string(f) + " is not a finite number");
    return v;
  }

  long long integer(std::size_t column, const char* name) const {
    const std::string_view f = field(column);
    long long v = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || end != f.data() + f.size() || f.empty())
      fail(std::string("column ") + name + ": \"" + std::string(f) + "\" is not an integer");
    return v;
  }

  std::size_t lineNumber() const { return _lineNumber; }

  [[noreturn]] void fail(const std::string& what) const {
    throw InputError(_path + " line " + std::to_string(_lineNumber) + ": " + what);
  }

private:
  std::string_view field(std::size_t column) const { return _fields[column]; }
  // The file is read in blocks; a line is a view into the block, valid until the next line.
  bool nextLine() {
    std::size_t end = findNewline();
    while (end == std::string::npos) {
      if (_eof) {
        if (_offset >= _filled) return false;
        end = _filled;  // a last line without its newline
        break;
      }
      refill();
      end = findNewline();
    }
    _line = std::string_view(_text).substr(_offset, end - _offset);
    _offset = end + 1;
    ++_lineNumber;
    return true;
  }

  void refill() {
    const std::size_t kept = _filled - _offset;
    std::memmove(_text.data(), _text.data() + _offset, kept);
    if (kept == _text.size()) _text.resize(2 * _text.size());  // a line longer than the block
    _offset = 0;
    _in.read(_text.data() + kept, static_cast<std::streamsize>(_text.size() - kept));
    if (_in.bad()) throw InputError(_path + ": cannot be read (" + std::strerror(errno) + ")");
    _filled = kept + static_cast<std::size_t>(_in.gcount());
    _eof = _in.eof();
  }

  std::size_t findNewline() const {
    const void* found = std::memchr(_text.data() + _offset, '\n', _filled - _offset);
    return found == nullptr ? std::string::npos : std::size_t(static_cast<const char*>(found) - _text.data());
  }

  static constexpr std::size_t kBufferSize = 1 << 18;
  std::string _path;
  std::ifstream _in;
  std::string _text;
  std::size_t _offset = 0, _filled = 0;
  bool _eof = false;
  std::size_t _lineNumber = 0;
  std::string_view _line;
  std::vector<std::string_view> _fields;
  std::map<std::string, std::size_t> _columns;
  std::size_t _nColumns = 0;
};

struct CellFields {
  int subdet, side, layer, module, sensor;
};

CellFields decode(int cellID) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(static_cast<UTIL::ulong64>(static_cast<unsigned>(cellID)));
  return {int(decoder[UTIL::ZUNCellID0::subdet]), int(decoder[UTIL::ZUNCellID0::side]),
          int(decoder[UTIL::ZUNCellID0::layer]), int(decoder[UTIL::ZUNCellID0::module]),
          int(decoder[UTIL::ZUNCellID0::sensor])};
}

// Where each cell-ID field lies in the word, read once from the layout.
struct CellIDLayout {
  unsigned offset[5];
  UTIL::ulong64 mask[5];
  CellIDLayout() {
    UTIL::BitField64 layout(UTIL::ZUNCellID0::encoder_string);
    const unsigned fields[5] = {UTIL::ZUNCellID0::subdet, UTIL::ZUNCellID0::side, UTIL::ZUNCellID0::layer,
                                UTIL::ZUNCellID0::module, UTIL::ZUNCellID0::sensor};
    for (int i = 0; i < 5; ++i) {
      offset[i] = layout[fields[i]].offset();
      mask[i] = layout[fields[i]].mask();
    }
  }
};

int encode(const CellFields& f) {
  static const CellIDLayout layout;
  const int values[5] = {f.subdet, f.side, f.layer, f.module, f.sensor};
  UTIL::ulong64 word = 0;
  for (int i = 0; i < 5; ++i)
    word |= (static_cast<UTIL::ulong64>(static_cast<UTIL::long64>(values[i])) << layout.offset[i]) & layout.mask[i];
  return static_cast<int>(static_cast<unsigned>(word & 0xffffffffULL));
}

// A hit of a barrel layer or pixel disk at a measured position, made as the
// simulation makes its hits: u along the azimuth, v along z (barrel) or the
// radius (disk), the layer's resolutions, the module and sensor of the position.
void fillHit(IMPL::TrackerHitPlaneImpl& hit, const OrvexSim::Detector& detector, const HitMapEntry& entry,
             const double position[3]) {
  const double phi = azimuth(position[0], position[1]);
  const double r = std::sqrt(position[0] * position[0] + position[1] * position[1]);
  hit.setPosition(position);
  hit.setU(static_cast<float>(0.5 * kPi), wrappedFloat(phi + 0.5 * kPi));
  if (const OrvexSim::BarrelLayer* layer = detector.findBarrelLayer(entry.subdetector, entry.detectorLayer)) {
    hit.setV(0.f, 0.f);
    hit.setdU(static_cast<float>(layer->resolutionU));
    hit.setdV(static_cast<float>(layer->resolutionV));
    const int ladder = std::min(static_cast<int>(phi / (kTwoPi / layer->nLadders)), layer->nLadders - 1);
    hit.setCellID0(
        encode({entry.subdetector, UTIL::ZUNDetID::barrel, entry.detectorLayer, ladder, position[2] < 0. ? 1 : 2}));
    return;
  }
  const OrvexSim::DiskLayer* layer = detector.findDiskLayer(entry.subdetector, entry.detectorLayer);
  hit.setV(static_cast<float>(0.5 * kPi), wrappedFloat(phi));
  hit.setdU(static_cast<float>(layer->resolutionU));
  hit.setdV(static_cast<float>(layer->resolutionV));
  const int petal = std::min(std::max(static_cast<int>(phi / (kTwoPi / layer->nPetals)), 0), layer->nPetals - 1);
  const double band = (r - layer->innerRadius) / (layer->outerRadius - layer->innerRadius) * layer->sensorsPerPetal;
  const int sensor = std::min(std::max(static_cast<int>(band), 0), layer->sensorsPerPetal - 1) + 1;
  hit.setCellID0(encode({entry.subdetector, position[2] < 0. ? -1 : 1, entry.detectorLayer, petal, sensor}));
}

// --- writing ---

std::string number(double x) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, result.ptr);
}

std::string eventPrefix(const std::string& folder, std::size_t eventNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "event%09zu", eventNumber);
  return (fs::path(folder) / name).string();
}

// A file written under a temporary name, renamed by commit().
class PendingFile {
public:
  explicit PendingFile(std::string path) : _path(std::move(path)), _temporary(_path + ".part") {
    _out.open(_temporary, std::ios::binary | std::ios::trunc);
    if (!_out) throw InputError(_path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!_committed) {
      _out.close();
      std::error_code ignored;
      fs::remove(_temporary, ignored);
    }
  }
  std::ofstream& out() { return _out; }
  /// Checks every write, then closes; throws InputError when the file is not complete.
  void close() {
    _out.close();
    if (!_out) throw InputError(_path + ": writing failed (" + std::strerror(errno) + ")");
  }
  void commit() {
    std::error_code error;
    fs::rename(_temporary, _path, error);
    if (error) throw InputError(_path + ": cannot be written (" + error.message() + ")");
    _committed = true;
  }

private:
  std::string _path, _temporary;
  std::ofstream _out;
  bool _committed = false;
};

}  // namespace

// --- HitMap ---

HitMap HitMap::standard(const OrvexSim::Detector& detector) {
  std::vector<HitMapEntry> entries;
  for (const OrvexSim::DiskLayer& disk : detector.diskLayers) {
    entries.push_back({kVolumeBackwardDisks, 2 * (disk.layer + 1), disk.subdetector, disk.layer, -1});
    entries.push_back({kVolumeForwardDisks, 2 * (disk.layer + 1), disk.subdetector, disk.layer, +1});
  }
  for (const OrvexSim::BarrelLayer& layer : detector.barrelLayers)
    entries.push_back({layer.subdetector == UTIL::ZUNDetID::SIT ? kVolumeSIT : kVolumeBarrel, 2 * (layer.layer + 1),
                       layer.subdetector, layer.layer, 0});
  return HitMap(std::move(entries));
}

const HitMapEntry* HitMap::find(int volume, int layer, double z) const {
  for (const HitMapEntry& e : _entries)
    if (e.volume == volume && e.layer == layer && (e.side == 0 || (e.side < 0) == (z < 0.))) return &e;
  return nullptr;
}

const HitMapEntry* HitMap::findLayer(int subdetector, int detectorLayer, int side) const {
  for (const HitMapEntry& e : _entries)
    if (e.subdetector == subdetector && e.detectorLayer == detectorLayer && (e.side == 0 || e.side == side)) return &e;
  return nullptr;
}

// --- writing ---

void writeCsvEvent(const std::string& folder, std::size_t eventNumber, const OrvexSim::Event& event,
                   const OrvexSim::Detector& /*detector*/, const HitMap& map) {
  const std::string prefix = eventPrefix(folder, eventNumber);
  PendingFile hits(prefix + "-hits.csv"), truth(prefix + "-truth.csv"), particles(prefix + "-particles.csv");
  hits.out() << "hit_id,x,y,z,volume_id,layer_id,module_id\n";
  truth.out() << "hit_id,particle_id,tx,ty,tz,tpx,tpy,tpz,weight\n";
  std::vector<std::size_t> nHits(event.particles().size(), 0);
  std::size_t hitId = 0;
  for (const EVENT::TrackerHit* hit : event.hits()) {
    if (hit->getType() != 0 || !dynamic_cast<const EVENT::TrackerHitPlane*>(hit))
      throw InputError(prefix +
                       "-hits.csv: a hit that is not a pixel hit (a strip disk's space point) cannot be "
                       "written to a CSV event file");
    const CellFields cell = decode(hit->getCellID0());
    const HitMapEntry* entry = map.findLayer(cell.subdet, cell.layer, cell.side);
    if (entry == nullptr)
      throw InputError(prefix + "-hits.csv: the hit map names no volume for subdetector " +
                       std::to_string(cell.subdet) + " layer " + std::to_string(cell.layer));
    const double* x = hit->getPosition();
    ++hitId;
    hits.out() << hitId << ',' << number(x[0]) << ',' << number(x[1]) << ',' << number(x[2]) << ',' << entry->volume
               << ',' << entry->layer << ',' << cell.module + 1 << '\n';
    const OrvexSim::HitTruth& t = event.truthOf(hit);
    const OrvexSim::Vec3 p =
        t.particle >= 0 ? event.particles()[std::size_t(t.particle)].momentum : OrvexSim::Vec3{0., 0., 0.};
    if (t.particle >= 0) ++nHits[std::size_t(t.particle)];
    truth.out() << hitId << ',' << t.particle + 1 << ',' << number(t.crossing[0]) << ',' << number(t.crossing[1]) << ','
                << number(t.crossing[2]) << ',' << number(p[0]) << ',' << number(p[1]) << ',' << number(p[2]) << ",0\n";
  }
  particles.out() << "particle_id,vx,vy,vz,px,py,pz,q,nhits\n";
  for (std::size_t i = 0; i < event.particles().size(); ++i) {
    const OrvexSim::SimParticle& p = event.particles()[i];
    particles.out() << i + 1 << ',' << number(p.vertex[0]) << ',' << number(p.vertex[1]) << ',' << number(p.vertex[2])
                    << ',' << number(p.momentum[0]) << ',' << number(p.momentum[1]) << ',' << number(p.momentum[2])
                    << ',' << p.charge << ',' << nHits[i] << '\n';
  }
  hits.close();
  truth.close();
  particles.close();
  hits.commit();
  truth.commit();
  particles.commit();
}

// --- reading ---

CsvEventReader::CsvEventReader(std::string folder, const OrvexSim::Detector& detector, HitMap map)
    : _folder(std::move(folder)), _detector(detector), _map(std::move(map)) {
  for (const OrvexSim::DiskLayer& disk : detector.diskLayers)
    if (disk.strips)
      throw InputError("CSV input " + _folder +
                       ": the detector has strip disks, whose space points need their strips; the CSV event files "
                       "hold pixel hits only");
  for (const HitMapEntry& e : _map.entries())
    if (!detector.findBarrelLayer(e.subdetector, e.detectorLayer) &&
        !detector.findDiskLayer(e.subdetector, e.detectorLayer))
      throw InputError("CSV input: the hit map sends volume " + std::to_string(e.volume) + " layer " +
                       std::to_string(e.layer) + " to subdetector " + std::to_string(e.subdetector) + " layer " +
                       std::to_string(e.detectorLayer) + ", which the detector does not have");
  std::error_code error;
  if (!fs::is_directory(_folder, error)) throw InputError("CSV input " + _folder + ": not a folder");
  const std::regex hitsFile(R"((event[0-9]+)-hits\.csv)");
  for (const fs::directory_entry& entry : fs::directory_iterator(_folder, error)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, m, hitsFile)) _events.push_back(m[1]);
  }
  if (error) throw InputError("CSV input " + _folder + ": cannot be listed (" + error.message() + ")");
  if (_events.empty()) throw InputError("CSV input " + _folder + ": no eventNNNNNNNNN-hits.csv files");
  std::sort(_events.begin(), _events.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::size_t withTruth = 0;
  for (const std::string& event : _events) {
    const fs::path base = fs::path(_folder) / event;
    const bool truth = fs::exists(base.string() + "-truth.csv"),
               particles = fs::exists(base.string() + "-particles.csv");
    if (truth != particles)
      throw InputError("CSV input " + base.string() + ": " +
                       (truth ? "-truth.csv without -particles.csv" : "-particles.csv without -truth.csv"));
    withTruth += truth ? 1 : 0;
  }
  if (withTruth != 0 && withTruth != _events.size())
    throw InputError("CSV input " + _folder + ": " + std::to_string(withTruth) + " of " +
                     std::to_string(_events.size()) + " events have truth files; either all or none may");
  _hasTruth = withTruth != 0;
}

namespace {

// The truth of a hit, the particle as an index into the particles (-1 for noise).
struct HitTruthRow {
  long long hit = 0;
  int particle = -1;
  OrvexSim::Vec3 crossing{0., 0., 0.};
  bool used = false;
};

struct TruthTables {
  std::vector<OrvexSim::SimParticle> particles;
  std::vector<HitTruthRow> hits;  ///< ascending in hit_id
};

// Reads -particles.csv and -truth.csv of an event and checks them against each other.
TruthTables readTruth(const std::string& base, double bz) {
  TruthTables tables;
  std::unordered_map<long long, std::size_t> particleIndex;
  std::vector<std::size_t> expectedHits;
  CsvFile file(base + "-particles.csv");
  const std::size_t id = file.column("particle_id"), vx = file.column("vx"), vy = file.column("vy"),
                    vz = file.column("vz"), px = file.column("px"), py = file.column("py"), pz = file.column("pz"),
                    q = file.column("q"), nh = file.column("nhits");
  while (file.next()) {
    const long long pid = file.integer(id, "particle_id");
    if (pid == 0) file.fail("particle_id 0 is the id of noise");
    if (!particleIndex.emplace(pid, tables.particles.size()).second)
      file.fail("particle_id " + std::to_string(pid) + " is given twice");
    OrvexSim::SimParticle p;
    p.vertex = {file.real(vx, "vx"), file.real(vy, "vy"), file.real(vz, "vz")};
    p.momentum = {file.real(px, "px"), file.real(py, "py"), file.real(pz, "pz")};
    const long long charge = file.integer(q, "q");
    const double pT = std::sqrt(p.momentum[0] * p.momentum[0] + p.momentum[1] * p.momentum[1]);
    if (charge != 1 && charge != -1) file.fail("column q: charge " + std::to_string(charge) + " is not +1 or -1");
    if (!(pT > 0.)) file.fail("the particle has no transverse momentum");
    p.charge = int(charge);
    OrvexSim::TrackPoint point;
    point.position = p.vertex;
    point.cosPhi = p.momentum[0] / pT;
    point.sinPhi = p.momentum[1] / pT;
    point.omega = OrvexSim::curvature(p.charge, pT, bz);
    point.tanLambda = p.momentum[2] / pT;
    p.helix = OrvexSim::perigeeOf(point, {0., 0., 0.});
    tables.particles.push_back(std::move(p));
    const long long n = file.integer(nh, "nhits");
    if (n < 0) file.fail("column nhits: " + std::to_string(n) + " is negative");
    expectedHits.push_back(std::size_t(n));
  }

  CsvFile truthFile(base + "-truth.csv");
  const std::size_t hid = truthFile.column("hit_id"), tpid = truthFile.column("particle_id"),
                    tx = truthFile.column("tx"), ty = truthFile.column("ty"), tz = truthFile.column("tz");
  std::vector<std::size_t> counted(tables.particles.size(), 0);
  bool sorted = true;
  while (truthFile.next()) {
    HitTruthRow t;
    t.hit = truthFile.integer(hid, "hit_id");
    const long long pid = truthFile.integer(tpid, "particle_id");
    t.crossing = {truthFile.real(tx, "tx"), truthFile.real(ty, "ty"), truthFile.real(tz, "tz")};
    if (pid != 0) {
      const auto found = particleIndex.find(pid);
      if (found == particleIndex.end())
        truthFile.fail("particle_id " + std::to_string(pid) + " is not in " + base + "-particles.csv");
      ++counted[found->second];
      t.particle = int(found->second);
    }
    if (!tables.hits.empty() && !(tables.hits.back().hit < t.hit)) sorted = false;
    tables.hits.push_back(t);
  }
  if (!sorted) {
    std::stable_sort(tables.hits.begin(), tables.hits.end(),
                     [](const HitTruthRow& a, const HitTruthRow& b) { return a.hit < b.hit; });
    for (std::size_t k = 1; k < tables.hits.size(); ++k)
      if (tables.hits[k].hit == tables.hits[k - 1].hit)
        throw InputError(base + "-truth.csv: hit_id " + std::to_string(tables.hits[k].hit) + " is given twice");
  }
  for (const auto& [pid, index] : particleIndex)
    if (counted[index] != expectedHits[index])
      throw InputError(base + "-particles.csv: particle_id " + std::to_string(pid) + " has nhits " +
                       std::to_string(expectedHits[index]) + " but " + std::to_string(counted[index]) +
                       " hits in the truth file");
  return tables;
}

struct HitRow {
  long long hit = 0;
  double position[3] = {0., 0., 0.};
  const HitMapEntry* entry = nullptr;  ///< null: not mapped
  std::size_t line = 0;
};

}  // namespace

OrvexSim::Event CsvEventReader::read(std::size_t i) {
  const std::string base = (fs::path(_folder) / _events.at(i)).string();
  // The truth files are read on a second thread while this one reads the hits.
  std::future<TruthTables> truthTask;
  if (_hasTruth) truthTask = std::async(std::launch::async, readTruth, base, _detector.bz);

  std::vector<HitRow> rows;
  {
    CsvFile file(base + "-hits.csv");
    const std::size_t hid = file.column("hit_id"), cx = file.column("x"), cy = file.column("y"), cz = file.column("z"),
                      vol = file.column("volume_id"), lay = file.column("layer_id");
    while (file.next()) {
      HitRow row;
      row.hit = file.integer(hid, "hit_id");
      row.position[0] = file.real(cx, "x");
      row.position[1] = file.real(cy, "y");
      row.position[2] = file.real(cz, "z");
      const int volume = int(file.integer(vol, "volume_id")), layer = int(file.integer(lay, "layer_id"));
      row.entry = _map.find(volume, layer, row.position[2]);
      if (row.entry != nullptr && row.entry->side == 0 && row.position[2] == 0. &&
          _detector.findDiskLayer(row.entry->subdetector, row.entry->detectorLayer))
        file.fail("a disk hit at z = 0 belongs to neither side");
      row.line = file.lineNumber();
      rows.push_back(row);
    }
  }
  TruthTables truth = _hasTruth ? truthTask.get() : TruthTables();
  const auto failAt = [&base](const HitRow& row, const std::string& what) {
    throw InputError(base + "-hits.csv line " + std::to_string(row.line) + ": " + what);
  };

  OrvexSim::Event event;
  std::vector<std::vector<EVENT::TrackerHit*>> particleHits(truth.particles.size());
  std::size_t unmapped = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const HitRow& row = rows[k];
    OrvexSim::HitTruth hitTruth;
    hitTruth.crossing = {row.position[0], row.position[1], row.position[2]};
    if (_hasTruth) {
      // The files usually list the hits in one order: try the same row first.
      std::vector<HitTruthRow>& t = truth.hits;
      HitTruthRow* found = k < t.size() && t[k].hit == row.hit ? &t[k] : nullptr;
      if (found == nullptr) {
        const auto at = std::lower_bound(t.begin(), t.end(), row.hit,
                                         [](const HitTruthRow& a, long long id) { return a.hit < id; });
        if (at != t.end() && at->hit == row.hit) found = &*at;
      }
      if (found == nullptr) failAt(row, "hit_id " + std::to_string(row.hit) + " is not in " + base + "-truth.csv");
      if (found->used) failAt(row, "hit_id " + std::to_string(row.hit) + " is given twice");
      found->used = true;
      hitTruth.particle = found->particle;
      hitTruth.crossing = found->crossing;
    }
    if (row.entry == nullptr) {
      ++unmapped;
      continue;
    }
    IMPL::TrackerHitPlaneImpl& hit = event.addPlaneHit(hitTruth);
    fillHit(hit, _detector, *row.entry, row.position);
    if (hitTruth.particle >= 0) particleHits[std::size_t(hitTruth.particle)].push_back(&hit);
  }
  for (const HitTruthRow& t : truth.hits)
    if (!t.used)
      throw InputError(base + "-truth.csv: hit_id " + std::to_string(t.hit) + " is not in " + base + "-hits.csv");
  if (!_hasTruth) {
    std::vector<std::pair<long long, std::size_t>> ids;
    ids.reserve(rows.size());
    for (const HitRow& row : rows) ids.emplace_back(row.hit, row.line);
    std::sort(ids.begin(), ids.end());
    for (std::size_t k = 1; k < ids.size(); ++k)
      if (ids[k].first == ids[k - 1].first)
        throw InputError(base + "-hits.csv line " + std::to_string(std::max(ids[k].second, ids[k - 1].second)) +
                         ": hit_id " + std::to_string(ids[k].first) + " is given twice");
  }
  for (std::size_t p = 0; p < truth.particles.size(); ++p) {
    truth.particles[p].hits = std::move(particleHits[p]);
    event.addParticle(std::move(truth.particles[p]));
  }
  event.finishAdding();
  _unmapped += unmapped;
  return event;
}

}  // namespace OrvexApp
