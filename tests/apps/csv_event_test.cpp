// Hit files (CSV event files and the program's ROOT hit file): simulated
// events written and read back give the same tracks; damaged or inconsistent
// files are refused naming file and line (or tree and entry).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CsvEvent.h"
#include "InputRoot.h"
#include "Marlin/Global.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Simulator.h"
#include "Roads.h"
#include "TFile.h"
#include "TTree.h"
#include "UTIL/ZUNConf.h"
#include "gear/GearMgr.h"

namespace {

namespace fs = std::filesystem;
using OrvexApp::CsvEventReader;
using OrvexApp::HitMap;
using OrvexApp::InputError;

// Empties the folder first, so that files of an earlier run are neither read as events nor spoil
// the checks that nothing was left behind. Using a name again wipes what it held, which the loop
// over damaged files relies on.
fs::path freshFolder(const std::string& name) {
  const fs::path folder = fs::path(OM_TEST_OUTPUT_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The tracks of an event as the positions of their hits and their helices.
struct TrackSummary {
  // Positions rather than hit pointers, because an event read back owns other hit objects than the
  // simulated one.
  std::vector<std::array<double, 3>> hits;
  OrvexSim::HelixParameters helix;
  // As used below, index 0 belongs to d0, 2 to omega and 4 to tanLambda.
  std::array<double, 5> sigma{};
  double chi2 = 0.;
};

// Copies the values out of the hits, so a summary can still be compared after the event it came
// from is gone. The order of tracks and of hits is kept, and the comparisons below depend on it.
std::vector<TrackSummary> summarise(const OrvexApp::RoadOutput& output) {
  std::vector<TrackSummary> tracks;
  for (const OrvexApp::FoundTrack& t : output.tracks) {
    TrackSummary s;
    for (const EVENT::TrackerHit* h : t.hits)
      s.hits.push_back({h->getPosition()[0], h->getPosition()[1], h->getPosition()[2]});
    s.helix = t.helix;
    s.sigma = t.sigma;
    s.chi2 = t.chi2;
    tracks.push_back(s);
  }
  return tracks;
}

class CsvRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    // The geometry has to be in gearMgr before a test builds its fitting system from it.
    detector.applyTo(gearMgr);
    marlin::Global::GEAR = &gearMgr;
  }
  // The global points at a member of this fixture, so it is cleared before that member is
  // destroyed.
  void TearDown() override { marlin::Global::GEAR = nullptr; }

  OrvexSim::Detector detector = OrvexSim::Detector::defaultDetector();
  gear::GearMgr gearMgr;
};

// Processes each event twice with the same road, once as simulated and once after a trip through
// the files, and compares the tracks place by place.
TEST_F(CsvRoundTrip, SimulateWriteReadFindGivesTheTracksOfSimulateFind) {
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);
  const HitMap map = HitMap::standard(detector);
  OrvexSim::SimOptions simOptions;
  // Some noise, so that hits without a particle also pass through the files; their number is
  // compared after reading.
  simOptions.noiseFraction = 0.02;
  // One simulator serves both roads in turn, so the events of the second road depend on those
  // drawn for the first.
  OrvexSim::Simulator simulator(detector, simOptions, 7);

