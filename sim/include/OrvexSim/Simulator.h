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

/// How particles are drawn: each quantity uniformly within its range (the
/// momentum optionally uniformly in its logarithm).
struct ParticleGun {
  int nParticles = 1;
  /// +1 or -1; 0 draws either with equal chance.
  int charge = 0;
  double momentumMin = 1.;  ///< GeV
  double momentumMax = 10.;
  /// The momentum range is one of transverse momentum (else of |p|).
  bool transverseMomentum = true;
  /// Flat in log(momentum) between the limits (else flat in momentum).
  bool logMomentum = false;
  /// What each particle is, drawn with equal chance among these (mass and
  /// velocity of its multiple scattering).
  std::vector<Species> species{Species::Pion};
  /// Polar angle range (rad); directions are uniform in cos(theta) inside it.
  double thetaMin = 0.;
  double thetaMax = 3.14159265358979323846;
  /// Each particle is mirrored to pi - theta with probability 1/2.
  bool bothHemispheres = false;
  double phiMin = 0.;
  double phiMax = 2. * 3.14159265358979323846;
  /// Gaussian spread of each particle's vertex about the event vertex (mm); 0 is off.
  double vertexSigmaXY = 0.;
  double vertexSigmaZ = 0.;
};

/// Jets: collimated bunches of charged pions. Each jet axis is drawn like a
/// particle of the event's gun (its theta, phi and hemisphere ranges); its
/// particles lie uniformly in solid angle within `coneSize` of the axis, with
/// a transverse momentum falling as pT^-spectrumIndex between the limits.
struct JetGun {
  int nJets = 0;  ///< 0: no jets
  int particlesPerJet = 10;
  double coneSize = 0.1;  ///< half-angle of the cone about the axis (rad)
  double ptMin = 0.1;     ///< GeV
  double ptMax = 20.;
  double spectrumIndex = 2.;
};

/// Where the collisions happen: each event's vertex is drawn from Gaussians of
/// these widths about the origin (mm); true d0 and z0 follow from it.
struct BeamSpot {
  double sigmaXY = 0.;  ///< in x and in y
  double sigmaZ = 0.;
};

/// Beam-induced background: electrons and positrons (equal numbers on
/// average) from the interaction point with a steep transverse momentum
/// spectrum (pT^-spectrumIndex between the limits) and directions uniform in
/// cos(theta) up to maxCosTheta. At a few MeV they curl up in the field and
/// cross the inner layers again and again: each is followed for up to
/// `maxTurns` turns and leaves a hit at every crossing inside a layer. The
/// number per event is Poisson of mean particlesPerCrossing * crossings.
struct PairBackground {
  double particlesPerCrossing = 0.;
  int crossings = 0;     ///< bunch crossings overlaid in one event; 0: no background
  double ptMin = 0.005;  ///< GeV
  double ptMax = 0.1;
  double spectrumIndex = 3.;
  double maxCosTheta = 0.99;
  double maxTurns = 5.;
  double meanParticles() const { return crossings > 0 ? particlesPerCrossing * crossings : 0.; }
};

/// What one event holds: particles of the gun, jets, the beam spot they come
/// from, and the background overlaid on them.
struct EventContent {
  ParticleGun gun;
  JetGun jets;
  BeamSpot beamSpot;
  PairBackground background;
};

/// A particle to simulate.
struct ParticleState {
  int charge = 1;
  Vec3 vertex{0., 0., 0.};
  Vec3 momentum{0., 0., 1.};  ///< GeV
  Species species = Species::Pion;
};

struct SimOptions {
  /// Gaussian smearing of the hits by their layer's resolution.
  bool smearing = true;
  /// Multiple scattering in the layers' material (Highland, each particle's mass).
  bool multipleScattering = true;
  /// Noise hits, as a fraction of the particles' hits (background not
  /// counted), on layers drawn at random and uniform over each layer's area.
  double noiseFraction = 0.;
  /// A particle is followed until it has turned by this much in the
  /// transverse plane (rad): by default its outgoing half turn. Above pi it
  /// also leaves the hits of its way back in (the incoming crossings).
  double maxTurningAngle = 3.14159265358979323846;
};

