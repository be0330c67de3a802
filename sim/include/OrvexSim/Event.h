#ifndef ORVEXSIM_EVENT_H
#define ORVEXSIM_EVENT_H

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "EVENT/TrackerHit.h"
#include "IMPL/TrackerHitImpl.h"
#include "IMPL/TrackerHitPlaneImpl.h"
#include "OrvexSim/Helix.h"

namespace OrvexSim {

/// What a simulated particle is: its mass sets its velocity and with it its
/// multiple scattering.
enum class Species { Muon, Pion, Electron };
double massOf(Species species);
/// "muon", "pion", "electron".
const char* nameOf(Species species);
/// The particle-data-group code of the species with that charge (mu-: 13, pi+: 211, e-: 11, ...).
int pdgCode(Species species, int charge);

/// A simulated particle with its true parameters.
///
/// Thread safety: a plain value; concurrent reads are safe, a change needs
/// the only access.
struct SimParticle {
  int charge = 0;
  Species species = Species::Pion;
  Vec3 vertex{0., 0., 0.};
  Vec3 momentum{0., 0., 0.};  ///< GeV, at the vertex
  /// The true helix at the vertex, referred to the origin (0, 0, 0).
  HelixParameters helix;
  /// Its hits in the order the particle reached them (space points, not
  /// their strips, on strip disks).
  std::vector<EVENT::TrackerHit*> hits;
};

/// What a hit truly is: a hit of a particle of the event, of a background
/// particle, or noise (neither).
///
/// Thread safety: as SimParticle.
struct HitTruth {
  int particle = -1;    ///< index into Event::particles(); -1 for background and noise
  int background = -1;  ///< index into Event::backgroundParticles(); -1 otherwise
  bool isBackground() const { return background >= 0; }
  bool isNoise() const { return particle < 0 && background < 0; }
  /// The true crossing with the measurement plane (the midplane of the two
  /// strip planes for a space point); for noise the unsmeared position.
  Vec3 crossing{0., 0., 0.};
};

/// One simulated event. It owns every hit it holds, the strip hits of its
/// space points included; pointers to them stay valid while the event lives,
/// also when it is moved.
///
/// Thread safety: built by one thread (the simulator, or addPlaneHit,
/// addParticle and finishAdding); once built, the const members only read
/// and may be called from several threads at once. A change to the event
/// or its hits needs the only access; so does the first getCovMatrix() of a
/// planar hit, which fills the hit's cache without a lock.
class Event {
public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;

  /// Every hit: the hits of the particles in their order, then those of the
  /// background particles, then the noise hits.
  const std::vector<EVENT::TrackerHit*>& hits() const { return _hits; }
  /// The hits of one subdetector (UTIL::ZUNDetID code), in the order of hits().
  std::vector<EVENT::TrackerHit*> hits(int subdetector) const;
  /// The hits of one subdetector on one side (cell-ID side field: -1, 0 or +1).
  std::vector<EVENT::TrackerHit*> hits(int subdetector, int side) const;

  /// The particles of the event (gun and jets), the vertex of the event in
  /// vertex() (the beam spot's draw; the origin without one).
  const std::vector<SimParticle>& particles() const { return _particles; }
  const Vec3& vertex() const { return _vertex; }
  /// The beam-induced background particles, with their hits.
  const std::vector<SimParticle>& backgroundParticles() const { return _background; }
  std::size_t numberOfBackgroundHits() const { return _nBackgroundHits; }
  std::size_t numberOfNoiseHits() const { return _nNoiseHits; }

  /// The truth of a hit of this event (also of a strip hit of a space point);
  /// throws std::invalid_argument for a hit the event does not hold.
  const HitTruth& truthOf(const EVENT::TrackerHit* hit) const;
  /// The particle index of a hit, -1 for background and noise (throws as truthOf does).
  int particleOf(const EVENT::TrackerHit* hit) const { return truthOf(hit).particle; }

  /// Building an event from hits read from a file (the simulation fills its
  /// own): a new hit of the event with its truth, appended to hits().
  IMPL::TrackerHitPlaneImpl& addPlaneHit(const HitTruth& truth);
  /// A particle; its hits must be hits of this event.
  void addParticle(SimParticle particle) { _particles.push_back(std::move(particle)); }
  /// Once every hit is added: hits whose truth names no particle count as noise.
  void finishAdding();

private:
  friend class Simulator;

  IMPL::TrackerHitPlaneImpl& newPlaneHit(const HitTruth& truth);
  IMPL::TrackerHitImpl& newSpacePoint(const HitTruth& truth);
  void finish();

  std::deque<IMPL::TrackerHitPlaneImpl> _planeHits;
  std::deque<IMPL::TrackerHitImpl> _spacePoints;
  std::vector<EVENT::TrackerHit*> _hits;
  std::vector<SimParticle> _particles;
  std::vector<SimParticle> _background;
  Vec3 _vertex{0., 0., 0.};
  std::vector<std::pair<const EVENT::TrackerHit*, HitTruth>> _truth;  // sorted by hit id once finished
  std::size_t _nBackgroundHits = 0;
  std::size_t _nNoiseHits = 0;
};

}  // namespace OrvexSim

#endif
