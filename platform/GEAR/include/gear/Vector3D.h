#ifndef GEAR_VECTOR3D_H
#define GEAR_VECTOR3D_H

#include <cmath>

namespace gear {

/// A point or direction in space, Cartesian components in mm (or in the unit
/// of whatever the vector holds, e.g. tesla for a field value).
///
/// Thread safety: a plain value; concurrent reads are safe, a change needs
/// the only access.
class Vector3D {
public:
  Vector3D() = default;
  Vector3D(double x, double y, double z) : _v{x, y, z} {}

  double x() const { return _v[0]; }
  double y() const { return _v[1]; }
  double z() const { return _v[2]; }
  /// Component 0, 1 or 2 (not range-tested).
  double operator[](int i) const { return _v[i]; }
  double& operator[](int i) { return _v[i]; }
  /// The three components as an array.
  const double* data() const { return _v; }

  double r() const { return std::sqrt(_v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2]); }
  /// Distance from the z axis.
  double rho() const { return std::hypot(_v[0], _v[1]); }

  Vector3D operator+(const Vector3D& o) const { return {_v[0] + o._v[0], _v[1] + o._v[1], _v[2] + o._v[2]}; }
  Vector3D operator-(const Vector3D& o) const { return {_v[0] - o._v[0], _v[1] - o._v[1], _v[2] - o._v[2]}; }
  Vector3D operator*(double f) const { return {_v[0] * f, _v[1] * f, _v[2] * f}; }
  double dot(const Vector3D& o) const { return _v[0] * o._v[0] + _v[1] * o._v[1] + _v[2] * o._v[2]; }
  bool operator==(const Vector3D& o) const { return _v[0] == o._v[0] && _v[1] == o._v[1] && _v[2] == o._v[2]; }
  bool operator!=(const Vector3D& o) const { return !(*this == o); }

private:
  double _v[3] = {0.0, 0.0, 0.0};
};

}  // namespace gear

#endif
