/*
 * Converts between the flat records of hit files and the event that the simulation and the finder
 * work with. assembleEvent() goes from records to an event: it builds the particles, ties the
 * truth rows to them, then ties each hit row to its truth and makes a planar hit with fillHit(),
 * checking the tables against each other on the way. recordsOf() goes back, reading the layer from
 * each hit's cell ID. Both rest on the same numbering: in the records particle 0 means noise, in
 * the event the particle is an index and -1 means noise.
 */
#include "InputEvent.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexApp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2. * kPi;

// The azimuth from 0 up to a full turn, so that dividing it by a ladder's or petal's width gives a
// module number counted from 0.
double azimuth(double x, double y) {
  const double phi = std::atan2(y, x);
  return phi < 0. ? phi + kTwoPi : phi;
}

// The planar hits keep their directions' azimuths in (-pi, pi], as floats.
float wrappedFloat(double phi) { return static_cast<float>(OrvexSim::wrapAngle(phi)); }

struct CellFields {
  int subdet, side, layer, module, sensor;
};

CellFields decode(int cellID) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  // The detour over unsigned keeps a cell ID with its top bit set from being sign-extended, which
  // would fill the upper half of the 64-bit word with ones.
  decoder.setValue(static_cast<UTIL::ulong64>(static_cast<unsigned>(cellID)));
  return {int(decoder[UTIL::ZUNCellID0::subdet]), int(decoder[UTIL::ZUNCellID0::side]),
          int(decoder[UTIL::ZUNCellID0::layer]), int(decoder[UTIL::ZUNCellID0::module]),
          int(decoder[UTIL::ZUNCellID0::sensor])};
}

// Where each cell-ID field lies in the word, read once from the layout.
struct CellIDLayout {
  // The entries stand in the order subdet, side, layer, module, sensor, and encode() lists its
  // values in the same order. The masks are already at their place in the word, so they apply
  // after the shift.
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
  // The layout is parsed on the first call only, and C++ makes that initialisation thread-safe.
  // Each value is widened with its sign, shifted and masked: side -1 becomes all ones within its
  // field and cannot spill into the neighbours.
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
  // Directions are given as polar angle and azimuth: u lies in the transverse plane, a quarter
  // turn ahead of the hit's own azimuth.
  hit.setU(static_cast<float>(0.5 * kPi), wrappedFloat(phi + 0.5 * kPi));
  if (const OrvexSim::BarrelLayer* layer = detector.findBarrelLayer(entry.subdetector, entry.detectorLayer)) {
    hit.setV(0.f, 0.f);
    hit.setdU(static_cast<float>(layer->resolutionU));
    hit.setdV(static_cast<float>(layer->resolutionV));
    // With 8 ladders each spans about 0.785 rad, so phi = 3.5 gives 4.46 and ladder 4. A tiny
    // negative angle can round to exactly a full turn in azimuth(), which would give ladder 8; the
    // minimum brings it back to 7.
    const int ladder = std::min(static_cast<int>(phi / (kTwoPi / layer->nLadders)), layer->nLadders - 1);
    hit.setCellID0(
        encode({entry.subdetector, UTIL::ZUNDetID::barrel, entry.detectorLayer, ladder, position[2] < 0. ? 1 : 2}));
    return;
  }
  const OrvexSim::DiskLayer* layer = detector.findDiskLayer(entry.subdetector, entry.detectorLayer);
  // On a disk v points outwards along the radius, at the hit's own azimuth.
  hit.setV(static_cast<float>(0.5 * kPi), wrappedFloat(phi));
  hit.setdU(static_cast<float>(layer->resolutionU));
  hit.setdV(static_cast<float>(layer->resolutionV));
  const int petal = std::min(std::max(static_cast<int>(phi / (kTwoPi / layer->nPetals)), 0), layer->nPetals - 1);
  // The place across the disk's radial width, in units of sensors. With radii 10 to 30, 4 sensors
  // and r = 22 it is 0.6 * 4 = 2.4, which gives sensor 3, as sensors count from 1 and petals from
  // 0. A radius outside the disk goes to the nearest sensor.
  const double band = (r - layer->innerRadius) / (layer->outerRadius - layer->innerRadius) * layer->sensorsPerPetal;
  const int sensor = std::min(std::max(static_cast<int>(band), 0), layer->sensorsPerPetal - 1) + 1;
  hit.setCellID0(encode({entry.subdetector, position[2] < 0. ? -1 : 1, entry.detectorLayer, petal, sensor}));
}

}  // namespace

