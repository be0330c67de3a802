#ifndef TESTS_COMMON_FINDER_SETUP_H
#define TESTS_COMMON_FINDER_SETUP_H

// The two roads of the track finder as the program sets them up by default
// (connectors, and either its helix criteria or the plain cuts it used
// before them), and simulated events wrapped into finder hits, shared by the
// finder's tests and its benchmark. Each object is used by one thread.

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EVENT/TrackerHit.h"
#include "MiniVectorPairing.h"
#include "Orvex/Automaton.h"
#include "Orvex/Criteria.h"
#include "Orvex/HelixCriteria.h"
#include "Orvex/ISectorConnector.h"
#include "Orvex/SegmentBuilder.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Simulator.h"
#include "Tools/OrvexMarlinTools.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDHit01.h"
#include "ZUNImpl/FTDHitSimple.h"
#include "ZUNImpl/FTDNeighborPetalSecCon.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/MiniVector.h"
#include "ZUNImpl/MiniVectorHit01.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "ZUNImpl/VXDHitSimple.h"
#include "ZUNImpl/VXDSectorConnector.h"

namespace OrvexTest {

constexpr double kDegree = 3.14159265358979323846 / 180;

/// Segments, automaton and chains of one road.
struct RoadFinder {
  Orvex::SegmentBuilder builder;
  std::vector<std::unique_ptr<Orvex::ITwoHitCriterion>> twoHit;
  std::vector<std::unique_ptr<Orvex::IThreeHitCriterion>> threeHit;
  unsigned int minRealHits = 0;

  void add(std::unique_ptr<Orvex::ITwoHitCriterion> c) {
    builder.addCriterion(c.get());
    twoHit.push_back(std::move(c));
  }
  void add(std::unique_ptr<Orvex::IThreeHitCriterion> c) { threeHit.push_back(std::move(c)); }

  std::vector<const Orvex::IThreeHitCriterion*> threeHitView() const {
    std::vector<const Orvex::IThreeHitCriterion*> view;
    for (const auto& c : threeHit) view.push_back(c.get());
    return view;
  }

  std::vector<std::vector<Orvex::IHit*>> chains(Orvex::Automaton& automaton) const {
    automaton.connectSegments(threeHitView());
    automaton.removeSegmentsNotReachingIP();
    automaton.growStates();
    return automaton.getLongestChains(minRealHits);
  }
};

enum class Cuts { Helix, Plain };

/// A three-hit criterion without its quick test (it makes no segment
/// summaries): an automaton given it runs the full test on every pair.
class FullTestOnly : public Orvex::IThreeHitCriterion {
public:
  explicit FullTestOnly(const Orvex::IThreeHitCriterion& criterion) : _criterion(criterion) {}
  bool areCompatible(const Orvex::IHit& outer, const Orvex::IHit& middle, const Orvex::IHit& inner) const override {
    return _criterion.areCompatible(outer, middle, inner);
  }
  std::string describe() const override { return _criterion.describe(); }

private:
  const Orvex::IThreeHitCriterion& _criterion;
};

/// The particles of a simulated event: by default pions of 1-50 GeV from
/// the origin.
struct Sample {
  double momentumMin = 1;
  double momentumMax = 50;
  bool logMomentum = false;
  bool muonsToo = false;      ///< pions and muons instead of pions
  double vertexSigmaZ = 0.0;  ///< spread of the vertices along the beam (mm)
};

/// The forward road: 7 disks per side, 16 petals of 2 sensors.
struct ForwardFinder : RoadFinder {
  OrvexMarlin::SectorSystemFTD sectorSystem{8, 16, 2};
  OrvexMarlin::FTDSectorConnector connector;
  OrvexMarlin::FTDNeighborPetalSecCon petalConnector{&sectorSystem};

