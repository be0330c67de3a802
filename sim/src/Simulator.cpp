/*
 * Turns particles into detector hits. Particles come from the caller, a gun, jets or a background
 * spectrum; track() follows each along its helix from crossing to crossing, making hits and
 * scattering it, then noise is added and finish() orders the truth records. simulateEvent() seeds
 * its own generators from run seed and event number, so its events do not depend on earlier calls.
 * simulate() draws from the member generators and does depend on them, until reseed(). Tracking
 * relies on the constructor having validated and sorted the layers.
 */
#include "OrvexSim/Simulator.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "UTIL/ZUNConf.h"

namespace OrvexSim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2. * kPi;

// Shifts atan2's range to start at 0, so that dividing by a sector width gives a sector number:
// -pi/2 becomes 3 pi/2, which is sector 12 of 16. A tiny negative angle can round to 2 pi, hence
// the clamping in the callers.
double azimuth(const Vec3& x) {
  const double phi = std::atan2(x[1], x[0]);
  return phi < 0. ? phi + kTwoPi : phi;
}

double transverseRadius(const Vec3& x) { return std::sqrt(x[0] * x[0] + x[1] * x[1]); }

/// Polar angle and azimuth of a unit vector, the form the planar hits store.
void setDirection(IMPL::TrackerHitPlaneImpl& hit, bool isU, double theta, double phi) {
  // Callers pass azimuths up to 5 pi/2 (phi + pi/2), so they are wrapped to [-pi, pi) before being
  // stored.
  if (isU) {
    hit.setU(static_cast<float>(theta), static_cast<float>(wrapAngle(phi)));
  } else {
    hit.setV(static_cast<float>(theta), static_cast<float>(wrapAngle(phi)));
  }
}

}  // namespace

Simulator::Simulator(Detector detector, SimOptions options, std::uint64_t seed)
    : _detector(std::move(detector)),
      _options(options),
      _seed(seed),
      _physics(seed),
      _noise(eventSeed(seed, 0, Stream::Noise)) {
  // Must come first: cellID() masks its values silently, so a number too large for its field is
  // noticed here or not at all.
  _detector.validate();
  if (!(_options.noiseFraction >= 0.) || !(_options.maxTurningAngle > 0.)) {
    std::ostringstream msg;
    msg << "Simulator: the noise fraction must not be negative and the turning angle positive, got noise "
        << _options.noiseFraction << ", turning angle " << _options.maxTurningAngle;
    throw std::invalid_argument(msg.str());
  }
  // Cell IDs are composed from the fields' places in the layout (validate()
  // checked that every value this detector uses fits).
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  const unsigned fields[5] = {UTIL::ZUNCellID0::subdet, UTIL::ZUNCellID0::side, UTIL::ZUNCellID0::layer,
                              UTIL::ZUNCellID0::module, UTIL::ZUNCellID0::sensor};
  // With offset and mask copied, cellID() needs no encoder per hit.
  for (int i = 0; i < 5; ++i) _cellIDFields[i] = {encoder[fields[i]].offset(), encoder[fields[i]].mask()};

  // track() takes the barrel layers one after another by radius unless the particle may loop. Both
  // sorts must precede the loop below, because the disk planes store positions in diskLayers.
  std::sort(_detector.barrelLayers.begin(), _detector.barrelLayers.end(),
            [](const BarrelLayer& a, const BarrelLayer& b) { return a.radius < b.radius; });
  std::sort(_detector.diskLayers.begin(), _detector.diskLayers.end(),
            [](const DiskLayer& a, const DiskLayer& b) { return a.z < b.z; });
  const StripGeometry& strips = _detector.stripGeometry;
  // Builds one list of planes per side, index 0 for negative z. A plain disk gives one plane,
  // marked 0; a strip disk gives a near plane (1) and a far plane (2). With gap 2 and z = 220
  // these are at 219 and 221, or -219 and -221.
  for (int sideIndex = 0; sideIndex < 2; ++sideIndex) {
    const int side = sideIndex == 0 ? -1 : +1;
    for (std::size_t i = 0; i < _detector.diskLayers.size(); ++i) {
      const DiskLayer& layer = _detector.diskLayers[i];
      if (!layer.strips) {
        _diskPlanes[sideIndex].push_back({i, side, side * layer.z, 0});
        continue;
      }
      _diskPlanes[sideIndex].push_back({i, side, side * (layer.z - 0.5 * strips.gap), 1});
      _diskPlanes[sideIndex].push_back({i, side, side * (layer.z + 0.5 * strips.gap), 2});
    }
  }
}

// Restarts both member generators and also changes what simulateEvent() gives, since that starts
// from _seed.
void Simulator::reseed(std::uint64_t seed) {
  _seed = seed;
  _physics = Random(seed);
  _noise = Random(eventSeed(seed, 0, Stream::Noise));
}

