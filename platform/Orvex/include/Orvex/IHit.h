#ifndef ORVEX_IHIT_H
#define ORVEX_IHIT_H

#include <limits>

namespace Orvex {

class ISectorSystem;

/// A hit as the track finder sees it: a position, a sector code and a flag
/// for virtual hits (such as the one standing for the interaction point).
/// Mini-vector hits also carry their direction (_phiMV, _thetaMV) and an angle.
///
/// Every hit class sets position, sector and virtual flag itself. Until it
/// does, the position is 0, the sector 0 and the hit not virtual; the
/// direction and angle are NaN, which is what a hit without a direction (FTD
/// and VXD hits, the virtual IP hits) keeps, so reading them is never
/// reading uninitialised memory.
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
  IHit() = default;

  float _x = 0.f;
  float _y = 0.f;
  float _z = 0.f;
  double _3DAngle = std::numeric_limits<double>::quiet_NaN();
  double _phiMV = std::numeric_limits<double>::quiet_NaN();
  double _thetaMV = std::numeric_limits<double>::quiet_NaN();
  int _sector = 0;
  bool _isVirtual = false;
};

}  // namespace Orvex

#endif
