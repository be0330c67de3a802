#ifndef TOOLS_FITTER_H
#define TOOLS_FITTER_H

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "EVENT/Track.h"
#include "EVENT/TrackState.h"
#include "EVENT/TrackerHit.h"
#include "IMPL/TrackStateImpl.h"

namespace MarlinTrk {
class IMarlinTrkSystem;
class IMarlinTrack;
}  // namespace MarlinTrk

/// The one failure a Kalman fit and its readers report; what() begins with
/// "FitterException: ". Immutable once thrown: may be read from any thread.
class FitterException : public std::exception {
public:
  explicit FitterException(const std::string& text) : message("FitterException: " + text) {}
  const char* what() const noexcept override { return message.c_str(); }
  ~FitterException() override = default;

protected:
  FitterException() = default;

  std::string message;
};

/// A fitted track state together with the chi-squared and degrees of freedom
/// the fitting system reported when it made the state. The state itself is
/// owned by the Fitter that made both. Immutable: may be read from any thread.
class TrackStatePlus {
public:
  TrackStatePlus(const EVENT::TrackState* trackState, double chi2, int Ndf)
      : _trackState(trackState), _chi2(chi2), _Ndf(Ndf) {}

  const EVENT::TrackState* getTrackState() const { return _trackState; }
  double getChi2() const { return _chi2; }
  int getNdf() const { return _Ndf; }

private:
  const EVENT::TrackState* _trackState;
  double _chi2;
  int _Ndf;
};

/// A Kalman fit of a list of tracker hits with the MarlinTrk fitting system.
///
/// The constructor orders the hits, hands them to a new fitting-system track,
/// seeds it with a helix through three of the accepted hits and runs the fit:
/// a Fitter that exists is a successfully fitted track, and every failure is a
/// FitterException thrown by the constructor. Afterwards the fitted track can
/// be asked for its state at the IP, the first hit, the last hit or the
/// calorimeter face; each state is made once and kept until the Fitter dies
/// or hands it over (releaseTrackState).
///
/// An exception the fitting system or the geometry service throws outside the
/// fit call itself (adding hits, initialising, propagating) reaches the caller
/// unchanged; nothing is leaked on any failure.
///
/// Thread safety: one Fitter is used by one thread at a time; Fitters in
/// different threads may fit at the same time (each thread has its own
/// scratch list of the hits in fit), each with its own fitting
/// system or sharing one whose createTrack() may be called concurrently (as
/// MarlinKalTest's). Each fit reads the field into its own value; the
/// process-wide last value is kept atomically. The geometry manager must not
/// change while fits run.
class Fitter {
public:
  /// Fits the hits of `track`, ordered by ascending |z|.
  Fitter(EVENT::Track* track, MarlinTrk::IMarlinTrkSystem* trkSystem);
  /// Fits `trackerHits`, ordered by ascending |z|.
  Fitter(std::vector<EVENT::TrackerHit*> trackerHits, MarlinTrk::IMarlinTrkSystem* trkSystem);
  /// Vertex-detector fit of the hits of `track`: ordered by ascending
  /// transverse radius, seeded from two-dimensional hits only. The value of
  /// `VXDFlag` is not looked at; choosing this constructor selects the fit.
  Fitter(EVENT::Track* track, MarlinTrk::IMarlinTrkSystem* trkSystem, int VXDFlag);
  ~Fitter();

  /// The fitted state at `trackStateLocation` (EVENT::TrackState::AtIP,
  /// AtFirstHit, AtLastHit or AtCalorimeter); valid until the Fitter is destroyed.
  const EVENT::TrackState* getTrackState(int trackStateLocation);
  double getChi2(int trackStateLocation);
  int getNdf(int trackStateLocation);
  /// Probability that a chi-squared with the state's degrees of freedom exceeds its chi-squared.
  double getChi2Prob(int trackStateLocation);
  /// Hands the state at `trackStateLocation` (made first if need be) over to
  /// the caller; chi-squared and degrees of freedom stay known, and a later
  /// getTrackState() for the same location makes the state anew.
  std::unique_ptr<IMPL::TrackStateImpl> releaseTrackState(int trackStateLocation);

private:
  Fitter(const Fitter&) = delete;
  Fitter& operator=(const Fitter&) = delete;

  /// Runs one fit variant; releases the fitting-system track when it fails.
  void fitAndCleanUpOnFailure(bool vertexDetectorFit);
  void fit();
  void fitVXD();
  /// The fit steps shared by both variants.
  void fitHits(bool (*compareHits)(EVENT::TrackerHit*, EVENT::TrackerHit*),
               bool (*compareRawHits)(EVENT::TrackerHit*, EVENT::TrackerHit*), bool seedFrom2DHitsOnly);
  void releaseAll();

  /// A state made by the fitting system, owned here, and `plus`, which holds
  /// it with the chi-squared and degrees of freedom reported with it; `state`
  /// is null until it is made (or after it was released).
  struct MadeState {
    std::unique_ptr<IMPL::TrackStateImpl> state;
    TrackStatePlus plus{nullptr, 0., 0};
    bool known = false;
  };
  /// The entry of `trackStateLocation`, its state made if need be.
  MadeState& getTrackStatePlus(int trackStateLocation);

  /// Looks the field up (z at the origin, tesla), records it as the process's
  /// last value and returns it.
  static float init_BField();

  std::vector<EVENT::TrackerHit*> _trackerHits;
  std::array<MadeState, 4> _states;  // AtIP, AtFirstHit, AtLastHit, AtCalorimeter
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  MarlinTrk::IMarlinTrack* _marlinTrk;

  /// z component of the field at the origin in tesla found by the latest
  /// field lookup of any fit of the process: 3.5 until the first one. A fit
  /// uses the value its own lookup returned, so fits in other threads cannot
  /// change it under its feet.
  static std::atomic<float> _bField;
};

/// "Less than" by |z| of the hit positions.
bool compare_TrackerHit_z(EVENT::TrackerHit* a, EVENT::TrackerHit* b);
/// "Less than" by the squared transverse radius x*x + y*y of the hit positions.
bool compare_TrackerHit_R(EVENT::TrackerHit* a, EVENT::TrackerHit* b);

#endif
