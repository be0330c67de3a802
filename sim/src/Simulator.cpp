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

double azimuth(const Vec3& x) {
  const double phi = std::atan2(x[1], x[0]);
  return phi < 0. ? phi + kTwoPi : phi;
}

double transverseRadius(const Vec3& x) { return std::sqrt(x[0] * x[0] + x[1] * x[1]); }

/// Polar angle and azimuth of a unit vector, the form the planar hits store.
void setDirection(IMPL::TrackerHitPlaneImpl& hit, bool isU, double theta, double phi) {
  if (isU) {
    hit.setU(static_cast<float>(theta), static_cast<float>(wrapAngle(phi)));
  } else {
    hit.setV(static_cast<float>(theta), static_cast<float>(wrapAngle(phi)));
  }
}

}  // namespace

Simulator::Simulator(Detector detector, SimOptions options, std::uint64_t seed)
    : _detector(std::move(detector)), _options(options), _engine(seed) {
  _detector.validate();
  if (!(_options.noiseFraction >= 0.)) {
    std::ostringstream msg;
    msg << "Simulator: the noise fraction must not be negative, got " << _options.noiseFraction;
    throw std::invalid_argument(msg.str());
  }
  // Cell IDs are composed from the fields' places in the layout (validate()
  // checked that every value this detector uses fits).
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  const unsigned fields[5] = {UTIL::ZUNCellID0::subdet, UTIL::ZUNCellID0::side, UTIL::ZUNCellID0::layer,
                              UTIL::ZUNCellID0::module, UTIL::ZUNCellID0::sensor};
  for (int i = 0; i < 5; ++i) _cellIDFields[i] = {encoder[fields[i]].offset(), encoder[fields[i]].mask()};

  std::sort(_detector.barrelLayers.begin(), _detector.barrelLayers.end(),
            [](const BarrelLayer& a, const BarrelLayer& b) { return a.radius < b.radius; });
  std::sort(_detector.diskLayers.begin(), _detector.diskLayers.end(),
            [](const DiskLayer& a, const DiskLayer& b) { return a.z < b.z; });
  const StripGeometry& strips = _detector.stripGeometry;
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

double Simulator::highlandAngle(double momentum, double pathX0) {
  if (!(pathX0 > 0.)) return 0.;
  const double energy = std::sqrt(momentum * momentum + kPionMass * kPionMass);
  const double beta = momentum / energy;
  const double logTerm = 1. + 0.038 * std::log(pathX0 / (beta * beta));
  return logTerm > 0. ? 0.0136 / (beta * momentum) * std::sqrt(pathX0) * logTerm : 0.;
}

double Simulator::gauss(double sigma) { return sigma * _normal(_engine); }

double Simulator::uniform(double low, double high) {
  return low + (high - low) * std::generate_canonical<double, 53>(_engine);
}

ParticleState Simulator::drawParticle(const ParticleGun& gun) {
  ParticleState state;
  state.charge = gun.charge != 0 ? gun.charge : (uniform(0., 1.) < 0.5 ? -1 : +1);
  const double magnitude = uniform(gun.momentumMin, gun.momentumMax);
  const double cosTheta = uniform(std::cos(gun.thetaMax), std::cos(gun.thetaMin));
  const double mirror = gun.bothHemispheres && uniform(0., 1.) < 0.5 ? -1. : 1.;
  const double phi = uniform(gun.phiMin, gun.phiMax);
  const double sinTheta = std::sqrt(std::max(0., 1. - cosTheta * cosTheta));
  const double pT = gun.transverseMomentum ? magnitude : magnitude * sinTheta;
  state.momentum = {pT * std::cos(phi), pT * std::sin(phi),
                    sinTheta > 0. ? mirror * pT * cosTheta / sinTheta : mirror * magnitude};
  if (gun.vertexSigmaXY > 0.) {
    state.vertex[0] = gauss(gun.vertexSigmaXY);
    state.vertex[1] = gauss(gun.vertexSigmaXY);
  }
  if (gun.vertexSigmaZ > 0.) state.vertex[2] = gauss(gun.vertexSigmaZ);
  return state;
}

Event Simulator::simulate(const ParticleGun& gun) {
  std::vector<ParticleState> particles;
  particles.reserve(gun.nParticles > 0 ? gun.nParticles : 0);
  for (int i = 0; i < gun.nParticles; ++i) particles.push_back(drawParticle(gun));
  return simulate(particles);
}

Event Simulator::simulate(const std::vector<ParticleState>& particles) {
  Event event;
  event._particles.reserve(particles.size());
  for (std::size_t i = 0; i < particles.size(); ++i) track(event, static_cast<int>(i), particles[i]);
  const std::size_t nTrueHits = event._hits.size();
  addNoise(event, static_cast<std::size_t>(std::llround(_options.noiseFraction * double(nTrueHits))));
  event.finish();
  return event;
}

void Simulator::track(Event& event, int particleIndex, const ParticleState& state) {
  const double pT = std::sqrt(state.momentum[0] * state.momentum[0] + state.momentum[1] * state.momentum[1]);
  const double momentum = std::sqrt(pT * pT + state.momentum[2] * state.momentum[2]);
  if (!(pT > 0.) || !std::isfinite(momentum) || (state.charge != 1 && state.charge != -1)) {
    std::ostringstream msg;
    msg << "Simulator: a particle needs charge +1 or -1 and a finite, non-zero transverse momentum; got charge "
        << state.charge << ", momentum (" << state.momentum[0] << ", " << state.momentum[1] << ", " << state.momentum[2]
        << ")";
    throw std::invalid_argument(msg.str());
  }
  TrackPoint point;
  point.position = state.vertex;
  point.cosPhi = state.momentum[0] / pT;
  point.sinPhi = state.momentum[1] / pT;
  point.omega = curvature(state.charge, pT, _detector.bz);
  point.tanLambda = state.momentum[2] / pT;

  SimParticle particle;
  particle.charge = state.charge;
  particle.vertex = state.vertex;
  particle.momentum = state.momentum;
  particle.helix = perigeeOf(point, {0., 0., 0.});

  const std::vector<DiskPlane>& planes = _diskPlanes[point.tanLambda >= 0. ? 1 : 0];
  std::size_t nextBarrel = 0;
  std::size_t nextPlane = 0;
  double arcBarrel = -1.;  // arc to the next barrel layer, < 0 when not known
  double arcPlane = -1.;
  double turned = 0.;
  StripCrossing nearStrip;  // the crossing of the nearer strip plane, if it had one

  while (true) {
    while (arcBarrel < 0. && nextBarrel < _detector.barrelLayers.size()) {
      // z changes monotonically: a layer ending before the particle's z is out of reach.
      const BarrelLayer& layer = _detector.barrelLayers[nextBarrel];
      const bool beyondLayer =
          std::abs(point.position[2]) > layer.halfLength && point.position[2] * point.tanLambda >= 0.;
      arcBarrel = beyondLayer ? -1. : arcToCylinder(point, layer.radius);
      if (arcBarrel < 0.) ++nextBarrel;
    }
    while (arcPlane < 0. && nextPlane < planes.size()) {
      arcPlane = arcToPlaneZ(point, planes[nextPlane].z);
      if (arcPlane < 0.) ++nextPlane;
    }
    const bool barrelNext = arcBarrel > 0. && (arcPlane < 0. || arcBarrel <= arcPlane);
    const double arc = barrelNext ? arcBarrel : arcPlane;
    if (!(arc > 0.)) break;
    if (std::abs(point.omega) * (turned + arc) > _options.maxTurningAngle) break;

    point = advance(point, arc);
    turned += arc;
    arcBarrel -= arc;
    arcPlane -= arc;
    double thickness = 0.;
    Vec3 normal{0., 0., 1.};
    if (barrelNext) {
      const BarrelLayer& layer = _detector.barrelLayers[nextBarrel++];
      arcBarrel = -1.;
      if (std::abs(point.position[2]) <= layer.halfLength) {
        particle.hits.push_back(makeBarrelHit(event, layer, point.position, particleIndex));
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
        thickness = layer.thicknessX0;
        if (plane.stripPlane == 0) {
          particle.hits.push_back(makeDiskHit(event, layer, plane.side, point.position, particleIndex));
        } else if (plane.stripPlane == 1) {
          nearStrip = {&layer, point.position};
        } else if (nearStrip.layer == &layer) {
          particle.hits.push_back(
              makeSpacePoint(event, layer, plane.side, nearStrip.crossing, point.position, particleIndex));
        }
      }
      if (plane.stripPlane == 2) nearStrip = StripCrossing();
    }
    if (thickness > 0. && _options.multipleScattering) {
      scatter(point, state.charge, momentum, thickness, normal);
      arcBarrel = -1.;
      arcPlane = -1.;
    }
  }
  event._hits.insert(event._hits.end(), particle.hits.begin(), particle.hits.end());
  event._particles.push_back(std::move(particle));
}

void Simulator::scatter(TrackPoint& point, int charge, double momentum, double thicknessX0, const Vec3& normal) {
  const double cosLambda = 1. / std::sqrt(1. + point.tanLambda * point.tanLambda);
  const double sinLambda = point.tanLambda * cosLambda;
  const double cosPhi = point.cosPhi;
  const double sinPhi = point.sinPhi;
  const Vec3 direction{cosPhi * cosLambda, sinPhi * cosLambda, sinLambda};
  const double cosIncidence = std::abs(direction[0] * normal[0] + direction[1] * normal[1] + direction[2] * normal[2]);
  const double theta0 = highlandAngle(momentum, thicknessX0 / cosIncidence);
  // Two independent deflections perpendicular to the flight direction (the
  // projected angles are the kicks up to third order, far below Highland's accuracy).
  const double kick1 = gauss(theta0);
  const double kick2 = gauss(theta0);
  const Vec3 across{-sinPhi, cosPhi, 0.};
  const Vec3 up{-cosPhi * sinLambda, -sinPhi * sinLambda, cosLambda};
  Vec3 d;
  for (int i = 0; i < 3; ++i) d[i] = direction[i] + kick1 * across[i] + kick2 * up[i];
  const double transverse = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double norm = std::sqrt(transverse * transverse + d[2] * d[2]);
  point.cosPhi = d[0] / transverse;
  point.sinPhi = d[1] / transverse;
  point.tanLambda = d[2] / transverse;
  point.omega = curvature(charge, momentum * transverse / norm, _detector.bz);
}

int Simulator::cellID(int subdetector, int side, int layer, int module, int sensor) const {
  const int values[5] = {subdetector, side, layer, module, sensor};
  UTIL::ulong64 word = 0;
  for (int i = 0; i < 5; ++i)
    word |= (static_cast<UTIL::ulong64>(static_cast<UTIL::long64>(values[i])) << _cellIDFields[i].offset) &
            _cellIDFields[i].mask;
  return static_cast<int>(static_cast<unsigned>(word & 0xffffffffULL));
}

int Simulator::petalOf(const DiskLayer& layer, double phi) const {
  const int petal = static_cast<int>(phi / (kTwoPi / layer.nPetals));
  return std::min(std::max(petal, 0), layer.nPetals - 1);
}

int Simulator::sensorOf(const DiskLayer& layer, double radius) const {
  const double band = (radius - layer.innerRadius) / (layer.outerRadius - layer.innerRadius) * layer.sensorsPerPetal;
  return std::min(std::max(static_cast<int>(band), 0), layer.sensorsPerPetal - 1) + 1;
}

EVENT::TrackerHit* Simulator::makeBarrelHit(Event& event, const BarrelLayer& layer, const Vec3& crossing,
                                            int particle) {
  const double phi = azimuth(crossing);
  const double r = transverseRadius(crossing);
  const Vec3 u{-crossing[1] / r, crossing[0] / r, 0.};
  const double du = _options.smearing ? gauss(layer.resolutionU) : 0.;
  const double dv = _options.smearing ? gauss(layer.resolutionV) : 0.;
  const double position[3] = {crossing[0] + du * u[0], crossing[1] + du * u[1], crossing[2] + dv};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({particle, crossing});
  hit.setPosition(position);
  setDirection(hit, true, 0.5 * kPi, phi + 0.5 * kPi);
  setDirection(hit, false, 0., 0.);
  hit.setdU(static_cast<float>(layer.resolutionU));
  hit.setdV(static_cast<float>(layer.resolutionV));
  const int ladder = std::min(static_cast<int>(phi / (kTwoPi / layer.nLadders)), layer.nLadders - 1);
  hit.setCellID0(cellID(layer.subdetector, UTIL::ZUNDetID::barrel, layer.layer, ladder, crossing[2] < 0. ? 1 : 2));
  return &hit;
}

EVENT::TrackerHit* Simulator::makeDiskHit(Event& event, const DiskLayer& layer, int side, const Vec3& crossing,
                                          int particle) {
  const double phi = azimuth(crossing);
  const double r = transverseRadius(crossing);
  const Vec3 u{-crossing[1] / r, crossing[0] / r, 0.};
  const Vec3 v{crossing[0] / r, crossing[1] / r, 0.};
  const double du = _options.smearing ? gauss(layer.resolutionU) : 0.;
  const double dv = _options.smearing ? gauss(layer.resolutionV) : 0.;
  const double position[3] = {crossing[0] + du * u[0] + dv * v[0], crossing[1] + du * u[1] + dv * v[1], crossing[2]};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({particle, crossing});
  hit.setPosition(position);
  setDirection(hit, true, 0.5 * kPi, phi + 0.5 * kPi);
  setDirection(hit, false, 0.5 * kPi, phi);
  hit.setdU(static_cast<float>(layer.resolutionU));
  hit.setdV(static_cast<float>(layer.resolutionV));
  hit.setCellID0(cellID(layer.subdetector, side, layer.layer, petalOf(layer, phi), sensorOf(layer, r)));
  return &hit;
}

IMPL::TrackerHitPlaneImpl& Simulator::makeStripHit(Event& event, const DiskLayer& layer, int side, int petal,
                                                   int stripPlane, const Vec3& crossing, int particle) {
  const StripGeometry& strips = _detector.stripGeometry;
  const double petalCentre = (petal + 0.5) * kTwoPi / layer.nPetals;
  const double stripAzimuth = petalCentre + (stripPlane == 1 ? strips.stereoAngle : -strips.stereoAngle);
  const Vec3 u{-std::sin(stripAzimuth), std::cos(stripAzimuth), 0.};
  const double du = _options.smearing ? gauss(strips.resolution) : 0.;
  const double position[3] = {crossing[0] + du * u[0], crossing[1] + du * u[1], crossing[2]};

  IMPL::TrackerHitPlaneImpl& hit = event.newPlaneHit({particle, crossing});
  hit.setPosition(position);
  setDirection(hit, true, 0.5 * kPi, stripAzimuth + 0.5 * kPi);
  setDirection(hit, false, 0.5 * kPi, stripAzimuth);
  hit.setdU(static_cast<float>(strips.resolution));
  // Along the strip nothing is measured: the spread of a flat distribution over the sensor.
  hit.setdV(static_cast<float>((layer.outerRadius - layer.innerRadius) / layer.sensorsPerPetal / std::sqrt(12.)));
  hit.setType(1 << UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL);
  hit.setCellID0(cellID(layer.subdetector, side, layer.layer, petal, sensorOf(layer, transverseRadius(crossing))));
  return hit;
}

EVENT::TrackerHit* Simulator::makeSpacePoint(Event& event, const DiskLayer& layer, int side, const Vec3& nearCrossing,
                                             const Vec3& farCrossing, int particle) {
  // Both strips belong to the petal the particle entered.
  const int petal = petalOf(layer, azimuth(nearCrossing));
  IMPL::TrackerHitPlaneImpl& nearHit = makeStripHit(event, layer, side, petal, 1, nearCrossing, particle);
  IMPL::TrackerHitPlaneImpl& farHit = makeStripHit(event, layer, side, petal, 2, farCrossing, particle);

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
    const double scale = zMid / h[2];
    b[i] = (m[i][0] * h[0] + m[i][1] * h[1]) * scale;
    sigma[i] = strip[i]->getdU() * std::abs(scale);
  }
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const double inv[2][2] = {{m[1][1] / det, -m[0][1] / det}, {-m[1][0] / det, m[0][0] / det}};
  const double position[3] = {inv[0][0] * b[0] + inv[0][1] * b[1], inv[1][0] * b[0] + inv[1][1] * b[1], zMid};
  double cov[2][2] = {{0., 0.}, {0., 0.}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 2; ++k) cov[r][c] += inv[r][k] * inv[c][k] * sigma[k] * sigma[k];
  // The point lies on the midplane by construction: no spread along z.
  const float packed[6] = {
      static_cast<float>(cov[0][0]), static_cast<float>(cov[1][0]), static_cast<float>(cov[1][1]), 0.f, 0.f, 0.f};

  Vec3 midCrossing;
  for (int i = 0; i < 3; ++i) midCrossing[i] = 0.5 * (nearCrossing[i] + farCrossing[i]);
  IMPL::TrackerHitImpl& point = event.newSpacePoint({particle, midCrossing});
  point.setPosition(position);
  point.setCovMatrix(packed);
  point.setType(1 << UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT);
  const Vec3 pointPosition{position[0], position[1], position[2]};
  point.setCellID0(
      cellID(layer.subdetector, side, layer.layer, petal, sensorOf(layer, transverseRadius(pointPosition))));
  point.addRawHit(&nearHit);
  point.addRawHit(&farHit);
  return &point;
}