OrvexSim::Event assembleEvent(const std::vector<HitRecord>& hits, const std::vector<ParticleRecord>* particles,
                              const std::vector<TruthRecord>* truth, const OrvexSim::Detector& detector,
                              const HitMap& map, const RecordPlace& place, std::size_t& unmapped) {
  const bool hasTruth = particles != nullptr && truth != nullptr;
  const auto fail = [&place](const char* table, std::size_t line, const std::string& what) {
    throw InputError(place(table, line) + ": " + what);
  };

  // The particles, with their helices from vertex, momentum and charge.
  std::vector<OrvexSim::SimParticle> simParticles;
  // From the file's particle ids, which may be any non-zero numbers, to positions in simParticles.
  // The size before the push is the new particle's index, and a failed insertion reveals a
  // repeated id.
  std::unordered_map<long long, std::size_t> particleIndex;
  if (hasTruth) {
    for (const ParticleRecord& r : *particles) {
      if (r.id == 0) fail("particles", r.line, "particle_id 0 is the id of noise");
      if (!particleIndex.emplace(r.id, simParticles.size()).second)
        fail("particles", r.line, "particle_id " + std::to_string(r.id) + " is given twice");
      for (const double x : {r.vertex[0], r.vertex[1], r.vertex[2], r.momentum[0], r.momentum[1], r.momentum[2]})
        if (!std::isfinite(x)) fail("particles", r.line, "a vertex or momentum that is not a finite number");
      const double pT = std::sqrt(r.momentum[0] * r.momentum[0] + r.momentum[1] * r.momentum[1]);
      if (r.charge != 1 && r.charge != -1)
        fail("particles", r.line, "column q: charge " + std::to_string(r.charge) + " is not +1 or -1");
      // This has to come before the divisions by pT below.
      if (!(pT > 0.)) fail("particles", r.line, "the particle has no transverse momentum");
      if (r.nHits < 0) fail("particles", r.line, "column nhits: " + std::to_string(r.nHits) + " is negative");
      OrvexSim::SimParticle p;
      p.charge = int(r.charge);
      p.vertex = r.vertex;
      p.momentum = r.momentum;
      OrvexSim::TrackPoint point;
      point.position = r.vertex;
      // Momentum (3, 4, 12) has pT 5, so cosPhi is 0.6, sinPhi 0.8 and tanLambda 2.4. Vertex and
      // direction fix one point of the helix, whose perigee is then taken about the origin.
      point.cosPhi = r.momentum[0] / pT;
      point.sinPhi = r.momentum[1] / pT;
      point.omega = OrvexSim::curvature(p.charge, pT, detector.bz);
      point.tanLambda = r.momentum[2] / pT;
      p.helix = OrvexSim::perigeeOf(point, {0., 0., 0.});
      simParticles.push_back(std::move(p));
    }
  }

  // The truth of every hit, ascending in hit id, the particle as an index.
  struct Truth {
    long long hit = 0;
    // Stays -1 for noise, that is for truth rows with particle id 0.
    int particle = -1;
    OrvexSim::Vec3 crossing{0., 0., 0.};
    std::size_t line = 0;
    // Set once a hit row has claimed this truth: a second claim means a repeated hit, and no claim
    // by the end means a truth row without a hit.
    bool used = false;
  };
  std::vector<Truth> truths;
  if (hasTruth) {
    std::vector<std::size_t> counted(simParticles.size(), 0);
    bool sorted = true;
    truths.reserve(truth->size());
    for (const TruthRecord& r : *truth) {
      Truth t;
      t.hit = r.hit;
      t.crossing = r.crossing;
      t.line = r.line;
      for (const double x : r.crossing)
        if (!std::isfinite(x)) fail("truth", r.line, "a true position that is not a finite number");
      if (r.particle != 0) {
        const auto found = particleIndex.find(r.particle);
        if (found == particleIndex.end())
          fail("truth", r.line, "particle_id " + std::to_string(r.particle) + " is not in " + place("particles", 0));
        ++counted[found->second];
        t.particle = int(found->second);
      }
      // Sorted means strictly ascending. Ids 1, 2, 2 clear the flag as well, which is why looking
      // for repeated ids can be left to the unsorted branch.
      if (!truths.empty() && !(truths.back().hit < t.hit)) sorted = false;
      truths.push_back(t);
    }
    if (!sorted) {
      std::stable_sort(truths.begin(), truths.end(), [](const Truth& a, const Truth& b) { return a.hit < b.hit; });
      // After sorting, equal ids are neighbours. The message names the later of the two lines,
      // where the repeat appears in the file.
      for (std::size_t k = 1; k < truths.size(); ++k)
        if (truths[k].hit == truths[k - 1].hit)
          fail("truth", std::max(truths[k].line, truths[k - 1].line),
               "hit_id " + std::to_string(truths[k].hit) + " is given twice");
    }
    // The counts come from the truth rows, so hits on layers that the hit map leaves out still
    // count towards a particle's nhits.
    for (std::size_t p = 0; p < particles->size(); ++p)
      if (counted[p] != std::size_t((*particles)[p].nHits))
        fail("particles", (*particles)[p].line,
             "particle_id " + std::to_string((*particles)[p].id) + " has nhits " +
                 std::to_string((*particles)[p].nHits) + " but " + std::to_string(counted[p]) + " hits in " +
                 place("truth", 0));
  }

  OrvexSim::Event event;
  std::vector<std::vector<EVENT::TrackerHit*>> particleHits(simParticles.size());
  std::size_t skipped = 0;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const HitRecord& row = hits[k];
    for (const double x : row.position)
      if (!std::isfinite(x)) fail("hits", row.line, "a position that is not a finite number");
    OrvexSim::HitTruth hitTruth;
    // Without truth the measured position stands in for the crossing and the particle stays unset;
    // with truth both are replaced below.
    hitTruth.crossing = {row.position[0], row.position[1], row.position[2]};
    if (hasTruth) {
      // The files usually list the hits in one order: try the same row first.
      Truth* found = k < truths.size() && truths[k].hit == row.hit ? &truths[k] : nullptr;
      if (found == nullptr) {
        // The binary search relies on the ascending order set up above. It serves files whose hit
        // and truth rows are ordered differently.
        const auto at = std::lower_bound(truths.begin(), truths.end(), row.hit,
                                         [](const Truth& a, long long id) { return a.hit < id; });
        if (at != truths.end() && at->hit == row.hit) found = &*at;
      }
      if (found == nullptr)
        fail("hits", row.line, "hit_id " + std::to_string(row.hit) + " is not in " + place("truth", 0));
      if (found->used) fail("hits", row.line, "hit_id " + std::to_string(row.hit) + " is given twice");
      // Marked before the hit map is asked, so that the truth of a hit on an unmapped layer counts
      // as matched and does not fail the check after the loop.
      found->used = true;
      hitTruth.particle = found->particle;
      hitTruth.crossing = found->crossing;
    }
    const HitMapEntry* entry = map.find(row.volume, row.layer, row.position[2]);
    if (entry == nullptr) {
      ++skipped;
      continue;
    }
    // fillHit() takes a disk's side from the sign of z and would put z = 0 on the positive side.
    // An entry that covers both sides cannot settle it either, so the hit is refused.
    if (entry->side == 0 && row.position[2] == 0. && detector.findDiskLayer(entry->subdetector, entry->detectorLayer))
      fail("hits", row.line, "a disk hit at z = 0 belongs to neither side");
    IMPL::TrackerHitPlaneImpl& hit = event.addPlaneHit(hitTruth);
    fillHit(hit, detector, *entry, row.position);
    if (hitTruth.particle >= 0) particleHits[std::size_t(hitTruth.particle)].push_back(&hit);
  }
  // The reverse of the lookup above: every truth row needs its hit row. Without truth the list is
  // empty and nothing is checked.
  for (const Truth& t : truths)
    if (!t.used) fail("truth", t.line, "hit_id " + std::to_string(t.hit) + " is not in " + place("hits", 0));
  // With truth, repeated hit ids were caught by the `used` flag; without it they are looked for
  // here. A copy is sorted, so the caller's rows keep their order.
  if (!hasTruth) {
    std::vector<std::pair<long long, std::size_t>> ids;
    ids.reserve(hits.size());
    for (const HitRecord& row : hits) ids.emplace_back(row.hit, row.line);
    std::sort(ids.begin(), ids.end());
    for (std::size_t k = 1; k < ids.size(); ++k)
      if (ids[k].first == ids[k - 1].first)
        fail("hits", std::max(ids[k].second, ids[k - 1].second),
             "hit_id " + std::to_string(ids[k].first) + " is given twice");
  }
  // Particles are added in the order of their table, the order that the indices in the hits' truth
  // refer to.
  for (std::size_t p = 0; p < simParticles.size(); ++p) {
    simParticles[p].hits = std::move(particleHits[p]);
    event.addParticle(std::move(simParticles[p]));
  }
  event.finishAdding();
  // Added to the caller's running total only at the end, so an event that throws leaves the total
  // as it was.
  unmapped += skipped;
  return event;
}