  struct RoadCase {
    std::unique_ptr<OrvexApp::Road> road;
    OrvexSim::ParticleGun gun;
  };
  std::vector<RoadCase> roads;
  roads.push_back({std::make_unique<OrvexApp::ForwardRoad>(&trkSystem), {}});
  // Polar angles in radians: about 5 to 20 degrees here, on both sides, and about 34 to 143
  // degrees for the vertex road below.
  roads.back().gun.thetaMin = 0.09;
  roads.back().gun.thetaMax = 0.35;
  roads.back().gun.bothHemispheres = true;
  roads.push_back({std::make_unique<OrvexApp::VertexRoad>(&trkSystem), {}});
  roads.back().gun.thetaMin = 0.6;
  roads.back().gun.thetaMax = 2.5;
  for (RoadCase& c : roads) {
    SCOPED_TRACE(c.road->name());
    c.gun.nParticles = 30;
    c.gun.momentumMin = 1.;
    c.gun.momentumMax = 20.;
    const fs::path folder = freshFolder("csv-roundtrip-" + c.road->name());
    std::vector<std::vector<TrackSummary>> direct;
    std::vector<std::size_t> nParticles, nNoise;
    for (std::size_t i = 0; i < 4; ++i) {
      const OrvexSim::Event event = simulator.simulate(c.gun);
      OrvexApp::writeCsvEvent(folder.string(), i, event, detector, map);
      // Summarised at once, since the event lives only for this pass of the loop.
      direct.push_back(summarise(c.road->process(event, nullptr)));
      nParticles.push_back(event.particles().size());
      nNoise.push_back(event.numberOfNoiseHits());
    }
    CsvEventReader reader(folder.string(), detector, map);
    // Stops the test here on a wrong count, because the loop below reads four events by index.
    ASSERT_EQ(reader.numberOfEvents(), 4u);
    ASSERT_TRUE(reader.hasTruth());
    std::size_t nTracks = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const OrvexSim::Event event = reader.read(i);
      EXPECT_EQ(event.particles().size(), nParticles[i]);
      EXPECT_EQ(event.numberOfNoiseHits(), nNoise[i]);
      const std::vector<TrackSummary> again = summarise(c.road->process(event, nullptr));
      // Must stop on a mismatch: the loop below uses the same index for both lists.
      ASSERT_EQ(again.size(), direct[i].size()) << "event " << i;
      for (std::size_t t = 0; t < again.size(); ++t) {
        // Compared exactly, so the coordinates must come through the text files without any loss
        // by rounding.
        EXPECT_EQ(again[t].hits, direct[i][t].hits);
        // The hits' measurement directions come from their positions, not
        // the true crossings the simulation knows: a tiny fraction of a sigma.
        EXPECT_NEAR(again[t].helix.omega, direct[i][t].helix.omega, 1e-3 * direct[i][t].sigma[2]);
        EXPECT_NEAR(again[t].helix.d0, direct[i][t].helix.d0, 1e-3 * direct[i][t].sigma[0]);
        EXPECT_NEAR(again[t].helix.tanLambda, direct[i][t].helix.tanLambda, 1e-3 * direct[i][t].sigma[4]);
        // The added 1 keeps the tolerance from vanishing for a small chi2: it is 0.01 at chi2 0
        // and 0.1 at chi2 9.
        EXPECT_NEAR(again[t].chi2, direct[i][t].chi2, 1e-2 * (1. + direct[i][t].chi2));
      }
      nTracks += again.size();
    }
    // Four events of 30 particles ask for 120 particles, so more than half that number of tracks
    // must be found. Without this bound, empty lists would compare as equal.
    EXPECT_GT(nTracks, 60u);
    // Writer and reader share one map, so no written hit may turn out to be unknown to it.
    EXPECT_EQ(reader.unmappedHits(), 0u);
  }
}

