/*
 * Fits a helix to the hits of one track with a Kalman filter run in passes, then reports its state
 * at a hit, a point or a calorimeter face. Hits and a seed come first; fit() filters a chain of
 * sites, measures how far the result lies from the reference helices, and while that is too far
 * moves the references onto the smoothed states and filters again. The queries need a successful
 * fit, after which hits, seeds and further fits are refused. They smooth the chain on demand, so
 * asking for a state also changes the chain, _smoothedFrom and the crossings buffer.
 */
#include "KalmanTrack.h"

#include <Eigen/Cholesky>
#include <algorithm>
#include <cmath>

#include "KalmanPropagation.h"
#include "KalmanSmoother.h"
#include "KalmanTolerances.h"
#include "KalmanUpdate.h"
#include "MarlinTrk/HelixFit.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "streamlog/streamlog.h"

namespace MarlinTrk {
namespace Kalman {

namespace {

/// The lower Cholesky factor L of C = L L^T; false when C is not positive
/// definite. A diagonal C (as a seed's usually is) needs only the square roots
/// of its diagonal, which is what the general factorisation gives it too.
bool choleskyFactor(const Mat5& C, Mat5& L) {
  // The comparison with zero is exact: one off-diagonal element that is not zero, however small,
  // ends both loops and sends C to the general factorisation.
  bool diagonal = true;
  for (int j = 0; j < 5 && diagonal; ++j)
    for (int i = j + 1; i < 5 && diagonal; ++i) diagonal = C(i, j) == 0.0 && C(j, i) == 0.0;
  if (!diagonal) {
    const Eigen::LLT<Mat5> llt(C);
    // L is written before the outcome is checked, so it counts only when the return value is true.
    // initialise() passes _seedFactor here, which is harmless on failure because _initialised is
    // still false then.
    L = llt.matrixL();
    return llt.info() == Eigen::Success;
  }
  L.setZero();
  for (int i = 0; i < 5; ++i) {
    // The negated comparison refuses a NaN variance as well as a zero or negative one.
    if (!(C(i, i) > 0.0)) return false;
    L(i, i) = std::sqrt(C(i, i));
  }
  return true;
}

/// d^T C^-1 d for C = L L^T: the squared norm of L^-1 d (one substitution, written out).
double squaredNorm(const Mat5& L, const Vec5& d) {
  // Solves L y = d from the top row down; d^T C^-1 d is then y^T y. With a diagonal L whose first
  // element is 2 and d = (4, 0, 0, 0, 0), y is (2, 0, 0, 0, 0) and the result 4: two standard
  // deviations, squared.
  double y[5], sum = 0.0;
  for (int i = 0; i < 5; ++i) {
    double e = d[i];
    for (int k = 0; k < i; ++k) e -= L(i, k) * y[k];
    y[i] = e / L(i, i);
    sum += y[i] * y[i];
  }
  return sum;
}

/// A float as double. Kept out of line: GCC 12's SLP vectoriser (-O2 and
/// above) drops the rounding when three doubles are narrowed to float and
/// widened back side by side.
[[gnu::noinline]] double widened(float x) { return x; }

// Returns a copy of a decoder built once, so that the description is parsed a single time while
// each caller can set a value in its own copy.
UTIL::BitField64 cellIDDecoder() {
  static const UTIL::BitField64 prototype(UTIL::ZUNCellID0::encoder_string);
  return prototype;
}

/// The transport of a deviation from `from` (at its reference point) over the move p.
void predictOver(Site& site, const Helix& from, const Pivot& p, const Vec5& dFrom, const Mat5& covFrom) {
  // The transport and fromD0 must be kept with the prediction: smooth() rebuilds the Jacobian of
  // the reverse move from them. nextPass() takes arcFromPrevious as the turn hint of its own move,
  // and finishPass() takes the direction of flight from its sign.
  site.transport = p;
  site.fromD0 = from.q[D0];
  site.arcFromPrevious = p.sTot;
  site.jacobian = jacobian(from, p);
  site.dPred = pivotTimes(site.jacobian, dFrom);
  transportCovariance(site.jacobian, covFrom, site.covPred);
}

/// A site for a layer crossed without a hit, at arc s along `from`.
void placeScatterer(Site& m, const Surface& surface, const Helix& from, double sp, double cp, double s,
                    const Vec5& dFrom, const Mat5& covFrom) {
  Vec3 crossing;
  const Pivot p = moveAlong(from, s, sp, cp, crossing);
  m.measurement = nullptr;
  m.origin = crossing;
  m.thickness = surface.thickness;
  m.normal = surfaceNormal(surface, crossing);
  // The reference is the helix `from` itself, expressed at the crossing, so the deviation needs
  // only the Jacobian and no offset between helices, unlike in nextPass().
  m.reference = Helix{p.q, crossing};
  m.refSin = p.sinPhi;
  m.refCos = p.cosPhi;
  predictOver(m, from, p, dFrom, covFrom);
  // Nothing is measured here, but the smoother reads the filtered numbers of every site, so the
  // prediction stands in for them.
  m.dFilt = m.dPred;
  m.covFilt = m.covPred;
  m.inFit = false;
  m.chi2 = 0.0;
}

}  // namespace

Track::Track(std::shared_ptr<const Detector> detector) : _detector(std::move(detector)) { _measurements.reserve(16); }

bool Track::helixThroughAllHits(Helix& reference) const {
  // The closed-form helix fit of all hits, weighted by their resolutions
  // across the track (azimuthally) and along z; directions from the seed.
  const int n = static_cast<int>(_measurements.size());
  // Three points are the fewest that determine a circle, and the upper limit keeps the loop inside
  // the fixed-size arrays below.
  if (n < 3 || n > kMaxFastFitHits) return false;
  double x[kMaxFastFitHits], y[kMaxFastFitHits], wrphi[kMaxFastFitHits];
  float z[kMaxFastFitHits], wz[kMaxFastFitHits];
  const double tanL = _seed.q[TANL];
  for (int i = 0; i < n; ++i) {
    const Measurement& m = _measurements[i];
    const double r = m.origin.head<2>().norm();
    // A hit on the z axis has no radial or azimuthal direction, so the weights below could not be
    // formed.
    if (!(r > 0.0)) return false;
    const Vec3 radial(m.origin[0] / r, m.origin[1] / r, 0.0), azimuthal(-radial[1], radial[0], 0.0), axial(0, 0, 1);
    // The variance of the hit position along the direction d. For a planar hit the two resolutions
    // are projected on d and added in squares: with u azimuthal, v axial and sigma[0] = 0.007 mm,
    // the azimuthal variance is 4.9e-5 mm^2 and the axial one comes from sigmaV alone.
    auto variance = [&m](const Vec3& d) {
      if (m.kind == Measurement::Kind::SpacePoint) return d.dot(m.cov3 * d);
      // Along a strip nothing is measured: a length of the order of a sensor.
      const double sigmaV =
          m.kind == Measurement::Kind::Strip ? std::max(double(m.sigma[1]), kStripLength) : m.sigma[1];
      return std::pow(d.dot(m.u) * m.sigma[0], 2) + std::pow(d.dot(m.v) * sigmaV, 2);
    };
    // On a track of slope tanL a radial error dr looks like an error tanL * dr in z at a given
    // radius, hence the square of tanL: with tanL = 2, a radial variance of 0.01 adds 0.04 to that
    // of z.
    const double vRPhi = variance(azimuthal), vZ = variance(axial) + tanL * tanL * variance(radial);
    if (!(vRPhi > 0.0) || !(vZ > 0.0)) return false;
    x[i] = m.origin[0];
    y[i] = m.origin[1];
    z[i] = static_cast<float>(m.origin[2]);
    wrphi[i] = 1.0 / vRPhi;
    wz[i] = static_cast<float>(1.0 / vZ);
  }
  float par[5];
  float chi2RPhi = 0.f, chi2Z = 0.f;
  if (HelixFit().fastHelixFit(n, x, y, nullptr, nullptr, wrphi, z, wz, 0, par, nullptr, chi2RPhi, chi2Z) !=
      HelixFit::Success)
    return false;
  // Hits added against the direction of flight give the reversed helix: keep the seed then.
  const double omega = par[0];
  // A zero or NaN curvature from the fit fails this test too. A seed with tanL = 0 has no sign to
  // compare, so the slope is not tested then.
  if (!(omega * _seed.q[OMEGA] > 0.0) || (tanL != 0.0 && !(double(par[1]) * tanL > 0.0))) return false;
  Helix fast;
  // The fit returns (omega, tanL, phi0, d0, z0), reordered here to (d0, phi0, omega, z0, tanL);
  // its d0 changes sign when omega is negative.
  fast.q << (omega > 0.0 ? 1.0 : -1.0) * double(par[3]), double(par[2]), omega, double(par[4]), double(par[1]);
  fast.ref = Vec3::Zero();
  if (!fast.finite()) return false;
  // The helix is moved from the origin to the seed's reference point because firstPass() subtracts
  // the two parameter vectors, which means something only at a common point.
  reference = Helix{pivot(fast, _seed.ref).q, _seed.ref};
  return reference.finite();
}

// Records and logs the reason and hands `code` back, so that a caller can return the result
// directly. firstPass() also calls it for a hit it leaves out, so _lastFailure may be set although
// the fit succeeds.
int Track::refuse(Step step, int code, const char* where) {
  _lastFailure = step;
  streamlog_out(DEBUG4) << "MarlinKalTest: " << where << ": " << describe(step) << std::endl;
  return code;
}

int Track::addHit(EVENT::TrackerHit* hit) {
  // The sites of a fitted chain hold pointers into _measurements; a further hit could make the
  // vector reallocate and leave them dangling.
  if (_fitted) {
    streamlog_out(DEBUG4) << "MarlinKalTest: addHit() after the fit refused" << std::endl;
    return bad_intputs;
  }
  if (!hit) {
    streamlog_out(DEBUG4) << "MarlinKalTest: addHit() of a null hit refused" << std::endl;
    return bad_intputs;
  }
  // The measurement is filled in place and taken off again on failure, so _measurements holds only
  // hits that were read completely.
  Measurement& m = _measurements.emplace_back();
  const Step step = makeMeasurement(hit, *_detector, _theta, m);
  if (step != Step::Done) {
    _measurements.pop_back();
    return refuse(step, bad_intputs, "addHit() refused a hit");
  }
  return success;
}

int Track::initialise(const EVENT::TrackState& ts, double bfield_z, bool fitDirection) {
  // Cleared before any check: a refused call also withdraws a seed accepted earlier, and fit()
  // then refuses to run.
  _initialised = false;
  if (_fitted) return bad_intputs;
  const float* ref = ts.getReferencePoint();
  Helix seed;
  seed.q << ts.getD0(), ts.getPhi(), ts.getOmega(), ts.getZ0(), ts.getTanLambda();
  seed.ref = Vec3(ref[0], ref[1], ref[2]);
  const EVENT::FloatVec& c = ts.getCovMatrix();
  // A helix with omega = 0 has no finite radius or period. The 15 covariance elements are the
  // lower triangle of a symmetric 5x5 matrix.
  if (!seed.finite() || !std::isfinite(bfield_z) || bfield_z == 0.0 || seed.q[OMEGA] == 0.0 || c.size() != 15) {
    streamlog_out(DEBUG4) << "MarlinKalTest: initialise() refused: seed (" << seed.q.transpose() << ") at ("
                          << seed.ref.transpose() << "), Bz = " << bfield_z << std::endl;
    return bad_intputs;
  }
  Mat5 cov;
  // The triangle is packed row by row: c[0] is (0,0), c[1] is (1,0), c[2] is (1,1) and c[3] is
  // (2,0), each mirrored to the upper half. report() packs in the same order.
  for (int i = 0, k = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j, ++k) cov(i, j) = cov(j, i) = c[k];
  if (!cov.allFinite() || !choleskyFactor(cov, _seedFactor)) {
    streamlog_out(DEBUG4) << "MarlinKalTest: initialise() refused: seed covariance not positive definite" << std::endl;
    return bad_intputs;
  }
  seed.q[PHI] = wrapPhi(seed.q[PHI]);
  _seed = seed;
  _seedCov = cov;
  _bz = bfield_z;
  _forward = fitDirection;
  _initialised = true;
  return success;
}

// Filters the hits in the order they were added, or in reverse when _forward is false. The
// references all lie on one helix, so a deviation passes from site to site by the Jacobian alone.
// A hit that cannot be crossed or updated is left out and the pass goes on; an unusable filtered
// state ends it.
int Track::firstPass(const Helix& reference, double maxChi2) {
  _chain.clear();
  // Room for the hits and, when there are layers without a hit, a few of those.
  _chain.reserve(_measurements.size() + (_passive.empty() ? 0 : 8));
  Helix previous = reference;
  double previousSin = std::sin(previous.q[PHI]), previousCos = std::cos(previous.q[PHI]);
  Vec5 dPrevious = _seed.q - reference.q;
  // Without wrapping, a seed at phi 3.1 and a reference at -3.1 would seem 6.2 rad apart instead
  // of -0.083.
  dPrevious[PHI] = wrapPhi(dPrevious[PHI]);
  // Needed only to end the passes early.
  _priorAtReference = _detector->iterations > 1 ? squaredNorm(_seedFactor, dPrevious) : 0.0;
  Mat5 covPrevious = _seedCov;
  const bool scattering = _detector->multipleScattering;
  const int n = static_cast<int>(_measurements.size());
  for (int i = 0; i < n; ++i) {
    const int index = _forward ? i : n - 1 - i;
    const Measurement& m = _measurements[index];
    // The hit's site is made in place at the end of the chain (a site is
    // large: a copy costs about as much as its update).
    const std::size_t chainBefore = _chain.size();
    {
      Site& site = _chain.emplace_back();
      site.measurement = &m;
      site.origin = m.origin;
      site.u = m.u;
      site.v = m.v;
      site.normal = m.normal;
      site.thickness = scattering ? m.thickness : 0.0;
    }
    Pivot p;
    Step step = crossSurface(_chain.back(), previous, previousSin, previousCos, turnHintByZ(previous, m.origin), p);
    if (step == Step::Done) {
      predictOver(_chain.back(), previous, p, dPrevious, covPrevious);
      // No layers are looked for between the seed and the first site, so the chain begins with a
      // hit.
      if (chainBefore > 0 && !_passive.empty()) {
        // Layers without a hit crossed on the way from the previous site: a
        // site at each before the hit's, and the prediction carried on through them.
        _passive.findCrossings(previous, previousSin, previousCos, p.sTot, _chain.back().reference.ref.head<2>().norm(),
                               _crossings);
        if (!_crossings.empty()) {
          // The crossings' arcs all count from the site the search started at, while each move
          // starts from the layer before. Crossings at 10 and 25 give moves of 10 and 15.
          double done = 0.0;
          std::size_t at = chainBefore;
          for (const PassiveLayers::Crossing& c : _crossings) {
            // Inserted in front of the hit's site, which moves up by one each time: with
            // chainBefore = 3 and two crossings the layers take indices 3 and 4 and the hit 5.
            // Insertion invalidates references into the chain, so the hit's site is fetched again
            // by back() afterwards.
            Site& scatterer = *_chain.emplace(_chain.begin() + static_cast<std::ptrdiff_t>(at++));
            placeScatterer(scatterer, *c.surface, previous, previousSin, previousCos, c.s - done, dPrevious,
                           covPrevious);
            setSiteScattering(scatterer, _bz, _detector->mass);
            previous = scatterer.reference;
            previousSin = scatterer.refSin;
            previousCos = scatterer.refCos;
            dPrevious = scatterer.dFilt;
            // Scattering widens the covariance but leaves the expected state as it is, so only the
            // covariance changes on leaving the layer.
            covPrevious = scatterer.covFilt + scatterer.noise;
            done = c.s;
          }
          // The start is now the last layer, so the first crossing and prediction of the hit no
          // longer fit and are made again from there.
          step = crossSurface(_chain.back(), previous, previousSin, previousCos, turnHintByZ(previous, m.origin), p);
          if (step == Step::Done) predictOver(_chain.back(), previous, p, dPrevious, covPrevious);
        }
      }
    }
    Site& site = _chain.back();
    if (step == Step::Done) step = update(site, maxChi2);
    if (step != Step::Done) {
      refuse(step, error, "a hit is left out");
      // `previous` and its companions moved on only if layers were inserted; they then have to
      // return to the last site kept. Layers are inserted only when the chain already had a site,
      // so back() exists after the resize.
      const bool throughScatterers = _chain.size() != chainBefore + 1;
      _chain.resize(chainBefore);
      if (throughScatterers) {
        // Back to the last site of the chain.
        const Site& last = _chain.back();
        previous = last.reference;
        previousSin = last.refSin;
        previousCos = last.refCos;
        dPrevious = last.dFilt;
        covPrevious = last.covFilt + last.noise;
      }
      continue;
    }
    step = healthy(site.dFilt, site.covFilt);
    if (step != Step::Done) return refuse(step, error, "filter");
    setSiteScattering(site, _bz, _detector->mass);
    previous = site.reference;
    previousSin = site.refSin;
    previousCos = site.refCos;
    dPrevious = site.dFilt;
    covPrevious = site.covFilt + site.noise;
  }
  return finishPass();
}

// Makes the smoothed state of each site its new reference and the smoothed scattering its new
// kick. It uses dBefore and dAfter, so smoothMeans() must have run on the same pass.
void Track::relinearise() {
  for (Site& site : _chain) {
    Helix h{site.reference.q + site.dBefore, site.reference.ref};
    h.q[PHI] = wrapPhi(h.q[PHI]);
    Vec5 kick = site.dAfter - site.dBefore;
    // A thin layer changes the direction, not the position, so the kick has no d0 or z0 part.
    kick[D0] = kick[Z0] = 0.0;
    const double sp = std::sin(h.q[PHI]), cp = std::cos(h.q[PHI]);
    Pivot p;
    // A hit's reference goes back onto its plane (near the old crossing: the same turn).
    if (!site.isHit() || crossSurface(site, h, sp, cp, 0.0, p) != Step::Done) {
      // Also the fallback for a hit whose plane is not reached again: its smoothed helix is taken
      // at the old reference point.
      site.reference = h;
      site.refSin = sp;
      site.refCos = cp;
    }
    site.kick = kick;
    setSiteScattering(site, _bz, _detector->mass);
  }
}

// Filters the existing chain again around the references set by relinearise(). These no longer lie
// on one helix, so each prediction also takes up the gap between the previous reference, carried
// here, and this site's own.
int Track::nextPass(double maxChi2) {
  const int n = static_cast<int>(_chain.size());
  for (int k = 0; k < n; ++k) {
    Site& site = _chain[k];
    if (k == 0) {
      // The prior: the seed carried to the first site.
      const Pivot p = pivot(_seed, site.reference.ref, site.arcFromPrevious);
      Vec5 d = p.q - site.reference.q;
      d[PHI] = wrapPhi(d[PHI]);
      predictOver(site, _seed, p, Vec5::Zero(), _seedCov);
      // Has to follow predictOver(), which is given a zero deviation and would overwrite it: the
      // move starts on the seed itself, and d is where the seed arrives relative to this site's
      // reference.
      site.dPred = d;
      _priorAtReference = d.dot(site.covPred.llt().solve(d));
    } else {
      const Site& prev = _chain[k - 1];
      Helix from{prev.reference.q + prev.kick, prev.reference.ref};
      from.q[PHI] = wrapPhi(from.q[PHI]);
      const bool kicked = prev.kick[PHI] != 0.0;
      const double sp = kicked ? std::sin(from.q[PHI]) : prev.refSin, cp = kicked ? std::cos(from.q[PHI]) : prev.refCos;
      const Pivot p = pivot(from, site.reference.ref, site.arcFromPrevious, sp, cp);
      Vec5 offset = p.q - site.reference.q;
      offset[PHI] = wrapPhi(offset[PHI]);
      // The move starts from the previous reference after its kick, so the deviation is counted
      // from there: a filtered 0.0005 in phi with a kick of 0.002 becomes -0.0015.
      predictOver(site, from, p, prev.dFilt - prev.kick, prev.covFilt + prev.noise);
      site.dPred += offset;
    }
    // A hit that was over the chi2 limit in the pass before still has its site and is tested anew.
    // One removed from the chain by the first pass does not come back.
    if (site.isHit()) {
      const Step step = update(site, maxChi2);
      if (step != Step::Done) return refuse(step, error, "update of a later pass");
    } else {
      site.dFilt = site.dPred;
      site.covFilt = site.covPred;
    }
    const Step step = healthy(site.dFilt, site.covFilt);
    if (step != Step::Done) return refuse(step, error, "filter of a later pass");
  }
  return finishPass();
}

// Ends every pass: sums chi2 over the hits in the fit, counts their dimensions and prepares the
// chain for smoothing.
int Track::finishPass() {
  ++_passes;
  int dims = 0;
  _chi2 = 0.0;
  for (const Site& site : _chain) {
    if (!site.isHit() || !site.inFit) continue;
    dims += site.measurement->dim;
    _chi2 += site.chi2;
  }
  // fit() counts the dimensions before the first pass, but hits may have been left out since.
  // Three planar hits give 6 dimensions and ndf 1; four strips give 4 and fail.
  if (dims < 5) {
    streamlog_out(DEBUG4) << "MarlinKalTest: only " << dims << " measured dimensions in the fit, 5 needed" << std::endl;
    return all_sites_fail_fit;
  }
  _ndf = dims - 5;
  // Direction of flight at each site, and the smoother to be run on demand.
  double span = 0.0;
  for (std::size_t k = 0; k < _chain.size(); ++k) {
    Site& site = _chain[k];
    // The last site has no next one and takes the direction of the move that reached it.
    const Site& next = k + 1 < _chain.size() ? _chain[k + 1] : site;
    site.alongFlight = next.arcFromPrevious > 0.0;
    // The way from the seed to the first site is not part of the track's span.
    if (k > 0) span += std::fabs(site.arcFromPrevious);
  }
  _spansTurns = span > _chain.back().reference.period();
  // The chain's size means that no site is smoothed; smoothed covariances of an earlier pass must
  // not be used with the new filtered states.
  _smoothedFrom = static_cast<int>(_chain.size());
  return success;
}

bool Track::closeByChi2() const {
  double atReference = _priorAtReference;
  for (const Site& site : _chain) {
    if (site.isHit() && site.inFit) atReference += site.chi2AtReference;
    if (site.hasNoise && site.kick != Vec5::Zero()) {
      // The reference's scattering angles over their width.
      const double sec2 = 1.0 + site.reference.q[TANL] * site.reference.q[TANL];
      // Turns the kicks in phi0 and tanL into two perpendicular angles of equal width. With tanL =
      // 1, sec2 is 2, so kicks of 0.002 in each become 0.0014 and 0.001 rad.
      const double theta02 = site.noise(PHI, PHI) / sec2;
      const double theta1 = site.kick[PHI] / std::sqrt(sec2), theta2 = site.kick[TANL] / sec2;
      atReference += (theta1 * theta1 + theta2 * theta2) / theta02;
    }
  }
  return atReference - _chi2 < kConvergedSigmas * kConvergedSigmas;
}

int Track::fit(double maxChi2Increment) {
  if (_fitted) return bad_intputs;
  if (!_initialised) {
    streamlog_out(DEBUG4) << "MarlinKalTest: fit() without a valid initialise()" << std::endl;
    return bad_intputs;
  }
  // Also refuses NaN; an infinite limit is accepted.
  if (!(maxChi2Increment > 0.0)) return bad_intputs;
  int dims = 0;
  for (const Measurement& m : _measurements) dims += m.dim;
  if (dims < 5) {
    streamlog_out(DEBUG4) << "MarlinKalTest: " << _measurements.size() << " hits with " << dims
                          << " measured dimensions cannot determine 5 parameters" << std::endl;
    return bad_intputs;
  }
  _passive.set(*_detector, _measurements);
  _passes = 0;
  // The first pass runs along the helix through all hits where there is one,
  // which is closer to the result than the seed: often no second pass is needed.
  Helix reference = _seed;
  // The reset matters: helixThroughAllHits() may already have written to `reference` when it finds
  // the result not finite and returns false.
  if (_detector->iterations > 1 && !helixThroughAllHits(reference)) reference = _seed;
  int code = firstPass(reference, maxChi2Increment);
  // `iterations` counts the first pass, so 3 allows two more. The tests come before each further
  // pass; the last one allowed is accepted without a test.
  for (int pass = 1; code == success && pass < _detector->iterations; ++pass) {
    if (closeByChi2()) break;
    bool near = false;
    if (const Step step = smoothMeans(_chain, kConvergedSigmas, near); step != Step::Done) {
      code = refuse(step, error, "smoother");
      break;
    }
    if (near) break;
    relinearise();
    code = nextPass(maxChi2Increment);
  }
  // A failed fit leaves _fitted false: the queries refuse, while the hits and the seed stay in
  // place for another call.
  if (code != success) return code;
  _fitted = true;
  return success;
}

// Gives the smoothed state before or after the site's scattering in the direction of flight,
// whereas dBefore and dAfter follow the order of visits. On a chain visited against the flight
// alongFlight is false, so afterKick = true picks dBefore. `site` must be an element of _chain, as
// its index is taken from its address.
Step Track::stateAt(const Site& site, bool afterKick, Helix& h, Mat5& cov) {
  const Step step = smooth(_chain, static_cast<int>(&site - _chain.data()), _smoothedFrom);
  if (step != Step::Done) return step;
  const bool useAfter = afterKick == site.alongFlight;
  h = Helix{site.reference.q + (useAfter ? site.dAfter : site.dBefore), site.reference.ref};
  h.q[PHI] = wrapPhi(h.q[PHI]);
  cov = useAfter ? site.covAfter : site.covBefore;
  return Step::Done;
}

// Null for a hit that was not added or was dropped in the first pass. A hit over the chi2 limit is
// still found, as its site remains.
const Site* Track::findSite(const EVENT::TrackerHit* hit) const {
  for (const Site& s : _chain)
    if (s.isHit() && s.measurement->hit == hit) return &s;
  return nullptr;
}

// A track shorter than one turn needs no choice between turns, so the hint is 0.
double Track::turnHint(const Helix& h, const Vec3& point) const { return _spansTurns ? turnHintByZ(h, point) : 0.0; }

int Track::report(const Helix& h, const Mat5& cov, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) const {
  if (healthy(h.q, cov) != Step::Done || !h.ref.allFinite()) return error;
  // The state keeps single-precision numbers: express the helix at the
  // reference point as it will be stored, so that the stored state describes
  // the same helix (d0 and z0 then take up the rounding of the point).
  const float ref[3] = {static_cast<float>(h.ref[0]), static_cast<float>(h.ref[1]), static_cast<float>(h.ref[2])};
  const Vec3 stored(widened(ref[0]), widened(ref[1]), widened(ref[2]));
  Helix out = h;
  Mat5 outCov = cov;
  // Near 1800 mm neighbouring floats lie 1.2e-4 mm apart, so the stored point can be up to 6e-5 mm
  // off in each coordinate.
  if (stored != h.ref) {
    const Pivot p = pivot(h, stored);
    out = Helix{p.q, stored};
    outCov = transportCovariance(jacobian(h, p), cov);
  }
  ts.setD0(static_cast<float>(out.q[D0]));
  ts.setPhi(static_cast<float>(out.q[PHI]));
  ts.setOmega(static_cast<float>(out.q[OMEGA]));
  ts.setZ0(static_cast<float>(out.q[Z0]));
  ts.setTanLambda(static_cast<float>(out.q[TANL]));
  float packed[15];
  for (int i = 0, k = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j, ++k) packed[k] = static_cast<float>(outCov(i, j));
  ts.setCovMatrix(packed);
  ts.setReferencePoint(ref);
  chi2 = _chi2;
  ndf = _ndf;
  return success;
}

int Track::getTrackState(EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) {
  if (!_fitted) return error;
  const Site* site = findSite(hit);
  if (!site) return bad_intputs;
  Helix h;
  Mat5 cov;
  if (const Step step = stateAt(*site, false, h, cov); step != Step::Done) return refuse(step, error, "state at a hit");
  // Reference point: the point of the track closest (in xy) to the hit.
  const Vec3& hitPosition = site->measurement->origin;
  // This move only finds the point of closest approach. The state is then moved there directly
  // from h, so its covariance goes through a single Jacobian.
  const Pivot toHit = pivot(h, hitPosition);
  const Vec3 closest = Helix{toHit.q, hitPosition}.position(0.0);
  const Pivot p = pivot(h, closest);
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  return report(Helix{p.q, closest}, covAt, ts, chi2, ndf);
}

int Track::getHitsInFit(std::vector<std::pair<EVENT::TrackerHit*, double>>& hits) {
  hits.clear();
  if (!_fitted) return error;
  for (const Site& site : _chain)
    if (site.isHit() && site.inFit) hits.emplace_back(site.measurement->hit, site.chi2);
  return success;
}

// Moves h and cov in place to the last crossing, adding the scattering of each layer on the way.
// Returns the arc covered, so that the caller can go on with only the rest of its own. The
// crossings must be in the order of travel, with arcs counted from the initial h.
double Track::carryThroughMaterial(Helix& h, Mat5& cov, const std::vector<PassiveLayers::Crossing>& crossings) const {
  double sp = std::sin(h.q[PHI]), cp = std::cos(h.q[PHI]);
  double done = 0.0;
  for (const PassiveLayers::Crossing& c : crossings) {
    Vec3 crossing;
    const Pivot p = moveAlong(h, c.s - done, sp, cp, crossing);
    cov = transportCovariance(jacobian(h, p), cov);
    h = Helix{p.q, crossing};
    sp = p.sinPhi;
    cp = p.cosPhi;
    const Vec3 n = surfaceNormal(*c.surface, crossing);
    const Vec3 dir = Vec3(cp, sp, h.q[TANL]).normalized();
    addScatteringNoise(_bz, _detector->mass, h.q[OMEGA], h.q[TANL], dir, n, c.surface->thickness, cov);
    done = c.s;
  }
  return done;
}

int Track::propagate(const gear::Vector3D& point, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) {
  if (!_fitted) return error;
  const Vec3 target(point.x(), point.y(), point.z());
  if (!target.allFinite()) return bad_intputs;
  const Site* nearest = nullptr;
  double best = HUGE_VAL;
  for (const Site& site : _chain) {
    // Hits over the chi2 limit count as well, since their sites have a smoothed state too; at
    // equal distance the one visited first is kept.
    if (!site.isHit()) continue;
    const double d = (site.measurement->origin - target).squaredNorm();
    if (d < best) {
      best = d;
      nearest = &site;
    }
  }
  if (!nearest) return error;
  Helix h;
  Mat5 cov;
  if (const Step step = stateAt(*nearest, false, h, cov); step != Step::Done) return refuse(step, error, "propagate");
  // The sign of this move's arc decides on which side of the site's material the propagation
  // starts; the state before the scattering serves for a target behind.
  Pivot p = pivot(h, target, turnHint(h, target));
  if (p.sTot > 0.0) {  // ahead in the direction of flight: start behind the layer's material
    if (const Step step = stateAt(*nearest, true, h, cov); step != Step::Done) return refuse(step, error, "propagate");
    p = pivot(h, target, turnHint(h, target));
  }
  if (!_passive.empty()) {
    // The track's point nearest to the target.
    const Vec2 end(target[0] - p.q[D0] * p.sinPhi, target[1] + p.q[D0] * p.cosPhi);
    _passive.findCrossings(h, std::sin(h.q[PHI]), std::cos(h.q[PHI]), p.sTot, end.norm(), _crossings);
    if (!_crossings.empty()) {
      carryThroughMaterial(h, cov, _crossings);
      // h now stands at the last layer crossed, so the move to the target is made again from
      // there.
      p = pivot(h, target, turnHint(h, target));
    }
  }
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  return report(Helix{p.q, target}, covAt, ts, chi2, ndf);
}

int Track::propagateToLayer(int layerID, EVENT::TrackerHit* hit, IMPL::TrackStateImpl& ts, double& chi2, int& ndf,
                            int& detElementID, int mode) {
  if (!_fitted) return error;
  const Site* site = findSite(hit);
  if (!site || (mode != modeForward && mode != modeBackward && mode != modeClosest)) return bad_intputs;
  UTIL::BitField64 id = cellIDDecoder();
  // The cast to unsigned keeps the sign of a negative ID from spreading into the upper 32 bits.
  id.setValue(static_cast<UTIL::long64>(static_cast<unsigned>(layerID)));
  const int subdet = static_cast<int>(id[UTIL::ZUNCellID0::subdet].value());
  const int side = static_cast<int>(id[UTIL::ZUNCellID0::side].value());
  const int layer = static_cast<int>(id[UTIL::ZUNCellID0::layer].value());
  const gear::CalorimeterFaces& calo = _detector->calorimeter;
  const bool barrel = subdet == UTIL::ZUNDetID::ECAL && side == UTIL::ZUNDetID::barrel;
  const bool endcap = (subdet == UTIL::ZUNDetID::ECAL || subdet == UTIL::ZUNDetID::ECAL_ENDCAP) &&
                      (side == UTIL::ZUNDetID::fwd || side == UTIL::ZUNDetID::bwd);
  if (layer != 0 || (!barrel && !endcap)) {
    streamlog_out(DEBUG4) << "MarlinKalTest: propagateToLayer(): unknown layer subdet " << subdet << " side " << side
                          << " layer " << layer << std::endl;
    return bad_intputs;
  }
  Helix h;
  Mat5 cov;
  auto crossing = [&](const Helix& from, double& s) -> bool {
    if (barrel) {
      double base = 0.0, half = 0.0;
      return cylinderCrossings(from, calo.barrelRadius, base, half) &&
             chooseCrossing(base, half, from.period(), mode, s);
    }
    if (from.q[TANL] == 0.0) return false;
    // Along the helix z = ref_z + z0 + tanL * s. For side 1, a face at 2450, ref_z = 50, z0 = 0
    // and tanL = 0.5, s is 4800.
    s = (side * calo.endcapZ - from.ref[2] - from.q[Z0]) / from.q[TANL];
    return std::isfinite(s) && !(mode == modeForward && s <= 0.0) && !(mode == modeBackward && s >= 0.0);
  };
  double s = 0.0;
  if (stateAt(*site, mode == modeForward, h, cov) != Step::Done) return error;
  if (!crossing(h, s)) return no_intersection;
  // The closest crossing turned out to lie ahead, but h is the state before the site's scattering.
  // The state behind it has slightly different parameters, so the crossing is computed again.
  if (mode == modeClosest && s > 0.0) {
    if (stateAt(*site, true, h, cov) != Step::Done) return error;
    if (!crossing(h, s)) return no_intersection;
  }
  Vec3 X;
  Pivot p = moveAlong(h, s, std::sin(h.q[PHI]), std::cos(h.q[PHI]), X);
  if (!_passive.empty()) {
    _passive.findCrossings(h, std::sin(h.q[PHI]), std::cos(h.q[PHI]), s, X.head<2>().norm(), _crossings);
    if (!_crossings.empty()) {
      const double done = carryThroughMaterial(h, cov, _crossings);
      p = moveAlong(h, s - done, std::sin(h.q[PHI]), std::cos(h.q[PHI]), X);
    }
  }
  // The crossing was found on an endless cylinder, or plane for the endcap, so the real extent of
  // the face is checked only here.
  if (barrel && std::fabs(X[2]) > calo.barrelHalfLength) return no_intersection;
  if (endcap) {
    const double r = std::hypot(X[0], X[1]);
    if (r < calo.endcapInnerRadius || r > calo.endcapOuterRadius) return no_intersection;
  }
  // p starts from h as carryThroughMaterial() left it, so this Jacobian covers only the stretch
  // behind the last layer.
  const Mat5 covAt = transportCovariance(jacobian(h, p), cov);
  const int code = report(Helix{p.q, X}, covAt, ts, chi2, ndf);
  if (code == success) detElementID = layerID;
  return code;
}

}  // namespace Kalman
}  // namespace MarlinTrk
