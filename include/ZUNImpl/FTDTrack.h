#ifndef ZUNIMPL_FTDTRACK_H
#define ZUNIMPL_FTDTRACK_H

#include <vector>

#include "IMPL/TrackImpl.h"
#include "Orvex/IHit.h"
#include "Orvex/ITrack.h"
#include "ZUNImpl/IFTDHit.h"

namespace MarlinTrk {
class IMarlinTrkSystem;
}

/// "Less than" by |z| (as floats) of two track-finder hits.
bool compare_IHit_z(Orvex::IHit* a, Orvex::IHit* b);

namespace OrvexMarlin {

/// A track candidate made of FTD hits, judged by the chi-squared probability
/// of a Kalman fit of their tracker hits.
///
/// The candidate keeps its hits in increasing |z| (not owned) and owns an
/// event-data track holding their tracker hits in the order they were added.
/// After a successful fit() that track carries the chi-squared, the degrees of
/// freedom and the state at the IP.
///
/// Threads: a candidate is used by one thread at a time; fitting it uses the
/// fitting system given, so candidates fitted in parallel need one fitting
/// system per thread.
class FTDTrack : public Orvex::ITrack {
public:
  explicit FTDTrack(MarlinTrk::IMarlinTrkSystem* trkSystem);
  FTDTrack(const std::vector<IFTDHit*>& hits, MarlinTrk::IMarlinTrkSystem* trkSystem);
  FTDTrack(const FTDTrack& f) = default;
  FTDTrack& operator=(const FTDTrack& f);
  ~FTDTrack() override = default;

  /// The event-data track; the candidate keeps ownership.
  IMPL::TrackImpl* getLcioTrack() { return &_lcioTrack; }

  /// Adds `hit` (ignored when null).
  void addHit(IFTDHit* hit);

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

protected:
  std::vector<IFTDHit*> _hits;
  IMPL::TrackImpl _lcioTrack;
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  double _chi2Prob;
};

}  // namespace OrvexMarlin

#endif