TEST_F(CsvRoundTrip, TruthOfTheReadEventIsTheSimulatedOne) {
  const HitMap map = HitMap::standard(detector);
  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 3);
  OrvexSim::ParticleGun gun;
  gun.nParticles = 10;
  gun.thetaMin = 0.2;
  gun.thetaMax = 2.9;
  const OrvexSim::Event event = simulator.simulate(gun);
  const fs::path folder = freshFolder("csv-truth");
  // The event number only forms the file name, padded to nine digits. The reader counts the events
  // it finds, so number 1000 is read as index 0.
  OrvexApp::writeCsvEvent(folder.string(), 1000, event, detector, map);
  EXPECT_TRUE(fs::exists(folder / "event000001000-hits.csv"));
  CsvEventReader reader(folder.string(), detector, map);
  const OrvexSim::Event read = reader.read(0);
  // Both sizes must agree before the loops below index the two events in parallel.
  ASSERT_EQ(read.hits().size(), event.hits().size());
  ASSERT_EQ(read.particles().size(), event.particles().size());
  for (std::size_t p = 0; p < event.particles().size(); ++p) {
    const OrvexSim::SimParticle& a = event.particles()[p];
    const OrvexSim::SimParticle& b = read.particles()[p];
    EXPECT_EQ(a.charge, b.charge);
    // Exact, unlike the helix below, because the momentum itself is stored in the file.
    EXPECT_EQ(a.momentum, b.momentum);
    // The helix is made again from the momentum (the simulation made its
    // momentum from the helix's directions): equal to rounding.
    EXPECT_NEAR(a.helix.omega, b.helix.omega, 1e-12 * std::abs(a.helix.omega));
    // These two bounds are absolute, whereas the one for omega scales with its value.
    EXPECT_NEAR(a.helix.tanLambda, b.helix.tanLambda, 1e-12);
    EXPECT_NEAR(a.helix.phi0, b.helix.phi0, 1e-12);
    ASSERT_EQ(a.hits.size(), b.hits.size());
  }
  // Hits are matched by their place in the list, so the reader must keep the order in which they
  // were written.
  for (std::size_t h = 0; h < event.hits().size(); ++h) {
    const EVENT::TrackerHit* a = event.hits()[h];
    const EVENT::TrackerHit* b = read.hits()[h];
    EXPECT_EQ(event.particleOf(a), read.particleOf(b));
    EXPECT_EQ(event.truthOf(a).crossing, read.truthOf(b).crossing);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a->getPosition()[k], b->getPosition()[k]);
    // Petal (ladder) and sensor follow from the position: as the simulation's
    // from the true crossing, unless the hit lies within its smearing of an edge.
    EXPECT_EQ(a->getCellID0(), b->getCellID0()) << "hit " << h;
  }
}

TEST_F(CsvRoundTrip, WithoutTruthTheHitsAloneAreRead) {
  const HitMap map = HitMap::standard(detector);
  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 5);
  OrvexSim::ParticleGun gun;
  gun.nParticles = 5;
  const fs::path folder = freshFolder("csv-no-truth");
  OrvexApp::writeCsvEvent(folder.string(), 0, simulator.simulate(gun), detector, map);
  // Both files have to go: a truth file without a particles file is refused, as a later test
  // checks.
  fs::remove(folder / "event000000000-truth.csv");
  fs::remove(folder / "event000000000-particles.csv");
  CsvEventReader reader(folder.string(), detector, map);
  EXPECT_FALSE(reader.hasTruth());
  const OrvexSim::Event event = reader.read(0);
  EXPECT_TRUE(event.particles().empty());
  EXPECT_FALSE(event.hits().empty());
}

TEST_F(CsvRoundTrip, HitsOfLayersTheMapDoesNotNameAreIgnoredAndCounted) {
  const fs::path folder = freshFolder("csv-unmapped");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // reader opens the folder.
  std::ofstream(folder / "event000000005-hits.csv") << "hit_id,x,y,z,volume_id,layer_id,module_id\n"
                                                    << "1,30,40,220,9,2,1\n"
                                                    << "2,30,40,-220,9,2,1\n"   // volume 9 is the +z side only
                                                    << "3,30,40,1000,17,4,1\n"  // a volume not in the map
                                                    << "4,16,0,10,8,2,1\n";
  CsvEventReader reader(folder.string(), detector, HitMap::standard(detector));
  const OrvexSim::Event event = reader.read(0);
  // Hits 1 and 4 remain. Hit 2 has a known volume but the wrong sign of z, and hit 3 an unknown
  // volume; both are counted instead of raising an error.
  EXPECT_EQ(event.hits().size(), 2u);
  EXPECT_EQ(reader.unmappedHits(), 2u);
  // Hit 1 at z = 220 is the one on the +z disks; hit 4 is the vertex detector's.
  EXPECT_EQ(event.hits(UTIL::ZUNDetID::FTD, +1).size(), 1u);
  EXPECT_EQ(event.hits(UTIL::ZUNDetID::VXD).size(), 1u);
}

