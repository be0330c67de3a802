#ifndef APPS_ROADS_H
#define APPS_ROADS_H

// The two track-finding roads of the program: the forward disks and the
// vertex detector. Each turns the hits of one simulated event into fitted
// track candidates with the library and the Orvex track finder.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "EVENT/TrackerHit.h"
#include "MarlinTrk/IMarlinTrkSystem.h"
#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/ITrack.h"
#include "Orvex/SegmentBuilder.h"
#include "OrvexSim/Event.h"
#include "OrvexSim/Helix.h"
#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDSectorConnector.h"

namespace OrvexApp {

/// A chosen candidate of one event, with what its fit gave.
struct FoundTrack {
  std::vector<EVENT::TrackerHit*> hits;
  bool fitted = false;
  double qi = 0., chi2 = 0., ndf = 0., chi2Prob = 0.;
  OrvexSim::HelixParameters helix;  ///< at the IP, referred to the origin
  /// Errors of d0, phi0, omega, z0, tanLambda from the fit's covariance.
  std::array<double, 5> sigma{0., 0., 0., 0., 0.};
};

/// Processor cycles spent in each stage of one event.
struct StageTicks {
  double wrapping = 0., segments = 0., automaton = 0., fits = 0., selection = 0.;
  double total() const { return wrapping + segments + automaton + fits + selection; }
  StageTicks& operator+=(const StageTicks& o);
};

struct RoadOutput {
  std::vector<FoundTrack> tracks;
  StageTicks ticks;
  std::size_t nHits = 0;        ///< track-finder hits, virtual ones included
  std::size_t nSegments = 0;    ///< segments after the removal of those not reaching the IP
  std::size_t nCandidates = 0;  ///< chains turned into candidates
};

/// Receives the finder's state of an event before it is released (for the picture).
class EventObserver {
public:
  virtual void observe(const Orvex::Automaton& automaton, const std::vector<Orvex::IHit*>& hits,
                       const std::vector<Orvex::ITrack*>& chosen) = 0;
  virtual ~EventObserver() = default;
};

class Road {
public:
  virtual ~Road() = default;
  virtual std::string name() const = 0;
  /// What makes a particle findable on this road, for the printout.
  virtual std::string findableDefinition() const = 0;
  virtual bool isFindable(const OrvexSim::SimParticle& particle) const = 0;
  /// Finds, fits and chooses the tracks of an event.
  virtual RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) = 0;
  /// The cuts, one per line, for the printout.
  std::string describeCuts() const;

protected:
  Orvex::SegmentBuilder _builder;
  std::vector<std::unique_ptr<Orvex::ITwoHitCriterion>> _twoHitCriteria;
  std::vector<std::unique_ptr<Orvex::IThreeHitCriterion>> _threeHitCriteria;
  std::vector<const Orvex::IThreeHitCriterion*> _threeHitView;
  void addCriterion(std::unique_ptr<Orvex::ITwoHitCriterion> criterion);
  void addCriterion(std::unique_ptr<Orvex::IThreeHitCriterion> criterion);
  /// Runs the automaton on the built segments; returns the chains.
  std::vector<std::vector<Orvex::IHit*>> runAutomaton(Orvex::Automaton& automaton, std::size_t minRealHits) const;
  /// From the wrapped hits on (wrapping began at t0): segments, automaton, one
  /// `Track` per chain of its real hits (`Hit`s, handed over as `HitInterface`), fits and the
  /// choice of tracks; stage times and counts go into the result.
  template <typename Track, typename HitInterface, typename Hit>
  RoadOutput findTracks(const std::vector<Orvex::IHit*>& hits, std::size_t minRealHits,
                        MarlinTrk::IMarlinTrkSystem* trkSystem, double t0, EventObserver* observer);
};

/// Forward disks, both sides: SectorSystemFTD, FTDHit01, one virtual IP hit
/// per side, FTDSectorConnector and FTDNeighborPetalSecCon, FTDTrack.
class ForwardRoad : public Road {
public:
  explicit ForwardRoad(MarlinTrk::IMarlinTrkSystem* trkSystem);
  std::string name() const override { return "forward"; }
  std::string findableDefinition() const override;
  bool isFindable(const OrvexSim::SimParticle& particle) const override;
  RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) override;

  static constexpr unsigned int kMinHits = 4;

private:
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  OrvexMarlin::SectorSystemFTD _sectorSystem;
  OrvexMarlin::FTDSectorConnector _connector;
  OrvexMarlin::FTDNeighborPetalSecCon _petalConnector;
};

/// Vertex detector: mini-vectors from the hits of each double layer,
/// SectorSystemVXD, MiniVectorHit01, the virtual IP hit, VXDSectorConnector
/// (and a connector from the innermost mini-vector layer, which shares layer
/// 0 with the IP, to the IP), VXDTrack.
class VertexRoad : public Road {
public:
  explicit VertexRoad(MarlinTrk::IMarlinTrkSystem* trkSystem);
  ~VertexRoad() override;
  std::string name() const override { return "vertex"; }
  std::string findableDefinition() const override;
  bool isFindable(const OrvexSim::SimParticle& particle) const override;
  RoadOutput process(const OrvexSim::Event& event, EventObserver* observer) override;

  static constexpr unsigned int kMinHits = 6;
  /// Largest angle between a mini-vector and the direction of its inner hit from the origin.
  static constexpr double kMaxMiniVectorAngle = 0.05;

private:
  class InnermostLayerToIP;
  MarlinTrk::IMarlinTrkSystem* _trkSystem;
  OrvexMarlin::SectorSystemVXD _sectorSystem;
  OrvexMarlin::VXDSectorConnector _connector;
  std::unique_ptr<InnermostLayerToIP> _ipConnector;
};

}  // namespace OrvexApp

#endif
