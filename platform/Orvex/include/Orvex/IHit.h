#ifndef ORVEX_IHIT_H
#define ORVEX_IHIT_H

namespace Orvex {

class ISectorSystem;

/// A hit as the track finder sees it: a position, a sector code and a flag
/// for virtual hits (such as the one standing for the interaction point).
/// Mini-vector hits also carry their direction (_phiMV, _thetaMV) and an angle.
///
/// The constructor sets no member: every hit class sets position, sector and
/// virtual flag itself.
///
/// Thread safety: the getters only read; a hit may be read from several
/// threads at once as long as no thread calls setIsVirtual on it.
class IHit {
public:
  virtual const ISectorSystem* getSectorSystem() const = 0;
  virtual ~IHit() = default;

  float getX() const { return _x; }
  float getY() const { return _y; }
  float getZ() const { return _z; }
  int getSector() const { return _sector; }
  bool isVirtual() const { return _isVirtual; }
  void setIsVirtual(bool isVirtual) { _isVirtual = isVirtual; }
  /// Direction angles of a mini-vector hit (azimuth and polar angle, radians).
  double getPhi() const { return _phiMV; }
  double getTheta() const { return _thetaMV; }
  double get3DAngle() const { return _3DAngle; }

protected:
  IHit() {}  // NOLINT: deliberately leaves the members to the derived class

  float _x;
  float _y;
  float _z;
  double _3DAngle;
  double _phiMV;
  double _thetaMV;
  int _sector;
  bool _isVirtual;
};

}  // namespace Orvex

#endif
