#ifndef TESTS_TEST_HELIX_H
#define TESTS_TEST_HELIX_H

// A hand-made helix about the origin, in the event-data convention, for
// tests that want exact points without the simulation.

#include <array>
#include <cmath>

namespace testhelix {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 2.99792458e-4;  // GeV / (T mm)

inline double wrapPi(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

struct Helix {
  double d0, phi0, omega, z0, tanL;

  static Helix fromPhysics(double charge, double bz, double pt, double d0, double phi0, double z0, double tanL) {
    return {d0, phi0, charge * kC * bz / pt, z0, tanL};
  }

  /// Position at transverse arc length s from the point of closest approach.
  std::array<double, 3> at(double s) const {
    const double h = 0.5 * omega * s;
    const double f = std::fabs(h) < 1e-8 ? s : s * std::sin(h) / h;
    return {-d0 * std::sin(phi0) + f * std::cos(phi0 - h), d0 * std::cos(phi0) + f * std::sin(phi0 - h), z0 + s * tanL};
  }
  /// Unit normal of the transverse circle at s, to the left of the direction.
  std::array<double, 2> normal(double s) const {
    const double phi = phi0 - omega * s;
    return {-std::sin(phi), std::cos(phi)};
  }
  /// First arc length s > 0 at which the transverse radius reaches r.
  double sAtRadius(double r) const {
    double lo = 0., hi = std::fabs(omega) > 0 ? kPi / std::fabs(omega) : 1e5;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (lo + hi);
      const auto p = at(mid);
      (std::hypot(p[0], p[1]) < r ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
  /// Arc length at a z that is a float, so the hit's float z lies on the helix.
  double sAtFloatZ(double s) const {
    const double zf = static_cast<float>(z0 + s * tanL);
    return (zf - z0) / tanL;
  }
  /// The fast fit's five outputs for this helix: omega, tanL, phi0, d0 sign(omega), z0.
  std::array<double, 5> fastFitParameters() const { return {omega, tanL, phi0, omega < 0 ? -d0 : d0, z0}; }
};

}  // namespace testhelix

#endif