// A damaged or inconsistent event is refused with the file and line.
TEST_F(CsvRoundTrip, DamagedFilesAreRefusedWithFileAndLine) {
  const std::string hitsHeader = "hit_id,x,y,z,volume_id,layer_id,module_id\n";
  // The sound event has two hits, both of particle 1, whose nhits is therefore 2. The cases below
  // each replace one of the three files and keep the other two.
  const std::string goodHits = hitsHeader + "1,30,40,220,9,2,1\n2,50,60,371,9,4,1\n";
  const std::string truthHeader = "hit_id,particle_id,tx,ty,tz,tpx,tpy,tpz,weight\n";
  const std::string goodTruth = truthHeader + "1,1,30,40,220,1,1,5,0\n2,1,50,60,371,1,1,5,0\n";
  const std::string particlesHeader = "particle_id,vx,vy,vz,px,py,pz,q,nhits\n";
  const std::string goodParticles = particlesHeader + "1,0,0,0,1,1,5,1,2\n";
  struct Case {
    const char* what;
    std::string hits, truth, particles;
    std::string file;  ///< the file the message names
    // All pieces must occur in the message; their order is not checked.
    std::vector<std::string> message;
  };
  const std::vector<Case> cases = {
      {"missing column",
       "hit_id,x,y,volume_id,layer_id,module_id\n1,30,40,9,2,1\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 1", "no column \"z\""}},
      {"bad number",
       hitsHeader + "1,30,40,220,9,2,1\n2,5O,60,371,9,4,1\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 3", "column x", "\"5O\" is not a number"}},
      {"NaN position",
       hitsHeader + "1,30,nan,220,9,2,1\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 2", "column y", "not a finite number"}},
      {"too few fields",
       hitsHeader + "1,30,40,220,9,2\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 2", "6 fields, the header 7"}},
      {"hit id not in truth",
       goodHits + "3,70,80,645,9,6,1\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 4", "hit_id 3 is not in"}},
      {"truth of a hit that is not there",
       hitsHeader + "1,30,40,220,9,2,1\n",
       goodTruth,
       goodParticles,
       "-truth.csv",
       {"hit_id 2 is not in"}},
      {"hit id twice",
       hitsHeader + "1,30,40,220,9,2,1\n1,50,60,371,9,4,1\n",
       goodTruth,
       goodParticles,
       "-hits.csv",
       {"line 3", "hit_id 1 is given twice"}},
      {"particle not in particles",
       goodHits,
       truthHeader + "1,1,30,40,220,1,1,5,0\n2,4,50,60,371,1,1,5,0\n",
       goodParticles,
       "-truth.csv",
       {"line 3", "particle_id 4 is not in"}},
      {"nhits disagrees",
       goodHits,
       goodTruth,
       particlesHeader + "1,0,0,0,1,1,5,1,3\n",
       "-particles.csv",
       {"particle_id 1 has nhits 3 but 2 hits"}},
      {"bad charge",
       goodHits,
       goodTruth,
       particlesHeader + "1,0,0,0,1,1,5,2,2\n",
       "-particles.csv",
       {"line 2", "charge 2 is not +1 or -1"}},
      {"integer expected",
       goodHits,
       goodTruth,
       particlesHeader + "1.5,0,0,0,1,1,5,1,2\n",
       "-particles.csv",
       {"line 2", "column particle_id", "\"1.5\" is not an integer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = freshFolder("csv-damaged");
    std::ofstream(folder / "event000000000-hits.csv") << c.hits;
    std::ofstream(folder / "event000000000-truth.csv") << c.truth;
    std::ofstream(folder / "event000000000-particles.csv") << c.particles;
    // Stands outside the try block: opening the folder must succeed, and the damage may only be
    // reported when the event is read.
    CsvEventReader reader(folder.string(), detector, HitMap::standard(detector));
    try {
      reader.read(0);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      const std::string text = e.what();
      // The message must hold the full path of the file at fault, not just its name.
      EXPECT_NE(text.find((folder / ("event000000000" + c.file)).string()), std::string::npos) << text;
      for (const std::string& piece : c.message) EXPECT_NE(text.find(piece), std::string::npos) << text;
    }
  }
}

