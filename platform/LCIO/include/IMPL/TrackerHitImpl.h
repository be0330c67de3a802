#ifndef IMPL_TRACKERHITIMPL_H
#define IMPL_TRACKERHITIMPL_H

#include "EVENT/TrackerHit.h"
#include "IMPL/LCObjectImpl.h"

namespace IMPL {

/// The stored fields and their setters, shared by the plain and the planar hit.
/// `Interface` is EVENT::TrackerHit or one of its refinements.
///
/// Thread safety: plain values (the id comes from nextObjectId(), safe on any
/// thread); concurrent reads are safe, a change needs the only access. The
/// raw objects are shared and follow their own rules.
template <class Interface>
class TrackerHitFields : public Interface {
public:
  int id() const override { return _id; }
  int getCellID0() const override { return _cellID0; }
  int getCellID1() const override { return _cellID1; }
  const double* getPosition() const override { return _pos; }
  float getEDep() const override { return _eDep; }
  float getEDepError() const override { return _eDepError; }
  float getTime() const override { return _time; }
  int getType() const override { return _type; }
  int getQuality() const override { return _quality; }
  const EVENT::LCObjectVec& getRawHits() const override { return _rawHits; }

  void setCellID0(int id0) { _cellID0 = id0; }
  void setCellID1(int id1) { _cellID1 = id1; }
  void setPosition(const double pos[3]) {
    _pos[0] = pos[0];
    _pos[1] = pos[1];
    _pos[2] = pos[2];
  }
  void setEDep(float e) { _eDep = e; }
  void setEDepError(float e) { _eDepError = e; }
  void setTime(float t) { _time = t; }
  void setType(int type) { _type = type; }
  void setQuality(int quality) { _quality = quality; }
  /// The raw objects, for adding or removing; they are not owned.
  EVENT::LCObjectVec& rawHits() { return _rawHits; }
  void addRawHit(EVENT::LCObject* hit) { _rawHits.push_back(hit); }

protected:
  TrackerHitFields() : _id(nextObjectId()) {}
  TrackerHitFields(const TrackerHitFields& o) : Interface(o), _id(nextObjectId()) { copyFields(o); }
  TrackerHitFields& operator=(const TrackerHitFields& o) {
    if (this != &o) copyFields(o);
    return *this;
  }
  ~TrackerHitFields() override = default;

private:
  void copyFields(const TrackerHitFields& o) {
    _cellID0 = o._cellID0;
    _cellID1 = o._cellID1;
    setPosition(o._pos);
    _eDep = o._eDep;
    _eDepError = o._eDepError;
    _time = o._time;
    _type = o._type;
    _quality = o._quality;
    _rawHits = o._rawHits;
  }

  int _id;
  int _cellID0 = 0;
  int _cellID1 = 0;
  double _pos[3] = {0., 0., 0.};
  float _eDep = 0.f;
  float _eDepError = 0.f;
  float _time = 0.f;
  int _type = 0;
  int _quality = 0;
  EVENT::LCObjectVec _rawHits;
};

/// A tracker hit with an explicit position covariance.
///
/// Thread safety: as TrackerHitFields; concurrent reads are safe, a change
/// needs the only access.
class TrackerHitImpl : public TrackerHitFields<EVENT::TrackerHit> {
public:
  TrackerHitImpl() = default;

  const EVENT::FloatVec& getCovMatrix() const override { return _cov; }

  /// The lower triangle (xx, yx, yy, zx, zy, zz); throws std::invalid_argument
  /// unless it has 6 elements.
  void setCovMatrix(const EVENT::FloatVec& cov);
  void setCovMatrix(const float cov[6]);

private:
  EVENT::FloatVec _cov = EVENT::FloatVec(6, 0.f);
};

}  // namespace IMPL

#endif
