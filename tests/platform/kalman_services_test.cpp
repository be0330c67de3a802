// The services behind the Kalman fitting system: the geometry manager with the
// toy detector, the framework's global pointer, the DD4hep field, the
// fitting-system factory and the options of MarlinKalTest.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DD4hep/LCDD.h"
#include "Marlin/Global.h"
#include "MarlinTrk/Factory.h"
#include "MarlinTrk/MarlinKalTest.h"
#include "OrvexSim/Detector.h"
#include "UTIL/ZUNConf.h"
#include "gear/BField.h"
#include "gear/GEAR.h"
#include "gear/GearMgr.h"

namespace {

using UTIL::ZUNDetID;

TEST(GearMgr, DefaultsAreTheToyDetector) {
  // The manager is const, so the whole test goes through read access and shows what a freshly
  // built object holds before any setter runs.
  const gear::GearMgr gear;
  EXPECT_EQ(gear.getBField().at(gear::Vector3D(0, 0, 0)).z(), 3.5);
  EXPECT_EQ(gear.getBField().at(gear::Vector3D(100, -20, 2000)).x(), 0.0);
  struct Entry {
    int subdet, firstLayer, lastLayer;
    double thickness;
  };
  for (const Entry& e :
       {Entry{ZUNDetID::VXD, 0, 5, 0.0015}, Entry{ZUNDetID::SIT, 0, 1, 0.0065}, Entry{ZUNDetID::FTD, 0, 6, 0.0025}}) {
    for (int layer = e.firstLayer; layer <= e.lastLayer; ++layer)
      EXPECT_EQ(gear.getMaterial(e.subdet, layer), e.thickness) << e.subdet << " " << layer;
    // One layer past the last is asked for on purpose: VXD layer 6, SIT layer 2 and FTD layer 7
    // must read as zero thickness, not throw.
    EXPECT_EQ(gear.getMaterial(e.subdet, e.lastLayer + 1), 0.0) << "no entry, no material";
  }
  EXPECT_EQ(gear.getMaterial(ZUNDetID::TPC, 0), 0.0);
  // The total is 6 VXD, 2 SIT and 7 FTD layers. It is taken after the lookups of absent layers, so
  // it would also show a lookup that had added an entry.
  EXPECT_EQ(gear.getMaterials().size(), 15u);
  const gear::CalorimeterFaces& f = gear.getCalorimeterFaces();
  EXPECT_EQ(f.barrelRadius, 1850.0);
  EXPECT_EQ(f.barrelHalfLength, 2350.0);
  EXPECT_EQ(f.endcapZ, 2450.0);
  EXPECT_EQ(f.endcapInnerRadius, 300.0);
  EXPECT_EQ(f.endcapOuterRadius, 2100.0);
}

TEST(GearMgr, DefaultLayerShapesAreTheToyDetector) {
  const gear::GearMgr gear;
  using Shape = gear::LayerGeometry::Shape;
  const double vxdRadius[6] = {16., 18., 37., 39., 58., 60.};
  const double vxdHalfLength[6] = {62.5, 62.5, 125., 125., 125., 125.};
  for (int layer = 0; layer < 6; ++layer) {
    const gear::LayerGeometry* g = gear.getLayerGeometry(ZUNDetID::VXD, layer);
    // ASSERT rather than EXPECT, because the next lines dereference the pointer: a null one must
    // end the test here.
    ASSERT_NE(g, nullptr) << "VXD " << layer;
    EXPECT_EQ(g->shape, Shape::Cylinder);
    EXPECT_EQ(g->radius, vxdRadius[layer]);
    EXPECT_EQ(g->halfLength, vxdHalfLength[layer]);
  }
  const gear::LayerGeometry* sit = gear.getLayerGeometry(ZUNDetID::SIT, 1);
  ASSERT_NE(sit, nullptr);
  EXPECT_EQ(sit->radius, 300.);
  EXPECT_EQ(sit->halfLength, 650.);
  const gear::LayerGeometry* ftd = gear.getLayerGeometry(ZUNDetID::FTD, 1);
  ASSERT_NE(ftd, nullptr);
  EXPECT_EQ(ftd->shape, Shape::Disks);
  EXPECT_EQ(ftd->z, 371.);
  EXPECT_EQ(ftd->innerRadius, 49.6);
  EXPECT_EQ(ftd->outerRadius, 152.);
  EXPECT_EQ(ftd->planes, 1);
  // An absent layer gives a null pointer, unlike the material lookup, which gives 0.0. Code that
  // asks for a shape has to test the pointer first.
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::FTD, 7), nullptr);
  EXPECT_EQ(gear.getLayerGeometries().size(), 15u);
  // Filling in the defaults does not count as a change, so a new manager starts at revision 0.
  EXPECT_EQ(gear.revision(), 0u);
}