// Mixing between the values makes their order matter, so run 1 event 2 and run 2 event 1 do not
// simply coincide. Separate streams keep extra draws in one, such as background, from shifting the
// others.
std::uint64_t Simulator::eventSeed(std::uint64_t runSeed, std::uint64_t eventNumber, Stream stream) {
  // SplitMix64's finaliser over the three values in turn.
  auto mix = [](std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  return mix(mix(mix(runSeed) ^ eventNumber) ^ static_cast<std::uint64_t>(stream));
}

// Width of the projected scattering angle, for momentum and mass in GeV. At 1 GeV with beta near 1
// and a path of 0.01 X0 the log term is 0.825 and the angle 0.00112 rad. For extremely thin
// material the log term would turn negative; the result is then 0, as it is without material.
double Simulator::highlandAngle(double momentum, double pathX0, double mass) {
  if (!(pathX0 > 0.)) return 0.;
  const double energy = std::sqrt(momentum * momentum + mass * mass);
  const double beta = momentum / energy;
  const double logTerm = 1. + 0.038 * std::log(pathX0 / (beta * beta));
  return logTerm > 0. ? 0.0136 / (beta * momentum) * std::sqrt(pathX0) * logTerm : 0.;
}

double Simulator::Random::powerLaw(double low, double high, double index) {
  // Inverse of the cumulative distribution of x^-index on [low, high].
  const double u = uniform(0., 1.);
  // At index 1 the exponent e is 0 and 1 / e has no value, so the logarithmic form is used.
  // Otherwise low 1, high 4, index 2 and u = 0.5 give a = 1, b = 0.25 and the result 1 / 0.625 =
  // 1.6. Both limits must be positive.
  if (std::abs(index - 1.) < 1e-12) return low * std::pow(high / low, u);
  const double e = 1. - index;
  const double a = std::pow(low, e);
  const double b = std::pow(high, e);
  return std::pow(a + u * (b - a), 1. / e);
}

std::uint64_t Simulator::Random::poisson(double mean) {
  // The standard distribution requires a positive mean. A mean of 0 or NaN returns here without
  // using up a random number.
  if (!(mean > 0.)) return 0;
  return std::poisson_distribution<std::uint64_t>(mean)(_engine);
}

ParticleState Simulator::drawParticle(const ParticleGun& gun) { return drawParticle(gun, {0., 0., 0.}, _physics); }

// The order and number of draws are part of the result: inserting or moving one changes the events
// that follow from a given seed.
ParticleState Simulator::drawParticle(const ParticleGun& gun, const Vec3& eventVertex, Random& random) const {
  if (gun.logMomentum && !(gun.momentumMin > 0. && gun.momentumMax >= gun.momentumMin)) {
    std::ostringstream msg;
    msg << "Simulator: a gun flat in log(momentum) needs 0 < momentumMin <= momentumMax, got " << gun.momentumMin
        << " to " << gun.momentumMax << " GeV";
    throw std::invalid_argument(msg.str());
  }
  ParticleState state;
  state.charge = gun.charge != 0 ? gun.charge : (random.uniform(0., 1.) < 0.5 ? -1 : +1);
  // Flat in log(momentum), 1 to 100 GeV with a draw of 0.5 gives 10 GeV; the flat spectrum would
  // give 50.5.
  const double magnitude = gun.logMomentum
                               ? gun.momentumMin * std::pow(gun.momentumMax / gun.momentumMin, random.uniform(0., 1.))
                               : random.uniform(gun.momentumMin, gun.momentumMax);
  // Flat in cos(theta) means flat in solid angle. The cosine falls with the angle, so thetaMax
  // gives the lower limit.
  const double cosTheta = random.uniform(std::cos(gun.thetaMax), std::cos(gun.thetaMin));
  // The && short-circuits, so a number is drawn only when both hemispheres are wanted.
  const double mirror = gun.bothHemispheres && random.uniform(0., 1.) < 0.5 ? -1. : 1.;
  const double phi = random.uniform(gun.phiMin, gun.phiMax);
  const double sinTheta = std::sqrt(std::max(0., 1. - cosTheta * cosTheta));
  // The drawn magnitude is either pT or the full momentum. At theta = 30 degrees, 10 GeV gives pT
  // = 10 and pz = 17.3 in the first case, pT = 5 and pz = 8.66 in the second. Straight along the
  // beam the division by sinTheta is avoided.
  const double pT = gun.transverseMomentum ? magnitude : magnitude * sinTheta;
  state.momentum = {pT * std::cos(phi), pT * std::sin(phi),
                    sinTheta > 0. ? mirror * pT * cosTheta / sinTheta : mirror * magnitude};
  state.vertex = eventVertex;
  // A width of 0 skips its draws, so switching the smearing on changes the sequence after this
  // point.
  if (gun.vertexSigmaXY > 0.) {
    state.vertex[0] += random.gauss(gun.vertexSigmaXY);
    state.vertex[1] += random.gauss(gun.vertexSigmaXY);
  }
  if (gun.vertexSigmaZ > 0.) state.vertex[2] += random.gauss(gun.vertexSigmaZ);
  // Only a choice among several species draws a number: a gun of one species
  // gives the same sequence as one that knows no species.
  if (gun.species.empty()) throw std::invalid_argument("Simulator: the particle gun has no species to draw from");
  // The index is clamped to n - 1 in case the scaled draw rounds up to n.
  const std::size_t n = gun.species.size();
  state.species = n == 1 ? gun.species.front()
                         : gun.species[std::min(static_cast<std::size_t>(random.uniform(0., double(n))), n - 1)];
  return state;
}

// Appends the jet particles behind those already in the list. With no jets it returns before the
// checks, so the other jet settings may then hold anything.
void Simulator::drawJets(const EventContent& content, const Vec3& eventVertex, Random& random,
                         std::vector<ParticleState>& particles) const {
  const JetGun& jets = content.jets;
  if (jets.nJets <= 0) return;
  if (jets.particlesPerJet < 1 || !(jets.coneSize > 0.) || !(jets.coneSize < 0.5 * kPi) || !(jets.ptMin > 0.) ||
      !(jets.ptMax >= jets.ptMin) || !(jets.spectrumIndex >= 0.)) {
    std::ostringstream msg;
    msg << "Simulator: jets need at least one particle, a cone between 0 and pi/2, 0 < ptMin <= ptMax and a"
        << " spectrum index >= 0; got " << jets.particlesPerJet << " particles, cone " << jets.coneSize << ", pT "
        << jets.ptMin << " to " << jets.ptMax << ", index " << jets.spectrumIndex;
    throw std::invalid_argument(msg.str());
  }
  for (int j = 0; j < jets.nJets; ++j) {
    // The axis: a direction of the gun's ranges.
    const ParticleState axisState = drawParticle(content.gun, eventVertex, random);
    const Vec3& a = axisState.momentum;
    const double aNorm = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const Vec3 axis{a[0] / aNorm, a[1] / aNorm, a[2] / aNorm};
    // Two unit vectors perpendicular to the axis.
    const double aT = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
    // e1 is horizontal and e2 = axis x e1 completes the frame. Along the beam the horizontal
    // direction is undefined, so x is taken; axis (0, 0, 1) then gives e2 = (0, 1, 0).
    const Vec3 e1 = aT > 1e-9 ? Vec3{-axis[1] / aT, axis[0] / aT, 0.} : Vec3{1., 0., 0.};
    const Vec3 e2{axis[1] * e1[2] - axis[2] * e1[1], axis[2] * e1[0] - axis[0] * e1[2],
                  axis[0] * e1[1] - axis[1] * e1[0]};
    for (int i = 0; i < jets.particlesPerJet; ++i) {
      // A flat cosine fills the cone evenly in solid angle; beta turns the direction around the
      // axis.
      const double cosAlpha = random.uniform(std::cos(jets.coneSize), 1.);
      const double sinAlpha = std::sqrt(std::max(0., 1. - cosAlpha * cosAlpha));
      const double beta = random.uniform(0., kTwoPi);
      Vec3 d;
      for (int k = 0; k < 3; ++k)
        d[k] = cosAlpha * axis[k] + sinAlpha * (std::cos(beta) * e1[k] + std::sin(beta) * e2[k]);
      const double dT = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      if (!(dT > 1e-9)) continue;  // straight along the beam: no transverse momentum, never in the tracker
      const double pT = random.powerLaw(jets.ptMin, jets.ptMax, jets.spectrumIndex);
      ParticleState state;
      state.charge = random.uniform(0., 1.) < 0.5 ? -1 : +1;
      state.vertex = eventVertex;
      // Stretches the unit vector until its transverse part equals pT: transverse 0.6 and
      // longitudinal 0.8 with pT = 3 give pz = 4.
      state.momentum = {pT * d[0] / dT, pT * d[1] / dT, pT * d[2] / dT};
      state.species = Species::Pion;
      particles.push_back(state);
    }
  }
}

// Draws the vertex, the gun's particles and the jets before tracking starts, all from the physics
// stream. The generated particles therefore do not depend on how many numbers scattering and
// smearing use up.
Event Simulator::simulateEvent(std::uint64_t eventNumber, const EventContent& content) const {
  Random physics(eventSeed(_seed, eventNumber, Stream::Physics));
  Random background(eventSeed(_seed, eventNumber, Stream::Background));
  Random noise(eventSeed(_seed, eventNumber, Stream::Noise));
  const BeamSpot& spot = content.beamSpot;
  if (!(spot.sigmaXY >= 0.) || !(spot.sigmaZ >= 0.) || !std::isfinite(spot.sigmaXY) || !std::isfinite(spot.sigmaZ)) {
    std::ostringstream msg;
    msg << "Simulator: the beam spot needs finite widths >= 0, got " << spot.sigmaXY << " mm (x, y) and " << spot.sigmaZ
        << " mm (z)";
    throw std::invalid_argument(msg.str());
  }
  // The braces guarantee evaluation from left to right, which fixes the draws as x, y, z.
  const Vec3 vertex{physics.gauss(spot.sigmaXY), physics.gauss(spot.sigmaXY), physics.gauss(spot.sigmaZ)};
  std::vector<ParticleState> particles;
  particles.reserve(static_cast<std::size_t>(std::max(0, content.gun.nParticles)));
  for (int i = 0; i < content.gun.nParticles; ++i) particles.push_back(drawParticle(content.gun, vertex, physics));
  drawJets(content, vertex, physics, particles);

  Event event;
  event._vertex = vertex;
  event._particles.reserve(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i)
    event._particles.push_back(
        track(event, {static_cast<int>(i), -1}, particles[i], _options.maxTurningAngle, physics));
  // Taken before the background is added, so noise scales with the hits of the particles alone. A
  // fraction of 0.05 of 30 hits is 1.5, which llround makes 2.
  const std::size_t nTrueHits = event._hits.size();
  addBackground(event, content.background, background);
  addNoise(event, static_cast<std::size_t>(std::llround(_options.noiseFraction * double(nTrueHits))), noise);
  event.finish();
  return event;
}

// Particles start from the origin, apart from the gun's own vertex smearing, and all are drawn
// before the first is tracked. Calling this again continues the member generators and gives a
// different event.
Event Simulator::simulate(const ParticleGun& gun) {
  std::vector<ParticleState> particles;
  particles.reserve(gun.nParticles > 0 ? gun.nParticles : 0);
  for (int i = 0; i < gun.nParticles; ++i) particles.push_back(drawParticle(gun, {0., 0., 0.}, _physics));
  return simulate(particles, _physics, _noise);
}

Event Simulator::simulate(const std::vector<ParticleState>& particles) { return simulate(particles, _physics, _noise); }

// The position in the list becomes the particle number in the truth records. Noise comes last, as
// its amount follows from the hits made so far.
Event Simulator::simulate(const std::vector<ParticleState>& particles, Random& physics, Random& noise) const {
  Event event;
  event._particles.reserve(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i)
    event._particles.push_back(
        track(event, {static_cast<int>(i), -1}, particles[i], _options.maxTurningAngle, physics));
  const std::size_t nTrueHits = event._hits.size();
  addNoise(event, static_cast<std::size_t>(std::llround(_options.noiseFraction * double(nTrueHits))), noise);
  event.finish();
  return event;
}

void Simulator::addBackground(Event& event, const PairBackground& background, Random& random) const {
  const double mean = background.meanParticles();
  // No background means no checks and no draws.
  if (!(mean > 0.)) return;
  if (!(background.ptMin > 0.) || !(background.ptMax >= background.ptMin) || !(background.spectrumIndex >= 0.) ||
      !(background.maxCosTheta > 0.) || !(background.maxCosTheta < 1.) || !(background.maxTurns > 0.) ||
      !std::isfinite(mean)) {
    std::ostringstream msg;
    msg << "Simulator: the background needs 0 < ptMin <= ptMax, a spectrum index >= 0, 0 < maxCosTheta < 1, a"
        << " positive number of turns and a finite mean; got pT " << background.ptMin << " to " << background.ptMax
        << ", index " << background.spectrumIndex << ", maxCosTheta " << background.maxCosTheta << ", turns "
        << background.maxTurns << ", mean " << mean << " particles";
    throw std::invalid_argument(msg.str());
  }
  const std::size_t before = event._hits.size();
  // The number of particles fluctuates from event to event around the mean.
  const std::uint64_t n = random.poisson(mean);
  event._background.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    ParticleState state;
    state.species = Species::Electron;
    state.charge = random.uniform(0., 1.) < 0.5 ? -1 : +1;
    const double pT = random.powerLaw(background.ptMin, background.ptMax, background.spectrumIndex);
    const double cosTheta = random.uniform(-background.maxCosTheta, background.maxCosTheta);
    const double phi = random.uniform(0., kTwoPi);
    // maxCosTheta < 1 keeps the root above 0 and the slope finite.
    const double cotTheta = cosTheta / std::sqrt(1. - cosTheta * cosTheta);
    state.momentum = {pT * std::cos(phi), pT * std::sin(phi), pT * cotTheta};
    state.vertex = event._vertex;
    // Particle number -1 keeps these apart from the event's own particles; the second number is
    // the position in _background. The limit is converted from turns to radians, so more than half
    // a turn makes track() follow loops.
    event._background.push_back(track(event, {-1, static_cast<int>(i)}, state, background.maxTurns * kTwoPi, random));
  }
  event._nBackgroundHits = event._hits.size() - before;
}

