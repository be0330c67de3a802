#ifndef TOOLS_HELIXFITINPUT_H
#define TOOLS_HELIXFITINPUT_H

// What the FTD and VXD helix fitters share: the per-hit arrays handed to the
// fast helix fit, and the call itself with the sign correction of d0.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "MarlinTrk/HelixFit.h"

namespace OrvexMarlin {
namespace detail {

/// The seven per-hit arrays, in two blocks: x, y and the r-phi weight in
/// double; z, the z weight, radius and azimuth in float.
///
/// Thread safety: a plain value made for one fit and used by one thread at a
/// time; inputs of different fits may be used in different threads at once.
class HelixFitInput {
public:
  explicit HelixFitInput(int nHits)
      : _nHits(nHits), _doubles(3 * static_cast<std::size_t>(nHits)), _floats(4 * static_cast<std::size_t>(nHits)) {}

  /// Stores hit i's position, its radius and its azimuth in [0, 2pi).
  void setPosition(int i, const double* pos) {
    const double x = pos[0];
    const double y = pos[1];
    xh()[i] = x;
    yh()[i] = y;
    zh()[i] = static_cast<float>(pos[2]);
    rh()[i] = static_cast<float>(std::sqrt(x * x + y * y));
    ph()[i] = static_cast<float>(std::atan2(y, x));
    if (ph()[i] < 0.) ph()[i] = static_cast<float>(ph()[i] + 6.283185307179586);
  }

  double* wrh() { return _doubles.data() + 2 * _nHits; }
  float* wzh() { return _floats.data() + _nHits; }
  const float* radii() const { return _floats.data() + 2 * _nHits; }

  /// The helix in the event-data convention and the two chi-squared values.
  struct Result {
    float omega, tanLambda, phi0, d0, z0;
    float chi2RPhi, chi2Z;
    bool isFinite() const {
      return std::isfinite(omega) && std::isfinite(tanLambda) && std::isfinite(phi0) && std::isfinite(d0) &&
             std::isfinite(z0) && std::isfinite(chi2RPhi) && std::isfinite(chi2Z);
    }
  };

  /// Throws `Exception` naming the fitter `who` and the hit unless its position is finite.
  template <typename Exception>
  static void requireFiniteHit(const char* who, const double* pos) {
    if (std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2])) return;
    std::ostringstream s;
    s << who << "::fit(): the hit at (x, y, z) = (" << pos[0] << ", " << pos[1] << ", " << pos[2]
      << ") has a position that is not finite";
    throw Exception(s.str());
  }

  /// Runs the fit and throws `Exception` naming the fitter `who` and the
  /// first and last hit when it gives no finite helix (all hits at one
  /// point, for one).
  template <typename Exception>
  Result fitOrThrow(const char* who, const double* firstPos, const double* lastPos) {
    const Result r = fit();
    if (r.isFinite()) return r;
    std::ostringstream s;
    s << who << "::fit(): the fast helix fit found no finite helix through the " << _nHits << " hits from ("
      << firstPos[0] << ", " << firstPos[1] << ", " << firstPos[2] << ") to (" << lastPos[0] << ", " << lastPos[1]
      << ", " << lastPos[2] << "): omega = " << r.omega << ", d0 = " << r.d0 << ", chi2 = " << r.chi2RPhi + r.chi2Z;
    throw Exception(s.str());
  }

  /// Runs the fast helix fit with the full covariance (option 2). The fit
  /// hands back d0 times the sign of omega; a straight track (omega exactly 0)
  /// has no sign to take, and its d0 stays as it came.
  Result fit() {
    float par[5];
    float epar[15];
    Result r{};
    MarlinTrk::HelixFit helixFitter;
    helixFitter.fastHelixFit(_nHits, xh(), yh(), rh(), ph(), wrh(), zh(), wzh(), 2, par, epar, r.chi2RPhi, r.chi2Z);
    if (par[0] != 0.f) par[3] = par[3] * par[0] / std::fabs(par[0]);
    r.omega = par[0];
    r.tanLambda = par[1];
    r.phi0 = par[2];
    r.d0 = par[3];
    r.z0 = par[4];
    return r;
  }

private:
  double* xh() { return _doubles.data(); }
  double* yh() { return _doubles.data() + _nHits; }
  float* zh() { return _floats.data(); }
  float* rh() { return _floats.data() + 2 * _nHits; }
  float* ph() { return _floats.data() + 3 * _nHits; }

  int _nHits;
  std::vector<double> _doubles;
  std::vector<float> _floats;
};

}  // namespace detail
}  // namespace OrvexMarlin

#endif