void Simulator::addNoise(Event& event, std::size_t nHits) {
  const std::size_t nBarrel = _detector.barrelLayers.size();
  const std::size_t nLayers = nBarrel + 2 * _detector.diskLayers.size();
  if (nLayers == 0) return;
  for (std::size_t i = 0; i < nHits; ++i) {
    const std::size_t pick = std::min(static_cast<std::size_t>(uniform(0., double(nLayers))), nLayers - 1);
    const double phi = uniform(0., kTwoPi);
    if (pick < nBarrel) {
      const BarrelLayer& layer = _detector.barrelLayers[pick];
      const Vec3 x{layer.radius * std::cos(phi), layer.radius * std::sin(phi),
                   uniform(-layer.halfLength, layer.halfLength)};
      event._hits.push_back(makeBarrelHit(event, layer, x, -1));
      continue;
    }
    const DiskLayer& layer = _detector.diskLayers[(pick - nBarrel) / 2];
    const int side = (pick - nBarrel) % 2 == 0 ? -1 : +1;
    const double r = std::sqrt(uniform(layer.innerRadius * layer.innerRadius, layer.outerRadius * layer.outerRadius));
    const Vec3 x{r * std::cos(phi), r * std::sin(phi), side * layer.z};
    if (!layer.strips) {
      event._hits.push_back(makeDiskHit(event, layer, side, x, -1));
      continue;
    }
    // A fake space point: the line from the origin through x crosses both strip planes.
    const double half = 0.5 * _detector.stripGeometry.gap;
    const double nearScale = (layer.z - half) / layer.z;
    const double farScale = (layer.z + half) / layer.z;
    const Vec3 nearX{x[0] * nearScale, x[1] * nearScale, x[2] * nearScale};
    const Vec3 farX{x[0] * farScale, x[1] * farScale, x[2] * farScale};
    event._hits.push_back(makeSpacePoint(event, layer, side, nearX, farX, -1));
  }
  event._nNoiseHits = nHits;
}

}  // namespace OrvexSim