// Moves a point along the helix from one crossing to the next until no crossing is left or the
// turning limit is reached. arcBarrel and arcPlane hold the remaining distances to the next barrel
// layer and disk plane; a negative value asks for a new search. The size of the momentum stays
// constant, as no energy loss is modelled.
SimParticle Simulator::track(Event& event, Owner owner, const ParticleState& state, double maxTurningAngle,
                             Random& random) const {
  const double pT = std::sqrt(state.momentum[0] * state.momentum[0] + state.momentum[1] * state.momentum[1]);
  const double momentum = std::sqrt(pT * pT + state.momentum[2] * state.momentum[2]);
  if (!(pT > 0.) || !std::isfinite(momentum) || (state.charge != 1 && state.charge != -1)) {
    std::ostringstream msg;
    msg << "Simulator: a particle needs charge +1 or -1 and a finite, non-zero transverse momentum; got charge "
        << state.charge << ", momentum (" << state.momentum[0] << ", " << state.momentum[1] << ", " << state.momentum[2]
        << ")";
    throw std::invalid_argument(msg.str());
  }
  const double mass = massOf(state.species);
  TrackPoint point;
  point.position = state.vertex;
  point.cosPhi = state.momentum[0] / pT;
  point.sinPhi = state.momentum[1] / pT;
  point.omega = curvature(state.charge, pT, _detector.bz);
  point.tanLambda = state.momentum[2] / pT;

  SimParticle particle;
  particle.charge = state.charge;
  particle.species = state.species;
  particle.vertex = state.vertex;
  particle.momentum = state.momentum;
  // Taken before the first crossing, so it describes the particle as produced, without scattering.
  particle.helix = perigeeOf(point, {0., 0., 0.});

  // Within its outgoing half turn a particle meets the barrel layers in the
  // order of their radii; beyond it, it may come back through them: then the
  // next crossing of every layer is searched.
  const bool looping = maxTurningAngle > kPi;
  // The planes of one side are chosen from the initial direction and kept for the whole track. At
  // tanLambda = 0 no plane is ever reached unless scattering tilts the track before the planes are
  // used up.
  const std::vector<DiskPlane>& planes = _diskPlanes[point.tanLambda >= 0. ? 1 : 0];
  std::size_t nextBarrel = 0;  // the layer of arcBarrel
  std::size_t nextPlane = 0;
  double arcBarrel = -1.;  // arc to the next barrel layer, < 0 when not known
  double arcPlane = -1.;
  double turned = 0.;
  StripCrossing nearStrip;          // the crossing of the nearer strip plane, if it had one
  constexpr double kMinArc = 1e-6;  // mm: a crossing just made is not found again

  while (true) {
    if (looping) {
      if (arcBarrel < 0.) {
        // A looping particle can meet a layer again or turn back before the next one, so all
        // layers are searched and the nearest crossing wins.
        for (std::size_t i = 0; i < _detector.barrelLayers.size(); ++i) {
          const double arc = arcToNextCylinderCrossing(point, _detector.barrelLayers[i].radius, kMinArc);
          if (arc > 0. && (arcBarrel < 0. || arc < arcBarrel)) {
            arcBarrel = arc;
            nextBarrel = i;
          }
        }
      }
    } else {
      // nextBarrel only moves forward here: a layer passed over as out of reach is not tried again
      // on this track.
      while (arcBarrel < 0. && nextBarrel < _detector.barrelLayers.size()) {
        // z changes monotonically: a layer ending before the particle's z is out of reach.
        const BarrelLayer& layer = _detector.barrelLayers[nextBarrel];
        // With half-length 125, a particle at z = 130 moving to larger z is beyond the layer;
        // moving back towards the centre it may still hit it.
        const bool beyondLayer =
            std::abs(point.position[2]) > layer.halfLength && point.position[2] * point.tanLambda >= 0.;
        arcBarrel = beyondLayer ? -1. : arcToCylinder(point, layer.radius);
        if (arcBarrel < 0.) ++nextBarrel;
      }
    }
    // The planes are ordered by distance, so those behind the particle give -1 and are skipped for
    // good.
    while (arcPlane < 0. && nextPlane < planes.size()) {
      arcPlane = arcToPlaneZ(point, planes[nextPlane].z);
      if (arcPlane < 0.) ++nextPlane;
    }
    const bool barrelNext = arcBarrel > 0. && (arcPlane < 0. || arcBarrel <= arcPlane);
    const double arc = barrelNext ? arcBarrel : arcPlane;
    if (!(arc > 0.)) break;
    // Path times |omega| is the angle turned: with omega = 0.001 per mm a limit of pi ends the
    // track after about 3142 mm.
    if (std::abs(point.omega) * (turned + arc) > maxTurningAngle) break;

    point = advance(point, arc);
    turned += arc;
    // Shortening both distances keeps the one not yet reached valid, so it need not be searched
    // again unless the particle scatters.
    arcBarrel -= arc;
    arcPlane -= arc;
    double thickness = 0.;
    // The normal of a disk; a barrel crossing replaces it with the radial direction.
    Vec3 normal{0., 0., 1.};
    if (barrelNext) {
      const BarrelLayer& layer = _detector.barrelLayers[nextBarrel];
      if (!looping) ++nextBarrel;
      arcBarrel = -1.;
      // Past the end of the layer there is neither hit nor material, and the particle flies on.
      if (std::abs(point.position[2]) <= layer.halfLength) {
        particle.hits.push_back(makeBarrelHit(event, layer, point.position, owner, random));
        const double r = transverseRadius(point.position);
        normal = {point.position[0] / r, point.position[1] / r, 0.};
        thickness = layer.thicknessX0;
      }
    } else {
      const DiskPlane& plane = planes[nextPlane++];
      const DiskLayer& layer = _detector.diskLayers[plane.layer];
      arcPlane = -1.;
      const double r = transverseRadius(point.position);
      if (r >= layer.innerRadius && r <= layer.outerRadius) {
        // Set at both planes of a strip disk, so a particle crossing both scatters twice.
        thickness = layer.thicknessX0;
        if (plane.stripPlane == 0) {
          particle.hits.push_back(makeDiskHit(event, layer, plane.side, point.position, owner, random));
        } else if (plane.stripPlane == 1) {
          // The near crossing is only remembered. The far plane makes the space point, and does so
          // only if the near plane of the same disk was hit within its radii too.
          nearStrip = {&layer, point.position};
        } else if (nearStrip.layer == &layer) {
          particle.hits.push_back(
              makeSpacePoint(event, layer, plane.side, nearStrip.crossing, point.position, owner, random));
        }
      }
      // Cleared even when the far plane was missed, so an old near crossing cannot pair with a
      // later one.
      if (plane.stripPlane == 2) nearStrip = StripCrossing();
    }
    // Scattering follows the hit, so it affects later crossings but not this one. It changes the
    // helix, and both stored distances belong to the old helix and must be dropped.
    if (thickness > 0. && _options.multipleScattering) {
      scatter(point, state.charge, momentum, mass, thickness, normal, random);
      arcBarrel = -1.;
      arcPlane = -1.;
    }
  }
  // Lists the hits that particle.hits points to. The strips of a space point are not among them.
  event._hits.insert(event._hits.end(), particle.hits.begin(), particle.hits.end());
  return particle;
}

