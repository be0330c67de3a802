#ifndef ORVEXSIM_SIMULATOR_H
#define ORVEXSIM_SIMULATOR_H

#include <cstdint>
#include <random>
#include <vector>

#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"
#include "OrvexSim/Helix.h"
#include "UTIL/BitField64.h"

namespace OrvexSim {

/// How particles are drawn: each quantity uniformly within its range.
struct ParticleGun {
  int nParticles = 1;
  /// +1 or -1; 0 draws either with equal chance.
  int charge = 0;
  double momentumMin = 1.;  ///< GeV
  double momentumMax = 10.;
  /// The momentum range is one of transverse momentum (else of |p|).
  bool transverseMomentum = true;
  /// Polar angle range (rad); directions are uniform in cos(theta) inside it.
  double thetaMin = 0.;
  double thetaMax = 3.14159265358979323846;
  /// Each particle is mirrored to pi - theta with probability 1/2.
  bool bothHemispheres = false;
  double phiMin = 0.;
  double phiMax = 2. * 3.14159265358979323846;
  /// Gaussian spread of the vertex about the origin (mm); 0 is off.
  double vertexSigmaXY = 0.;
  double vertexSigmaZ = 0.;
};

/// A particle to simulate.
struct ParticleState {
  int charge = 1;
  Vec3 vertex{0., 0., 0.};
  Vec3 momentum{0., 0., 1.};  ///< GeV
};

struct SimOptions {
  /// Gaussian smearing of the hits by their layer's resolution.
  bool smearing = true;
  /// Multiple scattering in the layers' material (Highland, pion mass).
  bool multipleScattering = true;
  /// Noise hits, as a fraction of the particles' hits, on layers drawn at
  /// random and uniform over each layer's area.
  double noiseFraction = 0.;
  /// A particle is followed until it has turned by this much in the
  /// transverse plane (rad): by default its outgoing half turn.
  double maxTurningAngle = 3.14159265358979323846;
};

/// The toy detector simulation. Particles leave their vertex on exact
/// helices, cross the layers in the order they reach them, leave a hit where
/// a crossing lies inside the layer and are scattered there by the layer's
/// material. Energy loss is left out. The same seed gives the same events.
///
/// On a strip disk the two strips of a crossing belong to the petal the
/// particle entered; the space point is where the two strip lines meet once
/// carried along the straight line from the origin to the midplane, with the
/// covariance of the two strip resolutions (none along z). A track that does
/// not point back to the origin in x-y (low pT) leaves its space point off its
/// path by up to (gap / 2 tanLambda) times that angle; the strips themselves
/// are exact.
class Simulator {
public:
  Simulator(Detector detector, SimOptions options, std::uint64_t seed);

  /// `gun.nParticles` particles drawn from the gun.
  Event simulate(const ParticleGun& gun);
  /// The given particles, in their order.
  Event simulate(const std::vector<ParticleState>& particles);
  /// One particle drawn from the gun (advances the random engine).
  ParticleState drawParticle(const ParticleGun& gun);

  /// Continues as a simulator made with `seed` would.
  void reseed(std::uint64_t seed) {
    _engine.seed(seed);
    _normal.reset();
  }
  const Detector& detector() const { return _detector; }
  const SimOptions& options() const { return _options; }

  /// Highland's rms projected scattering angle (rad) of a singly charged
  /// pion of momentum p (GeV) through `pathX0` radiation lengths.
  static double highlandAngle(double momentum, double pathX0);

private:
  /// One measurement surface along the disk sequence of a side.
  struct DiskPlane {
    std::size_t layer = 0;  ///< index into the detector's disk layers
    int side = 0;
    double z = 0.;       ///< signed z of the plane
    int stripPlane = 0;  ///< 0 pixel disk, 1 the nearer, 2 the farther strip plane
  };
  /// A strip measurement waiting for its partner on the other plane.
  struct StripCrossing {
    const DiskLayer* layer = nullptr;  ///< null while there is none
    Vec3 crossing{0., 0., 0.};
  };

  void track(Event& event, int particleIndex, const ParticleState& state);
  void scatter(TrackPoint& point, int charge, double momentum, double thicknessX0, const Vec3& normal);
  EVENT::TrackerHit* makeBarrelHit(Event& event, const BarrelLayer& layer, const Vec3& crossing, int particle);
  EVENT::TrackerHit* makeDiskHit(Event& event, const DiskLayer& layer, int side, const Vec3& crossing, int particle);
  EVENT::TrackerHit* makeSpacePoint(Event& event, const DiskLayer& layer, int side, const Vec3& nearCrossing,
                                    const Vec3& farCrossing, int particle);
  IMPL::TrackerHitPlaneImpl& makeStripHit(Event& event, const DiskLayer& layer, int side, int petal, int stripPlane,
                                          const Vec3& crossing, int particle);
  void addNoise(Event& event, std::size_t nHits);
  int cellID(int subdetector, int side, int layer, int module, int sensor) const;
  int petalOf(const DiskLayer& layer, double phi) const;
  int sensorOf(const DiskLayer& layer, double radius) const;
  double gauss(double sigma);
  double uniform(double low, double high);

  Detector _detector;
  SimOptions _options;
  std::mt19937_64 _engine;
  std::normal_distribution<double> _normal{0., 1.};
  /// Where each cell-ID field lies in the word, from the event-data layout.
  struct CellIDField {
    unsigned offset = 0;
    UTIL::ulong64 mask = 0;
  };
  CellIDField _cellIDFields[5];
  std::vector<DiskPlane> _diskPlanes[2];  ///< [0] side -1, [1] side +1, each ascending in |z|
};

}  // namespace OrvexSim

#endif