TEST_F(CsvRoundTrip, AFolderThatCannotBeReadOrWrittenIsRefusedAndNothingIsLeft) {
  const HitMap map = HitMap::standard(detector);
  EXPECT_THROW(CsvEventReader("/nonexistent/folder", detector, map), InputError);
  const fs::path empty = freshFolder("csv-empty");
  // A folder that exists but holds no event is refused too.
  EXPECT_THROW(CsvEventReader(empty.string(), detector, map), InputError);
  std::ofstream(empty / "event000000000-hits.csv") << "hit_id,x,y,z,volume_id,layer_id,module_id\n";
  std::ofstream(empty / "event000000000-truth.csv") << "hit_id,particle_id,tx,ty,tz\n";
  // The set of files is already checked on construction, unlike the contents, which are checked by
  // read().
  EXPECT_THROW(CsvEventReader(empty.string(), detector, map), InputError);  // truth without particles

  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 1);
  const OrvexSim::Event event = simulator.simulate(OrvexSim::ParticleGun());
  EXPECT_THROW(OrvexApp::writeCsvEvent("/nonexistent/folder", 0, event, detector, map), InputError);
  // A strip disk's space points cannot be written (their strips would be lost): nothing is left behind.
  const OrvexSim::Detector strips = detector.withStripDisks(0);
  OrvexSim::Simulator stripSimulator(strips, OrvexSim::SimOptions(), 1);
  OrvexSim::ParticleGun forward;
  forward.nParticles = 5;
  // Angles of about 6 to 17 degrees send the particles towards the disks, so that the event has
  // strip space points to refuse.
  forward.thetaMin = 0.1;
  forward.thetaMax = 0.3;
  const fs::path folder = freshFolder("csv-strips");
  EXPECT_THROW(OrvexApp::writeCsvEvent(folder.string(), 0, stripSimulator.simulate(forward), strips, map), InputError);
  // Holds for partly written files under any name, since the folder has to be entirely empty.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_THROW(CsvEventReader(folder.string(), strips, map), InputError);
}

}  // namespace

namespace {

// The program's own hit file: the same round trip, its faults refused.
TEST_F(CsvRoundTrip, RootHitFileGivesTheTracksOfSimulateFind) {
  MarlinTrk::MarlinKalTest trkSystem(gearMgr);
  const HitMap map = HitMap::standard(detector);
  OrvexSim::SimOptions simOptions;
  simOptions.noiseFraction = 0.02;
  OrvexSim::Simulator simulator(detector, simOptions, 11);
  OrvexSim::ParticleGun gun;
  gun.nParticles = 30;
  gun.thetaMin = 0.09;
  gun.thetaMax = 0.35;
  gun.bothHemispheres = true;
  OrvexApp::ForwardRoad road(&trkSystem);
  const fs::path folder = freshFolder("root-hits");
  const std::string path = (folder / "hits.root").string();
  std::vector<std::vector<TrackSummary>> direct;
  {
    OrvexApp::RootHitWriter writer(path, map);
    for (std::size_t i = 0; i < 3; ++i) {
      // The same event is written and processed in one pass, so the file and the direct tracks
      // come from identical hits.
      const OrvexSim::Event event = simulator.simulate(gun);
      writer.write(i, event);
      direct.push_back(summarise(road.process(event, nullptr)));
    }
    EXPECT_FALSE(fs::exists(path));  // only once complete
    // Puts the finished file at its path. It has to come before the reader is built, and a writer
    // destroyed without it leaves no file.
    writer.close();
  }
  OrvexApp::RootHitReader reader(path, detector, map);
  // The loop below reads by index up to this count, so a wrong count ends the test.
  ASSERT_EQ(reader.numberOfEvents(), 3u);
  EXPECT_TRUE(reader.hasTruth());
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<TrackSummary> again = summarise(road.process(reader.read(i), nullptr));
    ASSERT_EQ(again.size(), direct[i].size());
    for (std::size_t t = 0; t < again.size(); ++t) {
      // Exact again: the positions must come back from the tree unchanged, and tracks and hits in
      // the same order.
      EXPECT_EQ(again[t].hits, direct[i][t].hits);
      EXPECT_NEAR(again[t].helix.omega, direct[i][t].helix.omega, 1e-3 * direct[i][t].sigma[2]);
    }
  }
}