void Simulator::scatter(TrackPoint& point, int charge, double momentum, double mass, double thicknessX0,
                        const Vec3& normal, Random& random) const {
  const double cosLambda = 1. / std::sqrt(1. + point.tanLambda * point.tanLambda);
  const double sinLambda = point.tanLambda * cosLambda;
  const double cosPhi = point.cosPhi;
  const double sinPhi = point.sinPhi;
  const Vec3 direction{cosPhi * cosLambda, sinPhi * cosLambda, sinLambda};
  const double cosIncidence = std::abs(direction[0] * normal[0] + direction[1] * normal[1] + direction[2] * normal[2]);
  // A slanted particle crosses more material: a cosine of 0.5 doubles the path.
  const double theta0 = highlandAngle(momentum, thicknessX0 / cosIncidence, mass);
  // Two independent deflections perpendicular to the flight direction (the
  // projected angles are the kicks up to third order, far below Highland's accuracy).
  const double kick1 = random.gauss(theta0);
  const double kick2 = random.gauss(theta0);
  // Together with the direction these form an orthonormal frame: one vector horizontal, the other
  // in the plane of the direction and z.
  const Vec3 across{-sinPhi, cosPhi, 0.};
  const Vec3 up{-cosPhi * sinLambda, -sinPhi * sinLambda, cosLambda};
  Vec3 d;
  for (int i = 0; i < 3; ++i) d[i] = direction[i] + kick1 * across[i] + kick2 * up[i];
  const double transverse = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double norm = std::sqrt(transverse * transverse + d[2] * d[2]);
  point.cosPhi = d[0] / transverse;
  point.sinPhi = d[1] / transverse;
  point.tanLambda = d[2] / transverse;
  // The size of the momentum is kept while its transverse share changes with the direction, so the
  // curvature has to be computed anew.
  point.omega = curvature(charge, momentum * transverse / norm, _detector.bz);
}