// The three lists are cleared and refilled, so a caller can reuse them from event to event. If a
// hit is refused, they are left partly filled.
void recordsOf(const OrvexSim::Event& event, const HitMap& map, std::vector<HitRecord>& hits,
               std::vector<ParticleRecord>& particles, std::vector<TruthRecord>& truth) {
  hits.clear();
  particles.clear();
  truth.clear();
  std::vector<long long> nHits(event.particles().size(), 0);
  for (const EVENT::TrackerHit* hit : event.hits()) {
    if (hit->getType() != 0 || !dynamic_cast<const EVENT::TrackerHitPlane*>(hit))
      throw InputError(
          "a hit that is not a pixel hit (a strip disk's space point) cannot be written to a hit file: its strips "
          "would be lost");
    const CellFields cell = decode(hit->getCellID0());
    // Side is part of the search because the map may name different volumes for the two sides. The
    // record gets the map's volume and layer numbers, not the detector's.
    const HitMapEntry* entry = map.findLayer(cell.subdet, cell.layer, cell.side);
    if (entry == nullptr)
      throw InputError("the hit map names no volume for subdetector " + std::to_string(cell.subdet) + " layer " +
                       std::to_string(cell.layer));
    HitRecord h;
    // Hits are numbered from 1 in event order. The rows come out ascending and in step with the
    // truth rows, so reading them back needs neither the sort nor the search.
    h.hit = static_cast<long long>(hits.size() + 1);
    for (int k = 0; k < 3; ++k) h.position[k] = hit->getPosition()[k];
    h.volume = entry->volume;
    h.layer = entry->layer;
    // Modules count from 1 in the records. assembleEvent() does not read this number back but
    // works the module out from the position.
    h.module = cell.module + 1;
    hits.push_back(h);
    const OrvexSim::HitTruth& t = event.truthOf(hit);
    TruthRecord r;
    r.hit = h.hit;
    // Shifts the index to a file id: noise goes from -1 to 0 and the first particle from 0 to 1,
    // matching the ids given to the particles below.
    r.particle = t.particle + 1;
    r.crossing = t.crossing;
    truth.push_back(r);
    if (t.particle >= 0) ++nHits[std::size_t(t.particle)];
  }
  for (std::size_t i = 0; i < event.particles().size(); ++i) {
    const OrvexSim::SimParticle& p = event.particles()[i];
    ParticleRecord r;
    r.id = static_cast<long long>(i + 1);
    r.vertex = p.vertex;
    r.momentum = p.momentum;
    r.charge = p.charge;
    // The number of truth rows written for this particle, which is what assembleEvent() compares
    // nhits with.
    r.nHits = nHits[i];
    particles.push_back(r);
  }
}

}  // namespace OrvexApp