TEST_F(CsvRoundTrip, AHitFileNotCompletedIsNotLeftBehindAndBadFilesAreRefused) {
  const HitMap map = HitMap::standard(detector);
  const fs::path folder = freshFolder("root-hits-bad");
  OrvexSim::Simulator simulator(detector, OrvexSim::SimOptions(), 2);
  OrvexSim::ParticleGun gun;
  gun.nParticles = 3;
  {
    // close() is left out on purpose; leaving the block runs the destructor, which has to remove
    // what was written so far.
    OrvexApp::RootHitWriter writer((folder / "unfinished.root").string(), map);
    writer.write(0, simulator.simulate(gun));
  }  // a run that fails before close()
  EXPECT_TRUE(fs::is_empty(folder));
  // An output path that cannot be created is refused on construction, before any event is written.
  EXPECT_THROW(OrvexApp::RootHitWriter("/nonexistent/folder/hits.root", map), InputError);

  struct Case {
    const char* what;
    std::vector<std::string> trees;  ///< trees to write, each "name:branch,branch,..." (int branches)
    std::string message;
  };
  // The branches are all written as int, so these files also have the wrong type for x. The
  // expected messages fix the order of the checks: a missing tree or branch is reported before a
  // wrong type, which shows only in the last case, where the needed names are there.
  const std::vector<Case> cases = {
      {"no hits tree", {"tracks:event"}, "no tree \"hits\""},
      {"missing branch", {"hits:event,x,y,z"}, "tree hits: no branch \"hit_id\""},
      {"truth without particles",
       {"hits:event,hit_id,x,y,z,volume_id,layer_id", "truth:event,hit_id,particle_id,tx,ty,tz"},
       "a tree \"truth\" without the tree \"particles\""},
      {"branch of another type", {"hits:event,hit_id,x,y,z,volume_id,layer_id"}, "branch \"x\" is not of type double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (folder / "bad.root").string();
    {
      // RECREATE replaces the file of the case before.
      TFile file(path.c_str(), "RECREATE");
      // The branches keep addresses into this vector, so it must not grow while a tree is in use.
      // The longest layout takes 7 of the 20 places, and counting starts again for each tree.
      std::vector<int> values(20, 0);
      for (const std::string& layout : c.trees) {
        const std::string name = layout.substr(0, layout.find(':'));
        // The tree attaches itself to the open file, which deletes it on Close(); deleting it here
        // as well would free it twice.
        TTree* tree = new TTree(name.c_str(), name.c_str());
        std::size_t k = 0;
        std::stringstream branches(layout.substr(layout.find(':') + 1));
        // The int pointer makes each branch an int branch.
        for (std::string branch; std::getline(branches, branch, ',');) tree->Branch(branch.c_str(), &values[k++]);
        tree->Fill();
        tree->Write();
      }
      file.Close();
    }
    try {
      // Faults of the layout must be found on opening, before any event is asked for.
      OrvexApp::RootHitReader reader(path, detector, map);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