  /// minPt: the helix criteria's lowest transverse momentum (GeV).
  explicit ForwardFinder(Cuts cuts = Cuts::Helix, const Orvex::LuminousRegion& region = {},
                         double minPt = Orvex::HelixWindowSettings().minPt)
      : connector(&sectorSystem, 2, cuts == Cuts::Helix ? 2 : 1, 4) {
    minRealHits = 4;
    builder.addSectorConnector(&connector);
    builder.addSectorConnector(&petalConnector);
    if (cuts == Cuts::Helix) {
      Orvex::HelixWindowSettings settings;  // the built-in detector's disks
      settings.bz = 3.5;
      settings.hitResolution = 0.005;
      settings.hitResolutionZ = 0.0;
      settings.layerX0 = 0.0025;
      settings.layerShape = Orvex::LayerShape::Disk;
      settings.minPt = minPt;
      add(std::make_unique<Orvex::CritHelixSegment>(settings, region));
      add(std::make_unique<Orvex::CritHelixTriplet>(settings, region));
      return;
    }
    add(std::make_unique<Orvex::CritRZRatio>(0.03));
    add(std::make_unique<Orvex::CritDeltaPhi>(0.3));
    add(std::make_unique<Orvex::CritAngleChange>(0.15));
    add(std::make_unique<Orvex::CritPolarAngleChange>(0.01));
    add(std::make_unique<Orvex::CritIPCircleDistance>(2.0));
  }
};

/// The innermost mini-vectors share layer 0 with the IP: joined to it here.
class InnermostLayerToIP : public Orvex::ISectorConnector {
public:
  explicit InnermostLayerToIP(const OrvexMarlin::SectorSystemVXD* system) : _system(system) {}
  std::set<int> getTargetSectors(int sector) override {
    if (_system->getLayer(sector) == 0) return {0};
    return {};
  }

private:
  const OrvexMarlin::SectorSystemVXD* _system;
};

/// The vertex road: mini-vectors of 3 double layers, 16 phi and 8 theta divisions.
struct VertexFinder : RoadFinder {
  static constexpr double kMaxMiniVectorAngle = 0.05;
  OrvexMarlin::SectorSystemVXD sectorSystem{5, 16, 8};
  OrvexMarlin::VXDSectorConnector connector{&sectorSystem, 2, 2, 1, 1, 5};
  InnermostLayerToIP ipConnector{&sectorSystem};

  explicit VertexFinder(Cuts cuts = Cuts::Helix, const Orvex::LuminousRegion& region = {},
                        double minPt = Orvex::HelixWindowSettings().minPt) {
    minRealHits = 3;
    builder.addSectorConnector(&connector);
    builder.addSectorConnector(&ipConnector);
    if (cuts == Cuts::Helix) {
      Orvex::HelixWindowSettings settings;  // the built-in detector's vertex layers
      settings.bz = 3.5;
      settings.hitResolution = 0.003;
      settings.hitResolutionZ = 0.003;
      settings.layerX0 = 0.0015;
      settings.layerShape = Orvex::LayerShape::Cylinder;
      settings.minPt = minPt;
      add(std::make_unique<Orvex::CritHelixSegment>(settings, region));
      add(std::make_unique<Orvex::CritMiniVectorHelix>(settings, region, 2.0));
      add(std::make_unique<Orvex::CritHelixTriplet>(settings, region));
      return;
    }
    add(std::make_unique<Orvex::CritMiniVectorAngle>(0.05));
    add(std::make_unique<Orvex::CritAngleChange>(0.1));
    add(std::make_unique<Orvex::CritPolarAngleChange>(0.02));
    add(std::make_unique<Orvex::CritIPCircleDistance>(1.0));
  }

  /// The pairing angle for an inner hit at transverse radius r: what a track
  /// of 0.08 GeV turns there in 3.5 T, and a margin (as the program pairs).
  static double pairingAngle(double r, double /*d*/) {
    const double kappa = 0.299792458e-3 * 3.5 / 0.08;
    return (0.5 * kappa * r >= 1.0 ? 0.5 * 3.14159265358979323846 : std::asin(0.5 * kappa * r)) + 0.05;
  }
};

/// A simulated event of one road with its finder hits (virtual IP hits last).
struct FinderEvent {
  OrvexSim::Event event;
  std::vector<std::unique_ptr<OrvexMarlin::MiniVector>> miniVectors;
  std::vector<std::unique_ptr<Orvex::IHit>> owned;
  std::vector<Orvex::IHit*> hits;
  std::size_t pixelHits = 0;  ///< event-data hits of the road's detector