int Simulator::cellID(int subdetector, int side, int layer, int module, int sensor) const {
  // The order must match _cellIDFields as filled in the constructor.
  const int values[5] = {subdetector, side, layer, module, sensor};
  // A side of -1 widens to a word of ones; after the shift the mask cuts it to its own field, so
  // the neighbouring fields stay intact.
  UTIL::ulong64 word = 0;
  for (int i = 0; i < 5; ++i)
    word |= (static_cast<UTIL::ulong64>(static_cast<UTIL::long64>(values[i])) << _cellIDFields[i].offset) &
            _cellIDFields[i].mask;
  return static_cast<int>(static_cast<unsigned>(word & 0xffffffffULL));
}

int Simulator::petalOf(const DiskLayer& layer, double phi) const {
  // With 16 petals of 0.393 rad, phi = 1.0 gives 2.55 and so petal 2. The clamp catches an azimuth
  // rounded up to 2 pi.
  const int petal = static_cast<int>(phi / (kTwoPi / layer.nPetals));
  return std::min(std::max(petal, 0), layer.nPetals - 1);
}

int Simulator::sensorOf(const DiskLayer& layer, double radius) const {
  // Divides the disk into rings of equal radial width, numbered from 1 at the inside. With radii
  // 39 to 152 and 2 sensors, r = 100 gives 1.08, hence sensor 2. Radii outside the disk go to the
  // nearest ring.
  const double band = (radius - layer.innerRadius) / (layer.outerRadius - layer.innerRadius) * layer.sensorsPerPetal;
  return std::min(std::max(static_cast<int>(band), 0), layer.sensorsPerPetal - 1) + 1;
}