/// The toy detector simulation. Particles leave their vertex on exact
/// helices, cross the layers in the order they reach them, leave a hit where
/// a crossing lies inside the layer and are scattered there by the layer's
/// material. Energy loss is left out. The same seed gives the same events.
///
/// Random numbers come from separate streams: the physics (particles drawn,
/// their scattering, the smearing of their hits), the background and the
/// noise; so the physics of an event is the same with and without background
/// or noise. simulateEvent() seeds the streams of each event from (seed,
/// event number) alone: event k is the same whatever was simulated before.
///
/// Threads: simulateEvent() is const and keeps its random engines on the
/// stack, so one Simulator may serve several threads at once. simulate() and
/// drawParticle() step the simulator's own engines: one thread at a time.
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

  /// Event number `eventNumber` of the run: its particles, jets, beam spot,
  /// background and noise drawn from streams seeded by (seed, eventNumber)
  /// only. Does not touch the simulator's own engines.
  Event simulateEvent(std::uint64_t eventNumber, const EventContent& content) const;

  /// `gun.nParticles` particles drawn from the gun, with the simulator's own
  /// engines (each call continues where the last one stopped).
  Event simulate(const ParticleGun& gun);
  /// The given particles, in their order.
  Event simulate(const std::vector<ParticleState>& particles);
  /// One particle drawn from the gun (advances the physics engine).
  ParticleState drawParticle(const ParticleGun& gun);

  /// Continues as a simulator made with `seed` would.
  void reseed(std::uint64_t seed);
  const Detector& detector() const { return _detector; }
  const SimOptions& options() const { return _options; }
  std::uint64_t seed() const { return _seed; }

  /// The random streams of an event.
  enum class Stream : std::uint64_t { Physics = 0, Background = 1, Noise = 2 };
  /// The seed of a stream of event `eventNumber` in a run of seed `runSeed`
  /// (64-bit mixing of the three: neighbouring events and runs get unrelated seeds).
  static std::uint64_t eventSeed(std::uint64_t runSeed, std::uint64_t eventNumber, Stream stream);

  /// Highland's rms projected scattering angle (rad) of a singly charged
  /// particle of momentum p (GeV) and mass m (GeV; by default a pion's)
  /// through `pathX0` radiation lengths.
  static double highlandAngle(double momentum, double pathX0, double mass = kPionMass);

private:
  /// One stream of random numbers.
  class Random {
  public:
    explicit Random(std::uint64_t seed) : _engine(seed) {}
    double gauss(double sigma) { return sigma * _normal(_engine); }
    double uniform(double low, double high) {
      return low + (high - low) * std::generate_canonical<double, 53>(_engine);
    }
    /// Between low and high with density falling as x^-index (index >= 0).
    double powerLaw(double low, double high, double index);
    std::uint64_t poisson(double mean);

  private:
    std::mt19937_64 _engine;
    std::normal_distribution<double> _normal{0., 1.};
  };
  /// Who left a hit: a particle of the event, a background particle, or
  /// neither (noise).
  struct Owner {
    int particle = -1;
    int background = -1;
  };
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

  ParticleState drawParticle(const ParticleGun& gun, const Vec3& eventVertex, Random& random) const;
  void drawJets(const EventContent& content, const Vec3& eventVertex, Random& random,
                std::vector<ParticleState>& particles) const;
  /// The particles tracked, then noise of the noise stream.
  Event simulate(const std::vector<ParticleState>& particles, Random& physics, Random& noise) const;
  void addBackground(Event& event, const PairBackground& background, Random& random) const;
  /// Follows a particle; returns its truth record with its hits.
  SimParticle track(Event& event, Owner owner, const ParticleState& state, double maxTurningAngle,
                    Random& random) const;
  void scatter(TrackPoint& point, int charge, double momentum, double mass, double thicknessX0, const Vec3& normal,
               Random& random) const;
  EVENT::TrackerHit* makeBarrelHit(Event& event, const BarrelLayer& layer, const Vec3& crossing, Owner owner,
                                   Random& random) const;
  EVENT::TrackerHit* makeDiskHit(Event& event, const DiskLayer& layer, int side, const Vec3& crossing, Owner owner,
                                 Random& random) const;
  EVENT::TrackerHit* makeSpacePoint(Event& event, const DiskLayer& layer, int side, const Vec3& nearCrossing,
                                    const Vec3& farCrossing, Owner owner, Random& random) const;
  IMPL::TrackerHitPlaneImpl& makeStripHit(Event& event, const DiskLayer& layer, int side, int petal, int stripPlane,
                                          const Vec3& crossing, Owner owner, Random& random) const;
  void addNoise(Event& event, std::size_t nHits, Random& random) const;
  int cellID(int subdetector, int side, int layer, int module, int sensor) const;
  int petalOf(const DiskLayer& layer, double phi) const;
  int sensorOf(const DiskLayer& layer, double radius) const;

  Detector _detector;
  SimOptions _options;
  std::uint64_t _seed = 0;
  Random _physics;  ///< the engines of simulate() and drawParticle()
  Random _noise;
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
