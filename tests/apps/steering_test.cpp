// The steering of orvex-tracking: steering files, command-line overrides,
// the dumped file, and the errors for bad files and values.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SteeringOptions.h"

namespace {

using OrvexApp::ProgramSteering;

// The folder comes from a macro that nothing in this file defines, so the build has to supply it
// as a string literal.
std::string outputDir() { return OM_TEST_OUTPUT_DIR; }

// An existing file of the same name is replaced, which lets a test reuse one name for many cases.
// A file that cannot be opened is not reported here; it shows up later, when the steering is read.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = outputDir() + "/" + name;
  // The stream is a temporary that is destroyed at the end of this statement, so the text is
  // flushed and the file closed before the path is handed to a reader.
  std::ofstream(path) << text;
  return path;
}

// What one reading of the command line gave: the returned status and the texts written to the two
// streams, kept apart so that a test can ask for an empty one.
struct RunResult {
  // Empty when the program would go on to its job. A value means it stops here: 0 after a dump, 2
  // after a refused file or value.
  std::optional<int> status;
  std::string out, err;
};

// Feeds the arguments to readCommandLine as main would. The caller keeps the steering object,
// because the tests read options, detector and road settings from it afterwards. The arguments are
// taken by value since the program name is put in front of them.
RunResult run(ProgramSteering& steering, std::vector<std::string> args) {
  args.insert(args.begin(), "orvex-tracking");
  // The pointers refer to the strings in args, so args must not change once this is filled. No
  // null pointer ends the array; its length is passed beside it.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  RunResult result;
  result.status = steering.readCommandLine(int(argv.size()), argv.data(), out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::string steeringFile(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<marlin>\n" + body + "</marlin>\n";
}

// Checks the precedence of the sources: defaults, then the steering file, then what the command
// line gives, whether by a short option or by a --Section.parameter override.
TEST(Steering, FileThenOptionsThenOverridesInThatOrder) {
  // The three parameters are written in the different accepted ways: text with a type, a value
  // attribute, and text without a type.
  const std::string path = writeFile("steering-order.xml", steeringFile(R"(  <processor name="Generator">
    <parameter name="events" type="int">7</parameter>
    <parameter name="particles" value="11"/>
    <parameter name="ptMin">2.5</parameter>
  </processor>
)"));
  {
    ProgramSteering steering;
    const RunResult r = run(steering, {"--steering", path});
    EXPECT_FALSE(r.status) << r.err;
    EXPECT_EQ(steering.options().events, 7);
    EXPECT_EQ(steering.options().particles, 11);
    EXPECT_EQ(steering.options().ptMin, 2.5);
    // The origin of a value is kept with it: file and line when a file set it, "default" when
    // nothing did. The error messages tested further down quote the same origins.
    EXPECT_EQ(steering.steering().originOf("Generator.events"), path + " line 4");
    EXPECT_EQ(steering.steering().originOf("Generator.ptMax"), "default");
  }
  {
    // The option and the override win over the file wherever they stand.
    ProgramSteering steering;
    // The file is named after two of the settings and before the third, so a reader that simply
    // applied the arguments from left to right would end with 7 events and 11 particles.
    const RunResult r =
        run(steering, {"--events", "9", "--Generator.particles=13", "--steering", path, "--Output.rootFile", "x.root"});
    EXPECT_FALSE(r.status) << r.err;
    EXPECT_EQ(steering.options().events, 9);
    EXPECT_EQ(steering.options().particles, 13);
    // Given only in the file, so it must survive the overrides of its neighbours.
    EXPECT_EQ(steering.options().ptMin, 2.5);
    EXPECT_EQ(steering.options().rootFile, "x.root");
  }
  {
    // An option with "=" and nothing after it is empty; it never takes the next argument.
    ProgramSteering steering;
    const RunResult r = run(steering, {"--root-file=", "--picture=", "--events", "3"});
    EXPECT_FALSE(r.status) << r.err;
    EXPECT_EQ(steering.options().rootFile, "");
    EXPECT_EQ(steering.options().picture, "");
    EXPECT_EQ(steering.options().events, 3);
  }
}

// A road's luminous region defaults to three sigma of the beam spot, separately along z and across
// it: sigmaZ = 55 gives a half-length of 3 * 55 = 165. A value the user gives for one road leaves
// the other road and the other direction derived.
TEST(Steering, LuminousRegionFollowsTheBeamSpotUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    // Expected half-length in z and transverse size, first for the forward road, then for the
    // vertex road.
    double forwardZ, forwardXY, vertexZ, vertexXY;
  };
  const Case cases[] = {
      // No beam spot: the point-like default.
      {{}, 0., 0., 0., 0.},
      {{"--BeamSpot.sigmaZ=55"}, 165., 0., 165., 0.},
      {{"--BeamSpot.sigmaZ=0.3", "--BeamSpot.sigmaXY=0.01"}, 0.9, 0.03, 0.9, 0.03},
      // What the user gives wins, even when it is the default value.
      {{"--BeamSpot.sigmaZ=55", "--ForwardRoad.luminousZHalfLength=20"}, 20., 0., 165., 0.},
      {{"--BeamSpot.sigmaZ=55", "--VertexRoad.luminousZHalfLength=0", "--BeamSpot.sigmaXY=1",
        "--ForwardRoad.luminousTransverseSize=0"},
       165.,
       0.,
       0.,
       3.},
  };
  for (const Case& c : cases) {
    ProgramSteering steering;
    const RunResult r = run(steering, c.args);
    // Without a successful reading the values below mean nothing, so the test ends at the first
    // case that is refused.
    ASSERT_FALSE(r.status) << r.err;
    const std::string what = ::testing::PrintToString(c.args);
    // Compared to within a few units in the last place, because the expected values are products:
    // 3 * 0.3 in binary floating point is not exactly the double nearest 0.9.
    EXPECT_DOUBLE_EQ(steering.forwardRoad().luminousRegion.zHalfLength, c.forwardZ) << what;
    EXPECT_DOUBLE_EQ(steering.forwardRoad().luminousRegion.transverseSize, c.forwardXY) << what;
    EXPECT_DOUBLE_EQ(steering.vertexRoad().luminousRegion.zHalfLength, c.vertexZ) << what;
    EXPECT_DOUBLE_EQ(steering.vertexRoad().luminousRegion.transverseSize, c.vertexXY) << what;
    // The effective values are what the summary prints.
    std::ostringstream values;
    steering.steering().printValues(values);
    // The expected number is taken from valueText, so this check does not depend on how many
    // digits a value is written with.
    EXPECT_NE(values.str().find("luminousZHalfLength=" +
                                steering.steering().at("ForwardRoad.luminousZHalfLength").valueText()),
              std::string::npos)
        << values.str();
  }
}

// The default is one extra pass down to 1 GeV, kept only if it lies strictly above the road's own
// minPt. Each road is judged by itself, and a list the user gives, even an empty one, is not
// adjusted.
TEST(Steering, DefaultPassesKeepAboveTheRoadsLowestPtUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    std::vector<double> forward, vertex;
  };
  // With minPt = 1 the default pass at 1.0 is not above the limit and is dropped; with 0.5 it
  // stays; with 2 it is dropped again.
  const Case cases[] = {
      {{}, {1.0}, {1.0}},
      // A road that seeks only stiff tracks runs one pass ...
      {{"--ForwardRoad.minPt=1"}, {}, {1.0}},
      {{"--ForwardRoad.minPt=0.5", "--VertexRoad.minPt=2"}, {1.0}, {}},
      // ... and what the user gives is taken as it is.
      {{"--ForwardRoad.passMinPt="}, {}, {1.0}},
      {{"--ForwardRoad.passMinPt=2 0.5", "--VertexRoad.passMinPt=3"}, {2.0, 0.5}, {3.0}},
  };
  for (const Case& c : cases) {
    ProgramSteering steering;
    const RunResult r = run(steering, c.args);
    ASSERT_FALSE(r.status) << r.err;
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(steering.forwardRoad().passMinPt, c.forward) << what;
    EXPECT_EQ(steering.vertexRoad().passMinPt, c.vertex) << what;
  }
  // Quiet events run one pass, unless the forward road's luminous region is long.
  struct Quiet {
    // Expected passMinHits, the number of finder hits below which an event runs its last pass
    // alone. A value of 0 makes the passes run in every event.
    std::vector<std::string> args;
    unsigned int forward, vertex;
  };
  // Taken from the program's constant, so that tuning the default does not break this test.
  const unsigned int k = OrvexApp::kPassMinHits;
  // A sigmaZ of 55 gives a half-length of 165, long enough to switch the forward threshold to 0,
  // while 5 gives 15 and leaves it. The vertex road keeps its threshold in both cases, and an
  // explicit 100 wins over the derived 0.
  for (const Quiet& c : {Quiet{{}, k, k}, Quiet{{"--BeamSpot.sigmaZ=55"}, 0, k}, Quiet{{"--BeamSpot.sigmaZ=5"}, k, k},
                         Quiet{{"--BeamSpot.sigmaZ=55", "--ForwardRoad.passMinHits=100"}, 100, k}}) {
    ProgramSteering steering;
    const RunResult r = run(steering, c.args);
    ASSERT_FALSE(r.status) << r.err;
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(steering.forwardRoad().passMinHits, c.forward) << what;
    EXPECT_EQ(steering.vertexRoad().passMinHits, c.vertex) << what;
  }
}

// Simulation settings beside a hit input are not an error: the run goes on and a warning names
// each unused one with its origin.
TEST(Steering, SimulationSettingsWithAHitInputAreSaidToBeUnused) {
  ProgramSteering steering;
  const RunResult r =
      run(steering, {"--Input.hits=w", "-n", "1", "--Jets.count=3", "--noise", "1", "--Generator.species=pion"});
  ASSERT_FALSE(r.status) << r.err;
  EXPECT_NE(r.err.find("warning: Input.hits = w is read instead of simulating, so these settings are not used:"),
            std::string::npos)
      << r.err;
  // The short option -n is reported under its long name, --events, while an override is quoted as
  // it was typed.
  for (const char* piece : {"Generator.events (command line --events 1)", "Jets.count (command line --Jets.count=3)",
                            "Generator.noise (command line --noise 1)"})
    EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  // The species is exempt from the warning because it still has an effect when hits are read.
  EXPECT_EQ(r.err.find("Generator.species"), std::string::npos) << "the fit's mass follows it: " << r.err;

  // The counterpart: the same kind of settings without a hit input must leave the error stream
  // empty.
  ProgramSteering simulating;
  EXPECT_EQ(run(simulating, {"-n", "1", "--Jets.count=3"}).err, "");
}

// The road is deduced from the last part of the input's path, be it a file or a folder, with or
// without a trailing slash. A name that tells no road leaves the default, both.
TEST(Steering, HitInputOfOneRoadRunsThatRoad) {
  struct Case {
    std::vector<std::string> args;
    std::string road;  // empty: refused
  };
  // An explicit --road must agree with the road in the name. Even "both" is refused for a folder
  // of vertex hits, since the forward road would have nothing of its own to read.
  const Case cases[] = {
      {{"--Input.hits=hits-forward.root"}, "forward"},
      {{"--Input.hits=w/vertex/"}, "vertex"},
      {{"--Input.hits=w"}, "both"},  // the folder of both roads
      {{"--Input.hits=hits.root"}, "both"},
      {{"--Input.hits=w/forward", "--road", "forward"}, "forward"},
      {{"--Input.hits=hits-forward.root", "--road", "vertex"}, ""},
      {{"--Input.hits=w/vertex", "--road", "both"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProgramSteering steering;
    const RunResult r = run(steering, c.args);
    if (c.road.empty()) {
      // The status is dereferenced next, which is undefined for an empty optional, so this has to
      // be an ASSERT.
      ASSERT_TRUE(r.status.has_value());
      EXPECT_EQ(*r.status, 2);
      EXPECT_NE(r.err.find("road's hits (as its name says), but Job.road = "), std::string::npos) << r.err;
    } else {
      ASSERT_FALSE(r.status) << r.err;
      EXPECT_EQ(steering.options().road, c.road);
    }
  }
}

// Dumps changed settings, reads the dump as a steering file and dumps again. Equal texts show that
// no value is lost or rounded on the way.
TEST(Steering, DumpedFileReadsBackToTheSameValues) {
  ProgramSteering changed;
  // The seed is 2^64 - 1, which a detour through double would round, as doubles hold every integer
  // only up to 2^53. The resolutions include 1e-05 to cover exponent notation, and the empty
  // picture has to come back as empty.
  const RunResult first =
      run(changed, {"--dump-steering", "--Generator.seed=18446744073709551615", "--road", "vertex",
                    "--Detector.field=2", "--ForwardDisks.petals=24 24 24 24 24 24 24",
                    "--ForwardDisks.resolutionU=0.1 0.2 0.3 0.004 0.005 0.006 1e-05", "--Output.picture="});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("<!-- Seed of the simulation"), std::string::npos);
  EXPECT_NE(first.out.find("<parameter name=\"seed\" type=\"uint64\">18446744073709551615</parameter>"),
            std::string::npos);

  const std::string path = writeFile("steering-dumped.xml", first.out);
  ProgramSteering reread;
  const RunResult second = run(reread, {"--steering", path, "--dump-steering"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Compares the whole text, so parameters not checked one by one below are covered too.
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(reread.options().road, "vertex");
  EXPECT_EQ(reread.options().picture, "");
  EXPECT_EQ(reread.detector().bz, 2.);
  // Index 6 is the seventh disk, whose resolution was given as 1e-05; exact equality holds only if
  // the text reads back to the same double.
  EXPECT_EQ(reread.detector().diskLayers[6].resolutionU, 1e-5);
  EXPECT_EQ(reread.detector().diskLayers[0].nPetals, 24);

  // Without changes the dump is the built-in toy detector and the defaults.
  ProgramSteering defaults;
  const RunResult plain = run(defaults, {"--dump-steering"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("<parameter name=\"z\" type=\"DoubleVec\">220 371 645 1020 1370 1720 2070</parameter>"),
            std::string::npos);
  EXPECT_NE(plain.out.find("<parameter name=\"events\" type=\"int\">100</parameter>"), std::string::npos);
}

// The parameter defaults and Detector::defaultDetector are two descriptions of one detector; a
// change to either must be made in both. The values are compared exactly.
TEST(Steering, DefaultsAreTheBuiltInToyDetector) {
  ProgramSteering steering;
  ASSERT_FALSE(run(steering, {}).status);
  const OrvexSim::Detector expected = OrvexSim::Detector::defaultDetector();
  const OrvexSim::Detector& d = steering.detector();
  EXPECT_EQ(d.bz, expected.bz);
  // The loops below index both detectors with the size of one, so different sizes must end the
  // test here.
  ASSERT_EQ(d.diskLayers.size(), expected.diskLayers.size());
  ASSERT_EQ(d.barrelLayers.size(), expected.barrelLayers.size());
  for (std::size_t i = 0; i < d.diskLayers.size(); ++i) {
    EXPECT_EQ(d.diskLayers[i].z, expected.diskLayers[i].z);
    EXPECT_EQ(d.diskLayers[i].innerRadius, expected.diskLayers[i].innerRadius);
    EXPECT_EQ(d.diskLayers[i].thicknessX0, expected.diskLayers[i].thicknessX0);
    EXPECT_EQ(d.diskLayers[i].layer, expected.diskLayers[i].layer);
    EXPECT_EQ(d.diskLayers[i].subdetector, expected.diskLayers[i].subdetector);
  }
  for (std::size_t i = 0; i < d.barrelLayers.size(); ++i) {
    EXPECT_EQ(d.barrelLayers[i].subdetector, expected.barrelLayers[i].subdetector);
    EXPECT_EQ(d.barrelLayers[i].layer, expected.barrelLayers[i].layer);
    EXPECT_EQ(d.barrelLayers[i].radius, expected.barrelLayers[i].radius);
    EXPECT_EQ(d.barrelLayers[i].nLadders, expected.barrelLayers[i].nLadders);
  }
  EXPECT_EQ(d.calorimeter.endcapZ, expected.calorimeter.endcapZ);
}

// The forward road judges jumps over a disk on the detector's own disks: a changed ring is the road's too.
TEST(Steering, TheForwardRoadKnowsTheDetectorsDisks) {
  ProgramSteering defaults;
  ASSERT_FALSE(run(defaults, {}).status);
  ProgramSteering changed;
  ASSERT_FALSE(run(changed, {"--ForwardDisks.outerRadius=152 170 300 300 300 300 310"}).status);
  // Runs the same comparison on the built-in disks and on a detector whose second ring is narrowed
  // to 170.
  for (const ProgramSteering* steering : {&defaults, &changed}) {
    const std::vector<OrvexApp::DiskExtent>& disks = steering->forwardRoad().disks;
    const OrvexSim::Detector& detector = steering->detector();
    // Also guards the fixed indices 1 and 6 used after the loop, since a failure here leaves the
    // whole test.
    ASSERT_EQ(disks.size(), 7u);
    for (std::size_t k = 0; k < disks.size(); ++k) {
      // disksOf yields positions in diskLayers, so the k-th disk of the road is looked up through
      // it instead of assuming that both lists share one numbering.
      const OrvexSim::DiskLayer& layer = detector.diskLayers[detector.disksOf(UTIL::ZUNDetID::FTD)[k]];
      EXPECT_EQ(disks[k].z, layer.z) << "disk " << k + 1;
      EXPECT_EQ(disks[k].innerRadius, layer.innerRadius) << "disk " << k + 1;
      EXPECT_EQ(disks[k].outerRadius, layer.outerRadius) << "disk " << k + 1;
    }
  }
  EXPECT_EQ(changed.forwardRoad().disks[1].outerRadius, 170.);
  // Ties the road's own built-in disks, used when it is configured without a steering, to the
  // detector's defaults.
  EXPECT_EQ(defaults.forwardRoad().disks[6].outerRadius, OrvexApp::ForwardRoadConfig::defaultDisks()[6].outerRadius);
  EXPECT_FALSE(defaults.forwardRoad().hitOnEveryCrossedDisk);
}

// A bad steering file or value stops the program with status 2 before
// anything runs; the message names the file, the line and the parameter.
struct BadCase {
  // Shown with a failure through SCOPED_TRACE, to tell which case it was.
  const char* what;
  std::string file;  ///< steering file body (inside <marlin>), or empty for none
  // Arguments after the program name; when the case has a file, --steering and its path are put
  // before them.
  std::vector<std::string> args;
  std::vector<std::string> message;  ///< pieces the message holds
};

// Each case must end with status 2, nothing on the output stream, and a message holding all the
// listed pieces. Cases with a file also need its path in the message.
TEST(Steering, BadFilesAndValuesAreRefusedWithWhereAndWhy) {
  const std::vector<BadCase> cases = {
      {"unknown section",
       "  <processor name=\"Generatr\">\n  </processor>\n",
       {},
       {"line 3", "unknown section \"Generatr\""}},
      {"unknown parameter",
       "  <processor name=\"Generator\">\n    <parameter name=\"event\">3</parameter>\n  </processor>\n",
       {},
       {"line 4", "unknown parameter \"event\" in section Generator"}},
      {"wrong type attribute",
       "  <processor name=\"Generator\">\n    <parameter name=\"events\" type=\"double\">3</parameter>\n"
       "  </processor>\n",
       {},
       {"line 4", "Generator.events", "type double", "of type int"}},
      {"not a number",
       "  <processor name=\"Generator\">\n\n    <parameter name=\"ptMax\">fifty</parameter>\n  </processor>\n",
       {},
       {"line 5", "Generator.ptMax (double)", "\"fifty\" is not a number"}},
      {"not an integer",
       "  <processor name=\"Generator\">\n    <parameter name=\"events\">2.5</parameter>\n  </processor>\n",
       {},
       {"line 4", "Generator.events (int)", "\"2.5\" is not an integer"}},
      {"out of range",
       "  <processor name=\"Generator\">\n    <parameter name=\"charge\">2</parameter>\n  </processor>\n",
       {},
       {"line 4", "Generator.charge", "2 is not between -1 and 1"}},
      {"not a choice",
       "  <processor name=\"Job\">\n    <parameter name=\"road\">sideways</parameter>\n  </processor>\n",
       {},
       {"line 4", "Job.road", "\"sideways\" is not one of forward, vertex, both"}},
      {"given twice",
       "  <processor name=\"Job\">\n    <parameter name=\"road\">both </parameter>\n"
       "    <parameter name=\"road\">vertex</parameter>\n  </processor>\n",
       {},
       {"line 5", "Job.road", "given twice"}},
      {"bad bool",
       "  <processor name=\"Job\">\n    <parameter name=\"progress\">maybe</parameter>\n  </processor>\n",
       {},
       {"line 4", "Job.progress (bool)", "\"maybe\" is not true or false"}},
      {"bad vector entry",
       "  <processor name=\"ForwardDisks\">\n    <parameter name=\"petals\">16 16 x 16</parameter>\n  </processor>\n",
       {},
       {"line 4", "ForwardDisks.petals (IntVec)", "\"x\" is not an integer"}},
      {"broken XML",
       "  <processor name=\"Job\">\n    <parameter name=\"road\">both</parameter>\n",
       {},
       {"not a valid XML document"}},
      {"unexpected element", "  <global>\n  </global>\n", {}, {"line 3", "unexpected element <global>"}},
      {"vectors of different lengths",
       "  <processor name=\"ForwardDisks\">\n    <parameter name=\"z\">100 200 300</parameter>\n  </processor>\n",
       {},
       {"ForwardDisks.z (", "line 4) has 3 values", "ForwardDisks.innerRadius (default) has 7"}},
      {"petals differ between disks",
       "",
       {"--ForwardDisks.petals=16 16 16 20 16 16 16"},
       {"forward disk 4", "20 petals, but disk 1 has 16", "same petals on every disk"}},
      {"too many petals for the cell ID",
       "",
       {"--ForwardDisks.petals=300 300 300 300 300 300 300"},
       {"ForwardDisks.petals = 300", "at most 256 petals"}},
      {"disks out of order",
       "",
       {"--ForwardDisks.z=220 371 300 1020 1370 1720 2070"},
       {"forward disk 3", "z 300 is not beyond the z of the disk before it, 371"}},
      {"odd number of VXD layers",
       "",
       {"--Barrel.subdetector=VXD VXD VXD SIT", "--Barrel.layer=0 1 2 0", "--Barrel.radius=16 18 37 153",
        "--Barrel.halfLength=60 60 60 300", "--Barrel.resolutionU=0.003 0.003 0.003 0.007",
        "--Barrel.resolutionV=0.003 0.003 0.003 0.05", "--Barrel.thicknessX0=0 0 0 0", "--Barrel.ladders=10 10 10 10"},
       {"3 VXD layers", "double layers"}},
      {"an unknown subdetector",
       "",
       {"--Barrel.subdetector=VXD VXD VXD VXD VXD VXD SIT TPC"},
       {"barrel layer 8", "\"TPC\" is neither VXD nor SIT"}},
      {"override of an unknown section", "", {"--Generatr.events=3"}, {"--Generatr.events=3", "unknown section"}},
      {"override of an unknown parameter",
       "",
       {"--Generator.event", "3"},
       {"--Generator.event 3", "unknown parameter \"event\""}},
      {"override without a value", "", {"--Generator.events"}, {"--Generator.events", "no value"}},
      {"override out of range", "", {"--Detector.field=-2"}, {"--Detector.field=-2", "Detector.field", "above 0"}},
      {"option out of range", "", {"--events", "0"}, {"--events 0", "Generator.events", "0 is not at least 1"}},
      {"negative seed", "", {"--seed", "-1"}, {"Generator.seed", "\"-1\" is not a whole number"}},
      {"seed too large", "", {"--seed", "18446744073709551616"}, {"Generator.seed", "above the largest value"}},
      {"seed not whole", "", {"--seed", "1e23"}, {"Generator.seed", "\"1e23\" is not a whole number"}},
      {"NaN", "", {"--pt-min", "nan"}, {"Generator.ptMin", "\"nan\" is not a finite number"}},
      {"range the wrong way round",
       "",
       {"--pt-min", "60"},
       {"Generator.ptMax = 50 (default) is below Generator.ptMin = 60 (command line --pt-min 60)"}},
      {"a pass below the road's lowest pT",
       "",
       {"--ForwardRoad.passMinPt=1 0.05"},
       {"ForwardRoad.passMinPt = 1 0.05", "pass 2 seeks down to 0.05 GeV, not above the road's minPt, 0.095 GeV",
        "ForwardRoad.minPt = 0.095 (default)"}},
      {"passes not descending",
       "",
       {"--VertexRoad.passMinPt=0.5 1", "--VertexRoad.minPt=0.2"},
       {"VertexRoad.passMinPt = 0.5 1", "pass 1 seeks down to 0.5 GeV, not above pass 2's 1 GeV"}},
      {"override given twice",
       "",
       {"--Generator.events=1", "--Generator.events=2"},
       {"Generator.events is given twice", "--Generator.events=1", "--Generator.events=2"}},
      {"option and override of one parameter",
       "",
       {"-n", "1", "--Generator.events=3"},
       {"Generator.events is given twice", "command line --events 1", "--Generator.events=3"}},
      {"option given twice", "", {"--seed", "1", "--seed", "2"}, {"--seed"}},
      {"--no-progress and its parameter",
       "",
       {"--no-progress", "--Job.progress", "true"},
       {"Job.progress is given twice", "--no-progress", "--Job.progress true"}},
      {"unknown option", "", {"--evnts", "3"}, {"--evnts", "--help"}},
      {"missing steering file",
       "",
       {"--steering", "/nonexistent/steering.xml"},
       {"/nonexistent/steering.xml", "cannot be opened"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the case is const and the steering file may have to be added.
    std::vector<std::string> args = c.args;
    std::string path;
    if (!c.file.empty()) {
      // The same file is rewritten for each case, so after a run it holds the body of the last
      // case that had one.
      path = writeFile("steering-bad.xml", steeringFile(c.file));
      args.insert(args.begin(), {"--steering", path});
    }
    ProgramSteering steering;
    const RunResult r = run(steering, args);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 2);
    // Errors belong on the error stream alone; a refused dump or run must not leave partial output
    // behind.
    EXPECT_EQ(r.out, "");
    if (!path.empty()) {
      EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
    // Each piece is searched for by itself, so neither their order nor the wording between them is
    // fixed.
    for (const std::string& piece : c.message) EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
  }
}

}  // namespace