EVENT::TrackerHit* Simulator::makeBarrelHit(Event& event, const BarrelLayer& layer, const Vec3& crossing, Owner owner,
                                            Random& random) const {
  const double phi = azimuth(crossing);
  const double r = transverseRadius(crossing);
  // Smearing acts along the tangent and along z. Ladder, sensor and truth use the unsmeared
  // crossing, so smearing cannot move a hit to another module. With smearing off nothing is drawn,
  // but the resolutions are still stored.
  const Vec3 u{-crossing[1] / r, crossing[0] / r, 0.};
  const double du = _options.smearing ? random.gauss(layer.resolutionU) : 0.;
  const double dv = _options.smearing ? random.gauss(layer.resolutionV) : 0.;
  const double position[3] = {crossing[0] + du * u[0], crossing[1] + du * u[1], crossing[2] + dv};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({owner.particle, owner.background, crossing});
  hit.setPosition(position);
  // u is the tangent, at polar angle 90 degrees; v is the z axis, at polar angle 0.
  setDirection(hit, true, 0.5 * kPi, phi + 0.5 * kPi);
  setDirection(hit, false, 0., 0.);
  hit.setdU(static_cast<float>(layer.resolutionU));
  hit.setdV(static_cast<float>(layer.resolutionV));
  const int ladder = std::min(static_cast<int>(phi / (kTwoPi / layer.nLadders)), layer.nLadders - 1);
  hit.setCellID0(cellID(layer.subdetector, UTIL::ZUNDetID::barrel, layer.layer, ladder, crossing[2] < 0. ? 1 : 2));
  return &hit;
}

