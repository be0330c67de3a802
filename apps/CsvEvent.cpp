/*
 * Converts events to and from sets of three CSV files, with a map between the files' volume and
 * layer numbers and the detector's layers. Writing turns the event into records first, fills three
 * temporary files, closes them all and only then renames them. Reading checks the detector, the
 * map and the folder once, in the reader's constructor; read() then parses the hits while a second
 * thread parses the truth tables, and hands both to assembleEvent. Records carry their line
 * numbers along, so that an inconsistency between tables can still be traced to its row.
 */
#include "CsvEvent.h"

#include "InputEvent.h"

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
#include <sstream>
#include <system_error>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexApp {

namespace fs = std::filesystem;

namespace {

constexpr int kVolumeBackwardDisks = 7, kVolumeBarrel = 8, kVolumeForwardDisks = 9, kVolumeSIT = 13;

// "eventNNN" of a file named eventNNN-hits.csv (one digit or more), else empty.
std::string eventOfHitsFile(const std::string& name) {
  const std::string prefix = "event", suffix = "-hits.csv";
  // The length test demands at least one character between prefix and suffix. "event12-hits.csv"
  // gives "event12"; "eventA-hits.csv" gives nothing, and neither does "event12-hits.csv.part", so
  // a temporary file left by an interrupted write is not taken for an event.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  const std::string event = name.substr(0, name.size() - suffix.size());
  for (std::size_t i = prefix.size(); i < event.size(); ++i)
    if (event[i] < '0' || event[i] > '9') return "";
  return event;
}

// --- reading CSV ---

// One CSV file in memory: its header's columns and its lines.
class CsvFile {
public:
  explicit CsvFile(std::string path) : _path(std::move(path)) {
    _in.open(_path, std::ios::binary);
    if (!_in) throw InputError(_path + ": cannot be opened (" + std::strerror(errno) + ")");
    std::error_code error;
    const std::uintmax_t size = fs::file_size(_path, error);
    _bytes = error ? 0 : std::size_t(size);
    // One byte more than the file's size lets the first read run into the end of a small file and
    // set eof at once, without a second read. It also keeps the buffer from being empty, which
    // refill could not enlarge by doubling.
    _text.resize(error ? kBufferSize : std::min<std::size_t>(kBufferSize, _bytes + 1));
    nextLine();
    if (_line.empty()) throw InputError(_path + " line 1: no header line");
    std::size_t index = 0;
    for (std::size_t start = 0;; ++index) {
      const std::size_t comma = _line.find(',', start);
      std::string name(_line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      // Spaces and carriage returns are dropped wherever they stand, so "hit_id, x" and a header
      // with Windows line ends match the plain names. If a name occurs twice, the later column
      // replaces the earlier one.
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\r'; }), name.end());
      _columns[name] = index;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // The loop leaves by break, before its increment, so index is still that of the last column: 2
    // for "a,b,c", hence 3 columns.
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
    // One pass over the line: the fields are short, a call per field would cost more.
    _fields.clear();
    // The fields are views into the text block, not copies; the next call of next() may move or
    // overwrite what they point to, so a caller converts the values it needs before going on.
    const char* const begin = _line.data();
    const char* const end = begin + _line.size();
    const char* start = begin;
    for (const char* c = begin; c != end; ++c)
      if (*c == ',') {
        _fields.emplace_back(start, std::size_t(c - start));
        start = c + 1;
      }
    // The part behind the last comma is a field even when it is empty: "1,2," has three.
    _fields.emplace_back(start, std::size_t(end - start));
    if (!_fields.empty() && !_fields.back().empty() && _fields.back().back() == '\r') _fields.back().remove_suffix(1);
    // Equal counts keep field() in range, since it indexes without a check and column() returns
    // only positions found in the header.
    if (_fields.size() != _nColumns)
      fail("has " + std::to_string(_fields.size()) + " fields, the header " + std::to_string(_nColumns));
    return true;
  }

  // The whole field must be consumed, so "1.5mm", a leading space or an empty field is refused, as
  // is a value out of a double's range. from_chars ignores the locale: the decimal sign is a point
  // everywhere. It does accept "inf" and "nan", which the finiteness test then turns away.
  double real(std::size_t column, const char* name) const {
    const std::string_view f = field(column);
    double v = 0.;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || end != f.data() + f.size() || f.empty())
      fail(std::string("column ") + name + ": \"" + std::string(f) + "\" is not a number");
    if (!std::isfinite(v)) fail(std::string("column ") + name + ": " + std::string(f) + " is not a finite number");
    return v;
  }

  // As real(), with the whole field consumed: "3.0" is refused because parsing stops at the point,
  // and so is a number too large for long long.
  long long integer(std::size_t column, const char* name) const {
    const std::string_view f = field(column);
    long long v = 0;
    const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (ec != std::errc() || end != f.data() + f.size() || f.empty())
      fail(std::string("column ") + name + ": \"" + std::string(f) + "\" is not an integer");
    return v;
  }

  std::size_t lineNumber() const { return _lineNumber; }
  /// The file's size (0 when unknown), to reserve room for its rows.
  std::size_t bytes() const { return _bytes; }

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
      // The line continues beyond the block. refill moves its beginning to the front, which
      // changes all positions, so the search starts again from the new offset.
      refill();
      end = findNewline();
    }
    _line = std::string_view(_text).substr(_offset, end - _offset);
    _offset = end + 1;
    ++_lineNumber;
    return true;
  }