TEST(GearMgr, LayerShapesAreSetFromCodeAndChecked) {
  gear::GearMgr gear;
  const unsigned long r0 = gear.revision();
  // SIT has layers 0 and 1 by default, so layer 2 is a new entry, while FTD layer 0 in the next
  // call overwrites an existing one. Both count as one revision each, hence r0 + 2 below.
  gear.setCylinder(ZUNDetID::SIT, 2, 500., 800.);
  gear.setDisks(ZUNDetID::FTD, 0, 230., 40., 150., 2);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::SIT, 2)->radius, 500.);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::FTD, 0)->planes, 2);
  EXPECT_EQ(gear.revision(), r0 + 2);
  // One refused call. For a cylinder, a and b are the radius and half length, and c and planes go
  // unused; for disks, a, b and c are |z|, inner radius and outer radius. The text in shown must
  // appear in the exception message.
  struct Bad {
    bool cylinder;
    double a, b, c;
    int planes;
    const char* shown;
  };
  // Each row breaks one rule: a negative radius, an infinite half length, a disk at z = 0, an
  // inner radius of 30 above an outer one of 20, and a disk without planes.
  for (const Bad& bad :
       {Bad{true, -1., 100., 0., 1, "-1"}, Bad{true, 10., HUGE_VAL, 0., 1, "inf"}, Bad{false, 0., 10., 20., 1, "|z| 0"},
        Bad{false, 100., 30., 20., 1, "30 to 20"}, Bad{false, 100., 10., 20., 0, "planes 0"}}) {
    try {
      if (bad.cylinder) {
        gear.setCylinder(ZUNDetID::VXD, 0, bad.a, bad.b);
      } else {
        gear.setDisks(ZUNDetID::FTD, 2, bad.a, bad.b, bad.c, bad.planes);
      }
      // FAIL returns from the test function instead of throwing, so the handler below does not
      // swallow it, and the remaining rows are not tried.
      FAIL() << "accepted " << bad.shown;
    } catch (const gear::GearException& e) {
      EXPECT_NE(std::string(e.what()).find(bad.shown), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::VXD, 0)->radius, 16.) << "a refused change leaves the shape";
  // Shapes and material are cleared separately: dropping every shape must leave the thickness of
  // VXD layer 0 readable.
  gear.clearLayerGeometry();
  EXPECT_TRUE(gear.getLayerGeometries().empty());
  EXPECT_EQ(gear.getMaterial(ZUNDetID::VXD, 0), 0.0015) << "the material stays";
}