EVENT::TrackerHit* Simulator::makeDiskHit(Event& event, const DiskLayer& layer, int side, const Vec3& crossing,
                                          Owner owner, Random& random) const {
  const double phi = azimuth(crossing);
  const double r = transverseRadius(crossing);
  // On a disk u runs around the beam and v outwards. z is not smeared, so the hit stays on the
  // disk.
  const Vec3 u{-crossing[1] / r, crossing[0] / r, 0.};
  const Vec3 v{crossing[0] / r, crossing[1] / r, 0.};
  const double du = _options.smearing ? random.gauss(layer.resolutionU) : 0.;
  const double dv = _options.smearing ? random.gauss(layer.resolutionV) : 0.;
  const double position[3] = {crossing[0] + du * u[0] + dv * v[0], crossing[1] + du * u[1] + dv * v[1], crossing[2]};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({owner.particle, owner.background, crossing});
  hit.setPosition(position);
  setDirection(hit, true, 0.5 * kPi, phi + 0.5 * kPi);
  setDirection(hit, false, 0.5 * kPi, phi);
  hit.setdU(static_cast<float>(layer.resolutionU));
  hit.setdV(static_cast<float>(layer.resolutionV));
  hit.setCellID0(cellID(layer.subdetector, side, layer.layer, petalOf(layer, phi), sensorOf(layer, r)));
  return &hit;
}