  // Keeps the unread rest and reads behind it: with 262144 bytes in the block and the offset at
  // 262000, the last 144 move to the front and up to 262000 new ones follow. The ranges may
  // overlap, hence memmove. The block doubles only when the rest fills it entirely, as otherwise
  // there would be no room to read into.
  void refill() {
    const std::size_t kept = _filled - _offset;
    std::memmove(_text.data(), _text.data() + _offset, kept);
    if (kept == _text.size()) _text.resize(2 * _text.size());  // a line longer than the block
    _offset = 0;
    _in.read(_text.data() + kept, static_cast<std::streamsize>(_text.size() - kept));
    // A read that meets the end of the file sets the fail bit as well as eof, so only the bad bit
    // marks an error here.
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
  // The unread bytes of _text are those from _offset up to _filled; what lies behind _filled is
  // stale or unset, since the size of _text is only its capacity for reading.
  std::size_t _offset = 0, _filled = 0, _bytes = 0;
  bool _eof = false;
  std::size_t _lineNumber = 0;
  std::string_view _line;
  std::vector<std::string_view> _fields;
  std::map<std::string, std::size_t> _columns;
  std::size_t _nColumns = 0;
};

// --- writing ---

std::string number(double x) {
  // Without a precision, to_chars writes the shortest text that reads back as the same double, 0.1
  // as "0.1", so positions and momenta survive a round trip exactly. The longest such text fits in
  // the 32 characters.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, result.ptr);
}

std::string eventPrefix(const std::string& folder, std::size_t eventNumber) {
  char name[32];
  // Pads to nine digits, so 1000 gives "event000001000"; a longer number simply widens the name,
  // which the reader's ordering by length allows for.
  std::snprintf(name, sizeof name, "event%09zu", eventNumber);
  return (fs::path(folder) / name).string();
}

// A file written under a temporary name, renamed by commit().
class PendingFile {
public:
  // _temporary is built from _path, not from the moved-from parameter, which relies on _path being
  // declared first.
  explicit PendingFile(std::string path) : _path(std::move(path)), _temporary(_path + ".part") {
    _out.open(_temporary, std::ios::binary | std::ios::trunc);
    if (!_out) throw InputError(_path + ": cannot be written (" + std::strerror(errno) + ")");
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Reached without a commit, for instance when an exception unwinds writeCsvEvent, this removes
  // the temporary file. The error code overload is used so that a failed removal does not throw
  // out of a destructor.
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
    // Closing flushes the last buffered bytes, and a stream's error bits stay set once raised, so
    // this one test covers all writes before it too.
    _out.close();
    if (!_out) throw InputError(_path + ": writing failed (" + std::strerror(errno) + ")");
  }
  // To be called after close(); earlier, the final name could appear on a file whose last bytes
  // are not yet written. The flag is set only after the rename succeeded, so a failure still lets
  // the destructor clean up.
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
  // Each disk layer gets two entries that differ in volume and side, both leading to the same
  // detector layer; a barrel layer gets one with side 0, which matches at any z. Cell-ID layer 3
  // becomes layer 8 in the file.
  for (const OrvexSim::DiskLayer& disk : detector.diskLayers) {
    entries.push_back({kVolumeBackwardDisks, 2 * (disk.layer + 1), disk.subdetector, disk.layer, -1});
    entries.push_back({kVolumeForwardDisks, 2 * (disk.layer + 1), disk.subdetector, disk.layer, +1});
  }
  for (const OrvexSim::BarrelLayer& layer : detector.barrelLayers)
    entries.push_back({layer.subdetector == UTIL::ZUNDetID::SIT ? kVolumeSIT : kVolumeBarrel, 2 * (layer.layer + 1),
                       layer.subdetector, layer.layer, 0});
  return HitMap(std::move(entries));
}

// The first matching entry wins. An entry with side -1 takes only z < 0, one with side +1 takes z
// >= 0, so a hit at exactly z = 0 counts as forward. The pointer leads into the map's own vector
// and is valid only as long as the map.
const HitMapEntry* HitMap::find(int volume, int layer, double z) const {
  for (const HitMapEntry& e : _entries)
    if (e.volume == volume && e.layer == layer && (e.side == 0 || (e.side < 0) == (z < 0.))) return &e;
  return nullptr;
}

// The reverse search compares sides exactly unless the entry has side 0: asking with side 0 does
// not find a disk that is entered once per side.
const HitMapEntry* HitMap::findLayer(int subdetector, int detectorLayer, int side) const {
  for (const HitMapEntry& e : _entries)
    if (e.subdetector == subdetector && e.detectorLayer == detectorLayer && (e.side == 0 || e.side == side)) return &e;
  return nullptr;
}

// --- writing ---

void writeCsvEvent(const std::string& folder, std::size_t eventNumber, const OrvexSim::Event& event,
                   const OrvexSim::Detector& /*detector*/, const HitMap& map) {
  const std::string prefix = eventPrefix(folder, eventNumber);
  std::vector<HitRecord> hitRecords;
  std::vector<ParticleRecord> particleRecords;
  std::vector<TruthRecord> truthRecords;
  // The records are made before any file is opened, so an event that cannot be expressed through
  // the map leaves the folder untouched.
  try {
    recordsOf(event, map, hitRecords, particleRecords, truthRecords);
  } catch (const InputError& e) {
    throw InputError(prefix + "-hits.csv: " + e.what());
  }
  PendingFile hits(prefix + "-hits.csv"), truth(prefix + "-truth.csv"), particles(prefix + "-particles.csv");
  hits.out() << "hit_id,x,y,z,volume_id,layer_id,module_id\n";
  for (const HitRecord& h : hitRecords)
    hits.out() << h.hit << ',' << number(h.position[0]) << ',' << number(h.position[1]) << ',' << number(h.position[2])
               << ',' << h.volume << ',' << h.layer << ',' << h.module << '\n';
  // The truth momentum is the particle's at its vertex: the simulation keeps the crossing, not the momentum there.
  truth.out() << "hit_id,particle_id,tx,ty,tz,tpx,tpy,tpz,weight\n";
  for (const TruthRecord& t : truthRecords) {
    // Particle numbers are used as positions counted from 1, so particle 3 is particleRecords[2];
    // this relies on recordsOf numbering them in order. Noise, with particle 0, has no record and
    // gets zero momentum.
    const OrvexSim::Vec3 p =
        t.particle > 0 ? particleRecords[std::size_t(t.particle - 1)].momentum : OrvexSim::Vec3{0., 0., 0.};
    truth.out() << t.hit << ',' << t.particle << ',' << number(t.crossing[0]) << ',' << number(t.crossing[1]) << ','
                << number(t.crossing[2]) << ',' << number(p[0]) << ',' << number(p[1]) << ',' << number(p[2]) << ",0\n";
  }
  particles.out() << "particle_id,vx,vy,vz,px,py,pz,q,nhits\n";
  for (const ParticleRecord& p : particleRecords)
    particles.out() << p.id << ',' << number(p.vertex[0]) << ',' << number(p.vertex[1]) << ',' << number(p.vertex[2])
                    << ',' << number(p.momentum[0]) << ',' << number(p.momentum[1]) << ',' << number(p.momentum[2])
                    << ',' << p.charge << ',' << p.nHits << '\n';
  // All three are closed, and so checked, before the first rename: a write that fails, say on a
  // full disk, is found while no final name has been touched.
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
  // Checked once for the whole map, so that a wrong entry shows up at the start and not at the
  // first hit that happens to use it.
  for (const HitMapEntry& e : _map.entries())
    if (!detector.findBarrelLayer(e.subdetector, e.detectorLayer) &&
        !detector.findDiskLayer(e.subdetector, e.detectorLayer))
      throw InputError("CSV input: the hit map sends volume " + std::to_string(e.volume) + " layer " +
                       std::to_string(e.layer) + " to subdetector " + std::to_string(e.subdetector) + " layer " +
                       std::to_string(e.detectorLayer) + ", which the detector does not have");
  std::error_code error;
  if (!fs::is_directory(_folder, error)) throw InputError("CSV input " + _folder + ": not a folder");
  for (const fs::directory_entry& entry : fs::directory_iterator(_folder, error)) {
    const std::string event = eventOfHitsFile(entry.path().filename().string());
    if (!event.empty()) _events.push_back(event);
  }
  // If the folder cannot be opened, the loop above runs zero times; testing the error before the
  // empty list reports the cause and not merely that no files were found.
  if (error) throw InputError("CSV input " + _folder + ": cannot be listed (" + error.message() + ")");
  if (_events.empty()) throw InputError("CSV input " + _folder + ": no eventNNNNNNNNN-hits.csv files");
  // Folder listings come in no fixed order. Comparing lengths first puts event9 before event10,
  // which a plain text comparison would reverse; among names of equal length, text order is number
  // order.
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
  // A mixture, such as 3 of 5 events with truth, is refused so that the single flag _hasTruth
  // holds for every event of the folder.
  if (withTruth != 0 && withTruth != _events.size())
    throw InputError("CSV input " + _folder + ": " + std::to_string(withTruth) + " of " +
                     std::to_string(_events.size()) + " events have truth files; either all or none may");
  _hasTruth = withTruth != 0;
}

namespace {

struct TruthTables {
  std::vector<ParticleRecord> particles;
  std::vector<TruthRecord> truth;
};

// Reads -particles.csv and -truth.csv of an event.
TruthTables readTruth(const std::string& base) {
  TruthTables tables;
  CsvFile file(base + "-particles.csv");
  // The columns are looked up by name once, before the rows, so a missing one is reported against
  // the header and the loop only indexes.
  const std::size_t id = file.column("particle_id"), vx = file.column("vx"), vy = file.column("vy"),
                    vz = file.column("vz"), px = file.column("px"), py = file.column("py"), pz = file.column("pz"),
                    q = file.column("q"), nh = file.column("nhits");
  while (file.next()) {
    ParticleRecord p;
    p.id = file.integer(id, "particle_id");
    p.vertex = {file.real(vx, "vx"), file.real(vy, "vy"), file.real(vz, "vz")};
    p.momentum = {file.real(px, "px"), file.real(py, "py"), file.real(pz, "pz")};
    p.charge = file.integer(q, "q");
    p.nHits = file.integer(nh, "nhits");
    p.line = file.lineNumber();
    tables.particles.push_back(p);
  }
  CsvFile truthFile(base + "-truth.csv");
  // Dividing by less than the smallest usual row overestimates the number of rows, so the vector
  // rarely has to grow: 4000000 bytes reserve 100000 rows, where rows of 100 bytes need 40000.
  tables.truth.reserve(truthFile.bytes() / 40);  // a truth row takes some 50 to 150 bytes
  // Only these five columns are required; the momentum and weight columns that writeCsvEvent adds
  // are not looked at, and a file without them is accepted.
  const std::size_t hid = truthFile.column("hit_id"), tpid = truthFile.column("particle_id"),
                    tx = truthFile.column("tx"), ty = truthFile.column("ty"), tz = truthFile.column("tz");
  while (truthFile.next()) {
    TruthRecord t;
    t.hit = truthFile.integer(hid, "hit_id");
    t.particle = truthFile.integer(tpid, "particle_id");
    t.crossing = {truthFile.real(tx, "tx"), truthFile.real(ty, "ty"), truthFile.real(tz, "tz")};
    t.line = truthFile.lineNumber();
    tables.truth.push_back(t);
  }
  return tables;
}

}  // namespace

OrvexSim::Event CsvEventReader::read(std::size_t i) {
  const std::string base = (fs::path(_folder) / _events.at(i)).string();
  // The truth files are read on a second thread while this one reads the hits.
  std::future<TruthTables> truthTask;
  // The task works on its own copy of base. An InputError thrown in it is kept in the future until
  // get(). If reading the hits throws first, the future's destructor waits for the task to end,
  // and the caller sees the error of the hits.
  if (_hasTruth) truthTask = std::async(std::launch::async, readTruth, base);

  std::vector<HitRecord> hits;
  {
    CsvFile file(base + "-hits.csv");
    const std::size_t hid = file.column("hit_id"), cx = file.column("x"), cy = file.column("y"), cz = file.column("z"),
                      vol = file.column("volume_id"), lay = file.column("layer_id");
    while (file.next()) {
      HitRecord h;
      h.hit = file.integer(hid, "hit_id");
      h.position[0] = file.real(cx, "x");
      h.position[1] = file.real(cy, "y");
      h.position[2] = file.real(cz, "z");
      h.volume = int(file.integer(vol, "volume_id"));
      h.layer = int(file.integer(lay, "layer_id"));
      h.line = file.lineNumber();
      hits.push_back(h);
    }
  }
  TruthTables truth = _hasTruth ? truthTask.get() : TruthTables();
  const RecordPlace place = [&base](const char* table, std::size_t line) {
    return base + "-" + table + ".csv" + (line > 0 ? " line " + std::to_string(line) : std::string());
  };
  // Null pointers tell an event without truth from one whose truth tables are merely empty.
  return assembleEvent(hits, _hasTruth ? &truth.particles : nullptr, _hasTruth ? &truth.truth : nullptr, _detector,
                       _map, place, _unmapped);
}

}  // namespace OrvexApp