TEST(GearMgr, SimulatedDetectorsHandOverTheirLayerShapes) {
  // The fit crosses exactly the layers the simulation does, for every variant.
  gear::GearMgr gear;
  gear.setCylinder(ZUNDetID::TPC, 0, 400., 2000.);  // replaced
  const OrvexSim::Detector strips = OrvexSim::Detector::defaultDetector().withStripDisks(2);
  strips.applyTo(gear);
  // The planted TPC layer must be gone: applyTo replaces the whole set of shapes. Merging would
  // leave 16 entries instead of 15.
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::TPC, 0), nullptr);
  EXPECT_EQ(gear.getLayerGeometries().size(), 15u);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::FTD, 1)->planes, 1);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::FTD, 2)->planes, 2) << "a strip disk is two planes";
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::FTD, 6)->z, 2070.);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::SIT, 0)->halfLength, 370.);

  // Four layers from 100 to 400 are (400 - 100) / 3 = 100 apart, so layer 3, the last, sits at
  // radius 400.
  const OrvexSim::Detector barrel = OrvexSim::Detector::equallySpacedBarrel(4, 100., 400., 50., 0.01);
  barrel.applyTo(gear);
  EXPECT_EQ(gear.getLayerGeometries().size(), 4u);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::VXD, 3)->radius, 400.);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::VXD, 3)->halfLength, 50.);

  // The same manager is reused, so the four barrel layers from the previous step must disappear
  // and leave the seven disks.
  OrvexSim::Detector::defaultDetector().onlySubdetector(ZUNDetID::FTD).applyTo(gear);
  EXPECT_EQ(gear.getLayerGeometries().size(), 7u);
  EXPECT_EQ(gear.getLayerGeometry(ZUNDetID::VXD, 0), nullptr);
}

TEST(GearMgr, ParametersAreSetFromCodeAndCheckedWithClearMessages) {
  gear::GearMgr gear;
  const unsigned long r0 = gear.revision();
  gear.setBField(4.0);
  EXPECT_EQ(gear.getBField().at(gear::Vector3D()).z(), 4.0);
  gear.setMaterial(ZUNDetID::FTD, 3, 0.01);
  EXPECT_EQ(gear.getMaterial(ZUNDetID::FTD, 3), 0.01);
  gear.clearMaterial();
  EXPECT_EQ(gear.getMaterial(ZUNDetID::VXD, 0), 0.0);
  gear::CalorimeterFaces faces;
  faces.barrelRadius = 1500.0;
  gear.setCalorimeterFaces(faces);
  EXPECT_EQ(gear.getCalorimeterFaces().barrelRadius, 1500.0);
  // Four accepted changes since r0: the field, one material entry, the clearing of the material
  // and the calorimeter faces. The reads in between do not count.
  EXPECT_EQ(gear.revision(), r0 + 4);

  try {
    gear.setMaterial(ZUNDetID::SIT, 1, -0.5);
    FAIL() << "negative thickness accepted";
  } catch (const gear::GearException& e) {
    EXPECT_NE(std::string(e.what()).find("-0.5"), std::string::npos) << e.what();
  }
  // NaN needs its own case: every ordered comparison with it is false, so a bare test for a
  // negative thickness would let it through.
  EXPECT_THROW(gear.setMaterial(ZUNDetID::SIT, 1, std::nan("")), gear::GearException);
  EXPECT_THROW(gear.setBField(gear::Vector3D(0, 0, HUGE_VAL)), gear::GearException);
  // An inner radius of 3000 lies beyond the default outer radius of 2100. The 300 expected after
  // the refusal comes from the faces stored earlier, where this field still had its default.
  faces.endcapInnerRadius = 3000.0;
  EXPECT_THROW(gear.setCalorimeterFaces(faces), gear::GearException);
  EXPECT_EQ(gear.getCalorimeterFaces().endcapInnerRadius, 300.0) << "a refused change leaves the faces";

  gear.removeBField();
  EXPECT_FALSE(gear.hasBField());
  try {
    gear.getBField();
    FAIL() << "no exception without a field";
  } catch (const gear::UnknownParameterException& e) {
    EXPECT_NE(std::string(e.what()).find("no magnetic field"), std::string::npos) << e.what();
  }
}