  void own(Orvex::IHit* hit) {
    owned.emplace_back(hit);
    hits.push_back(hit);
  }
};

inline OrvexSim::Event simulate(int nParticles, double noise, std::uint64_t seed, bool forward,
                                const Sample& sample = {}) {
  OrvexSim::SimOptions options;
  options.noiseFraction = noise;
  OrvexSim::Simulator simulator(OrvexSim::Detector::defaultDetector(), options, seed);
  OrvexSim::ParticleGun gun;
  gun.nParticles = nParticles;
  gun.momentumMin = sample.momentumMin;
  gun.momentumMax = sample.momentumMax;
  gun.logMomentum = sample.logMomentum;
  if (sample.muonsToo) gun.species = {OrvexSim::Species::Pion, OrvexSim::Species::Muon};
  gun.vertexSigmaZ = sample.vertexSigmaZ;
  gun.thetaMin = (forward ? 5 : 30) * kDegree;
  gun.thetaMax = (forward ? 20 : 150) * kDegree;
  gun.bothHemispheres = forward;
  return simulator.simulate(gun);
}

/// Forward disk hits wrapped as FTDHit01, and the two IP hits.
inline std::unique_ptr<FinderEvent> forwardEvent(int nParticles, double noise, std::uint64_t seed,
                                                 const OrvexMarlin::SectorSystemFTD& system,
                                                 const Sample& sample = {}) {
  auto e = std::make_unique<FinderEvent>();
  e->event = simulate(nParticles, noise, seed, true, sample);
  for (EVENT::TrackerHit* hit : e->event.hits(UTIL::ZUNDetID::FTD)) e->own(new OrvexMarlin::FTDHit01(hit, &system));
  e->pixelHits = e->hits.size();
  for (int side : {-1, 1}) e->own(OrvexMarlin::createVirtualIPHit(side, &system));
  return e;
}

/// The vertex hits of an event by cell-ID layer.
inline std::map<int, std::vector<EVENT::TrackerHit*>> vertexHitsByLayer(const OrvexSim::Event& event) {
  std::map<int, std::vector<EVENT::TrackerHit*>> byLayer;
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  for (EVENT::TrackerHit* hit : event.hits(UTIL::ZUNDetID::VXD)) {
    decoder.setValue(static_cast<UTIL::long64>(hit->getCellID0()));
    byLayer[int(decoder[UTIL::ZUNCellID0::layer])].push_back(hit);
  }
  return byLayer;
}

/// Mini-vectors of the three double layers (paired through the index, or
/// by testing every pair; with a fixed largest angle, or by default the one
/// that grows with the radius) wrapped as MiniVectorHit01, and the IP hit.
inline std::unique_ptr<FinderEvent> vertexEvent(int nParticles, double noise, std::uint64_t seed,
                                                const OrvexMarlin::SectorSystemVXD& system, bool indexedPairing = true,
                                                double fixedAngle = 0.0, const Sample& sample = {}) {
  const OrvexApp::PairingAngle angle = fixedAngle > 0.0
                                           ? OrvexApp::PairingAngle([fixedAngle](double, double) { return fixedAngle; })
                                           : OrvexApp::PairingAngle(VertexFinder::pairingAngle);
  auto e = std::make_unique<FinderEvent>();
  e->event = simulate(nParticles, noise, seed, false, sample);
  auto byLayer = vertexHitsByLayer(e->event);
  for (const auto& layer : byLayer) e->pixelHits += layer.second.size();
  for (int inner = 0; inner < 6; inner += 2) {
    const auto pairs = indexedPairing
                           ? OrvexApp::pairMiniVectorHits(byLayer[inner], byLayer[inner + 1], angle)
                           : OrvexApp::pairMiniVectorHitsExhaustive(byLayer[inner], byLayer[inner + 1], angle);
    for (const OrvexApp::MiniVectorHits& pair : pairs) {
      e->miniVectors.push_back(std::make_unique<OrvexMarlin::MiniVector>(pair.outer, pair.inner));
      e->own(new OrvexMarlin::MiniVectorHit01(e->miniVectors.back().get(), &system));
    }
  }
  e->own(OrvexMarlin::createVirtualIPHit(&system));
  return e;
}

}  // namespace OrvexTest

#endif
