#ifndef ZUNIMPL_VXDTRACK_H
#define ZUNIMPL_VXDTRACK_H

#include <vector>

#include "IMPL/TrackImpl.h"
#include "Orvex/IHit.h"
#include "Orvex/ITrack.h"
#include "ZUNImpl/IMiniVector.h"

namespace MarlinTrk {
class IMarlinTrkSystem;
}

/// "Less than" by the squared transverse radius (x*x + y*y in float) of two
/// track-finder hits; z plays no part.
bool compare_IHit_R_3Dhits(Orvex::IHit* a, Orvex::IHit* b);

namespace OrvexMarlin {

/// A track candidate of the vertex detector made of mini-vectors, judged by
/// the chi-squared probability of a vertex-detector Kalman fit of their
/// tracker hits.
///
/// The candidate keeps its mini-vectors in the order they were added (not
/// owned) and owns an event-data track holding, per mini-vector, its outer
/// and then its inner tracker hit. After a successful fit() that track
/// carries the chi-squared, the degrees of freedom and the state at the IP.
///
/// Threads: a candidate is used by one thread at a time; fitting it uses the
/// fitting system given, so candidates fitted in parallel need one fitting
/// system per thread.
class VXDTrack : public Orvex::ITrack {
public:
  explicit VXDTrack(MarlinTrk::IMarlinTrkSystem* trkSystem);
  VXDTrack(const std::vector<IMiniVector*>& hits, MarlinTrk::IMarlinTrkSystem* trkSystem);
  VXDTrack(const VXDTrack& v) = default;
  VXDTrack& operator=(const VXDTrack& v);
  ~VXDTrack() override = default;

  /// The event-data track; the candidate keeps ownership.
  IMPL::TrackImpl* getLcioTrack() { return &_lcioTrack; }

  /// Adds the mini-vector `MV` (ignored when null).
  void addHit(IMiniVector* MV);

  std::vector<Orvex::IHit*> getHits() const override;
  /// The fit probability limited to [0, 1]; 0 before the first successful fit.
  double getQI() const override;
  /// Fits the tracker hits; a FitterException leaves the candidate as it was.
  /// A candidate made with a null fitting system, or holding a tracker hit
  /// whose position is not finite, throws FitterException naming it (the hit
  /// adaptors already refuse such hits).
  void fit() override;
  double getNdf() const override;
  double getChi2() const override;
  double getChi2Prob() const override { return _chi2Prob; }

  virtual std::vector<IMiniVector*> getMVs() const;

protected:
  std::vector<IMiniVector*> _hits;
  IMPL::TrackImpl _lcioTrack;
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  double _chi2Prob;
};

}  // namespace OrvexMarlin

#endif