TEST(MarlinGlobal, GeometryPointerIsSetByTheApplication) {
  // The global is a plain pointer shared by the whole process, and the manager it gets here is a
  // local object. The old value must be put back before the test returns, or later tests would
  // follow a dangling pointer.
  gear::GearMgr* previous = marlin::Global::GEAR;
  gear::GearMgr gear;
  marlin::Global::GEAR = &gear;
  EXPECT_EQ(marlin::Global::GEAR->getBField().at(gear::Vector3D(0, 0, 0)).z(), 3.5);
  marlin::Global::GEAR = previous;
}

TEST(DD4hepField, OverlaidFieldIsInInternalUnitsAndSettable) {
  DD4hep::Geometry::LCDD& lcdd = DD4hep::Geometry::LCDD::getInstance();
  EXPECT_EQ(&lcdd, &DD4hep::Geometry::LCDD::getInstance());
  const double origin[3] = {0, 0, 0};
  double field[3] = {7, 7, 7};  // overwritten, not added to
  lcdd.field().magneticField(origin, field);
  EXPECT_EQ(field[0], 0.0);
  // One tesla is 1e-13 in internal units, so 3.5 T reads as 3.5e-13. Callers divide by
  // DD4hep::tesla to get back to tesla.
  EXPECT_DOUBLE_EQ(field[2], 3.5e-13);
  EXPECT_DOUBLE_EQ(field[2] / DD4hep::tesla, 3.5);
  lcdd.setUniformField(0.0, 0.0, 4.0 * DD4hep::tesla);
  lcdd.field().magneticField(origin, field);
  EXPECT_DOUBLE_EQ(field[2] / 1e-13, 4.0);
  // The instance is shared by the process, so the 3.5 T field is restored for whatever runs
  // afterwards.
  lcdd.setUniformField(0.0, 0.0, 3.5 * DD4hep::tesla);
  double none[3] = {1, 1, 1};
  DD4hep::Geometry::OverlayedField().magneticField(origin, none);
  EXPECT_EQ(none[2], 0.0) << "a handle without data gives zero field";
}