IMPL::TrackerHitPlaneImpl& Simulator::makeStripHit(Event& event, const DiskLayer& layer, int side, int petal,
                                                   int stripPlane, const Vec3& crossing, Owner owner,
                                                   Random& random) const {
  const StripGeometry& strips = _detector.stripGeometry;
  // The strips are tilted from the middle of the petal, not from the particle's azimuth, so they
  // are parallel within a petal. The middle of petal 0 of 16 is at 11.25 degrees. u is
  // perpendicular to the strip, the one direction it measures.
  const double petalCentre = (petal + 0.5) * kTwoPi / layer.nPetals;
  const double stripAzimuth = petalCentre + (stripPlane == 1 ? strips.stereoAngle : -strips.stereoAngle);
  const Vec3 u{-std::sin(stripAzimuth), std::cos(stripAzimuth), 0.};
  const double du = _options.smearing ? random.gauss(strips.resolution) : 0.;
  const double position[3] = {crossing[0] + du * u[0], crossing[1] + du * u[1], crossing[2]};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({owner.particle, owner.background, crossing});
  hit.setPosition(position);
  setDirection(hit, true, 0.5 * kPi, stripAzimuth + 0.5 * kPi);
  setDirection(hit, false, 0.5 * kPi, stripAzimuth);
  // The coordinate along the strip gets length / sqrt(12) instead: radii 39 to 152 with 2 sensors
  // give 56.5 / 3.46 = 16.3 mm.
  hit.setdU(static_cast<float>(strips.resolution));
  // Along the strip nothing is measured: the spread of a flat distribution over the sensor.
  hit.setdV(static_cast<float>((layer.outerRadius - layer.innerRadius) / layer.sensorsPerPetal / std::sqrt(12.)));
  hit.setType(1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
  hit.setCellID0(cellID(layer.subdetector, side, layer.layer, petal, sensorOf(layer, transverseRadius(crossing))));
  return hit;
}

// Combines two strip measurements into one point by solving a 2 x 2 system. The strips are made
// first, near before far, which fixes the order of draws and hit numbers. They remain in the event
// and are reachable as raw hits of the point.
EVENT::TrackerHit* Simulator::makeSpacePoint(Event& event, const DiskLayer& layer, int side, const Vec3& nearCrossing,
                                             const Vec3& farCrossing, Owner owner, Random& random) const {
  // Both strips belong to the petal the particle entered.
  const int petal = petalOf(layer, azimuth(nearCrossing));
  IMPL::TrackerHitPlaneImpl& nearHit = makeStripHit(event, layer, side, petal, 1, nearCrossing, owner, random);
  IMPL::TrackerHitPlaneImpl& farHit = makeStripHit(event, layer, side, petal, 2, farCrossing, owner, random);

  // Each strip is a line u . (x, y) = a in its plane; both are carried along
  // the straight line from the origin to the midplane and intersected there.
  const double zMid = 0.5 * (nearCrossing[2] + farCrossing[2]);
  const IMPL::TrackerHitPlaneImpl* strip[2] = {&nearHit, &farHit};
  double m[2][2];
  double b[2];
  double sigma[2];
  for (int i = 0; i < 2; ++i) {
    const double phiU = strip[i]->getU()[1];
    m[i][0] = std::cos(phiU);
    m[i][1] = std::sin(phiU);
    const double* h = strip[i]->getPosition();
    // For planes at 219 and 221 the factors are 220 / 219 and 220 / 221. The errors scale along.
    // The projection is exact for straight flight from the origin and approximate for curved or
    // displaced tracks.
    const double scale = zMid / h[2];
    b[i] = (m[i][0] * h[0] + m[i][1] * h[1]) * scale;
    sigma[i] = strip[i]->getdU() * std::abs(scale);
  }
  // The rows are unit vectors, so this is the sine of the angle between them, minus sin(2 x stereo
  // angle). validate() keeps that angle strictly between 0 and pi/2, so det is not 0.
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double inv[2][2] = {{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}};
  const double position[3] = {inv[0][0] * b[0] + inv[0][1] * b[1], inv[1][0] * b[0] + inv[1][1] * b[1], zMid};
  double cov[2][2] = {{0., 0.}, {0., 0.}};
  // Propagates the two independent strip errors through the inverse. With a stereo angle of 0.1
  // and equal errors sigma, the point is known to about 0.71 sigma across the petal's middle line
  // but only to 7.1 sigma along it.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 2; ++k) cov[r][c] += inv[r][k] * inv[c][k] * sigma[k] * sigma[k];
  // The point lies on the midplane by construction: no spread along z.
  const float packed[6] = {
      static_cast<float>(cov[0][0]), static_cast<float>(cov[1][0]), static_cast<float>(cov[1][1]), 0.f, 0.f, 0.f};

  // The true position is the middle of the two unsmeared crossings, on the same midplane as the
  // measured point.
  Vec3 midCrossing;
  for (int i = 0; i < 3; ++i) midCrossing[i] = 0.5 * (nearCrossing[i] + farCrossing[i]);
  IMPL::TrackerHitImpl& point = event.newSpacePoint({owner.particle, owner.background, midCrossing});
  point.setPosition(position);
  point.setCovMatrix(packed);
  point.setType(1 << UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT);
  const Vec3 pointPosition{position[0], position[1], position[2]};
  // The sensor follows from the measured point and may differ from that of its strips; the petal
  // is the common one.
  point.setCellID0(
      cellID(layer.subdetector, side, layer.layer, petal, sensorOf(layer, transverseRadius(pointPosition))));
  point.addRawHit(&nearHit);
  point.addRawHit(&farHit);
  return &point;
}

// Places hits at random on the layers. Layers are chosen with equal chance whatever their area,
// and the two ends of a disk count as two.
void Simulator::addNoise(Event& event, std::size_t nHits, Random& random) const {
  const std::size_t nBarrel = _detector.barrelLayers.size();
  const std::size_t nLayers = nBarrel + 2 * _detector.diskLayers.size();
  if (nLayers == 0) return;
  for (std::size_t i = 0; i < nHits; ++i) {
    // With 8 barrel layers and 7 disks there are 22 choices; 13 is disk (13 - 8) / 2 = 2, and the
    // odd remainder puts it on the positive side.
    const std::size_t pick = std::min(static_cast<std::size_t>(random.uniform(0., double(nLayers))), nLayers - 1);
    const double phi = random.uniform(0., kTwoPi);
    if (pick < nBarrel) {
      const BarrelLayer& layer = _detector.barrelLayers[pick];
      const Vec3 x{layer.radius * std::cos(phi), layer.radius * std::sin(phi),
                   random.uniform(-layer.halfLength, layer.halfLength)};
      event._hits.push_back(makeBarrelHit(event, layer, x, Owner(), random));
      continue;
    }
    const DiskLayer& layer = _detector.diskLayers[(pick - nBarrel) / 2];
    const int side = (pick - nBarrel) % 2 == 0 ? -1 : +1;
    // Drawing r^2 evenly gives constant density per area; drawing r evenly would crowd hits
    // towards the inner edge.
    const double r =
        std::sqrt(random.uniform(layer.innerRadius * layer.innerRadius, layer.outerRadius * layer.outerRadius));
    const Vec3 x{r * std::cos(phi), r * std::sin(phi), side * layer.z};
    if (!layer.strips) {
      event._hits.push_back(makeDiskHit(event, layer, side, x, Owner(), random));
      continue;
    }
    // A fake space point: the line from the origin through x crosses both strip planes.
    const double half = 0.5 * _detector.stripGeometry.gap;
    // The two factors average to 1, so the midplane found by makeSpacePoint() is at layer.z again.
    const double nearScale = (layer.z - half) / layer.z;
    const double farScale = (layer.z + half) / layer.z;
    const Vec3 nearX{x[0] * nearScale, x[1] * nearScale, x[2] * nearScale};
    const Vec3 farX{x[0] * farScale, x[1] * farScale, x[2] * farScale};
    event._hits.push_back(makeSpacePoint(event, layer, side, nearX, farX, Owner(), random));
  }
  // Counts space points, not the strips beneath them.
  event._nNoiseHits = nHits;
}

}  // namespace OrvexSim