TEST(MarlinTrkFactory, MakesTheKalmanSystemAndKeepsTheCurrentOne) {
  // The current system is process-wide state; clearing it first makes the test independent of what
  // ran before.
  MarlinTrk::Factory::setCurrentMarlinTrkSystem(nullptr);
  EXPECT_EQ(MarlinTrk::Factory::getCurrentMarlinTrkSystem(), nullptr);
  gear::GearMgr gear;
  MarlinTrk::IMarlinTrkSystem* system = MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", &gear, "");
  ASSERT_NE(system, nullptr);
  EXPECT_NE(dynamic_cast<MarlinTrk::MarlinKalTest*>(system), nullptr);
  // Creating a system also makes it the current one, with no separate call to set it.
  EXPECT_EQ(MarlinTrk::Factory::getCurrentMarlinTrkSystem(), system);
  std::unique_ptr<MarlinTrk::IMarlinTrack> track(system->createTrack());
  EXPECT_NE(track, nullptr);
  // Names of outside fitting systems are not ours to accept.
  for (const char* kind : {"GenFit", "KalTest", "DDKalTest", ""}) {
    try {
      MarlinTrk::Factory::createMarlinTrkSystem(kind, &gear, "");
      FAIL() << "unknown kind \"" << kind << "\" accepted";
    } catch (const MarlinTrk::Exception& e) {
      // The message must quote the rejected name, so for the empty kind the search is for a pair
      // of quotes with nothing between them.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + kind + "\""), std::string::npos) << e.what();
      // rfind with position 0 can match at the start alone, which makes this a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("MarlinTrk::Exception: ", 0), 0u) << e.what();
    }
  }
  // A second system leaves the first one alive: it can still make tracks.
  MarlinTrk::IMarlinTrkSystem* second = MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", &gear, "");
  EXPECT_NE(second, system);
  EXPECT_EQ(MarlinTrk::Factory::getCurrentMarlinTrkSystem(), second);
  std::unique_ptr<MarlinTrk::IMarlinTrack> again(system->createTrack());
  EXPECT_EQ(again->addHit(nullptr), MarlinTrk::IMarlinTrack::bad_intputs);
  gear::GearMgr* previous = marlin::Global::GEAR;
  // With a null manager argument the factory falls back to the global pointer. It throws when that
  // is null as well, and uses the global manager once one is set.
  marlin::Global::GEAR = nullptr;
  EXPECT_THROW(MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", nullptr, ""), MarlinTrk::Exception);
  marlin::Global::GEAR = &gear;
  MarlinTrk::IMarlinTrkSystem* fromGlobal = MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", nullptr, "");
  // Comparing addresses shows that the system refers to the very manager behind the global
  // pointer, not to a copy. The cast to a reference throws if the type is wrong.
  EXPECT_EQ(&dynamic_cast<MarlinTrk::MarlinKalTest&>(*fromGlobal).getGearMgr(), &gear);
  marlin::Global::GEAR = previous;
  MarlinTrk::Factory::setCurrentMarlinTrkSystem(nullptr);
  EXPECT_EQ(MarlinTrk::Factory::getCurrentMarlinTrkSystem(), nullptr);
}

TEST(MarlinTrkFactory, SystemsMadeInOtherThreadsLeaveTheOneInUseAlive) {
  // Each thread makes its own systems and uses them while the others make
  // theirs; the factory never destroys a system another thread is using.
  gear::GearMgr gear;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The threads count failures in an atomic and leave the judgement to the main thread.
    // Capturing by reference works because both objects outlive the join below.
    threads.emplace_back([&gear, &failures] {
      for (int k = 0; k < 20; ++k) {
        MarlinTrk::IMarlinTrkSystem* system = MarlinTrk::Factory::createMarlinTrkSystem("MarlinKalTest", &gear, "");
        for (int j = 0; j < 5; ++j) {
          std::unique_ptr<MarlinTrk::IMarlinTrack> track(system->createTrack());
          if (track->addHit(nullptr) != MarlinTrk::IMarlinTrack::bad_intputs) ++failures;
          // Another thread may have replaced the current system since this one was created, so the
          // check asks for a non-null pointer and not for equality with system.
          if (MarlinTrk::Factory::getCurrentMarlinTrkSystem() == nullptr) ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  MarlinTrk::Factory::setCurrentMarlinTrkSystem(nullptr);
}

TEST(MarlinKalTest, OptionsAreCheckedAndTracksOutliveTheSystem) {
  gear::GearMgr gear;
  auto system = std::make_unique<MarlinTrk::MarlinKalTest>(gear);
  EXPECT_TRUE(system->getMultipleScattering());
  EXPECT_EQ(system->getIterations(), 3);
  EXPECT_DOUBLE_EQ(system->getParticleMass(), 0.13957);
  // Refused values are tried on both sides of the default of 3: 0 below and 11 above.
  EXPECT_THROW(system->setIterations(0), MarlinTrk::Exception);
  EXPECT_THROW(system->setIterations(11), MarlinTrk::Exception);
  EXPECT_THROW(system->setParticleMass(0.0), MarlinTrk::Exception);
  EXPECT_THROW(system->setParticleMass(std::nan("")), MarlinTrk::Exception);
  system->setParticleMass(0.105658);
  EXPECT_DOUBLE_EQ(system->getParticleMass(), 0.105658);
  std::unique_ptr<MarlinTrk::IMarlinTrack> track(system->createTrack());
  // The system is destroyed while its track is still held, and the track must go on answering
  // without it. The manager was declared first and stays alive throughout.
  system.reset();
  EXPECT_EQ(track->addHit(nullptr), MarlinTrk::IMarlinTrack::bad_intputs);
}

}  // namespace
