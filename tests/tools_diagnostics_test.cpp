/*
 * Compares the text that the diagnostic helpers give for cell IDs, hits and tracks with literal
 * strings or with a second decoder from the fixtures. Cell ID words go straight to the formatter,
 * while hits are printed alone first and then through tracks that list them. The virtual hit
 * factories are checked for sector, origin and sector system, and the two hit comparators on
 * chosen pairs before they are given to std::sort. Tracks and hit lists refer to their hits by raw
 * pointer, so the owning objects are declared first and outlive them.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IMPL/TrackImpl.h"
#include "Orvex/ITrack.h"
#include "Tools/OrvexMarlinTools.h"
#include "ZUNImpl/SectorSystemFTD.h"
#include "ZUNImpl/SectorSystemVXD.h"
#include "hit_fixtures.h"

namespace {

using hitfixtures::CellFields;
using hitfixtures::makeHit;
using hitfixtures::makeHitWithCellID;
using hitfixtures::outOfRangeText;
using OrvexMarlin::SectorSystemFTD;
using OrvexMarlin::SectorSystemVXD;

// ------------------------------------------------------------ cell IDs

TEST(CellID0Info, FieldsAsStored) {
  struct Case {
    CellFields cell;
    const char* text;
  };
  const Case cases[] = {
      {{6, -1, 2, 5, 1}, "(su6,si-1,la2,mo5,se1)"},
      {{UTIL::ZUNDetID::FTD, 1, 0, 0, 0}, "(su3,si1,la0,mo0,se0)"},  // no shift of layer or sensor
      {{31, -2, 511, 255, 255}, "(su31,si-2,la511,mo255,se255)"},    // every field at its limit
      {{0, 0, 0, 0, 0}, "(su0,si0,la0,mo0,se0)"},
  };
  for (const auto& c : cases) {
    // The fixture packs the fields into one word, so both helpers are checked on the same input:
    // the layer getter must agree with the la field of the text.
    const int cellID0 = hitfixtures::encodeCellID(c.cell);
    EXPECT_EQ(OrvexMarlin::getCellID0Info(cellID0), c.text);
    EXPECT_EQ(OrvexMarlin::getCellID0Layer(cellID0), c.cell.layer);
  }
}

TEST(CellID0Info, AnyWordIsDecoded) {
  // The fixed seed repeats the same words on every run with a given standard library, so a failing
  // word can be found again.
  std::mt19937 rng(77);
  std::uniform_int_distribution<std::uint32_t> anyWord;
  // The corner words have no bit set, every bit set, only the sign bit set, and every bit but the
  // sign bit set.
  const int fixed[] = {0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  std::vector<int> words(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 2000; ++i) {
    // Words above the largest int become negative here, so about half of the random cell IDs have
    // the top bit set.
    words.push_back(static_cast<int>(anyWord(rng)));
  }
  for (const int cellID0 : words) {
    const CellFields f = hitfixtures::decodeCellID(cellID0);
    const std::string expected = "(su" + std::to_string(f.subdet) + ",si" + std::to_string(f.side) + ",la" +
                                 std::to_string(f.layer) + ",mo" + std::to_string(f.module) + ",se" +
                                 std::to_string(f.sensor) + ")";
    ASSERT_EQ(OrvexMarlin::getCellID0Info(cellID0), expected) << cellID0;
    ASSERT_EQ(OrvexMarlin::getCellID0Layer(cellID0), f.layer) << cellID0;
  }
}

// --------------------------------------------------- virtual IP hits

TEST(VirtualIPHit, FTDHitAtTheOriginOnLayerZero) {
  // With 3, 4 and 2 each side takes 3 * 4 * 2 = 24 sectors: the hit on side -1 gets sector 0 and
  // the one on side +1 gets sector 24. Both must still decode to layer 0.
  const SectorSystemFTD system(3, 4, 2);
  struct Case {
    int side;
    int sector;
  };
  for (const Case c : {Case{+1, 24}, Case{-1, 0}}) {
    // The factory hands over a raw pointer that the caller owns, hence the unique_ptr. The hit
    // keeps the address of the sector system, which must therefore outlive it.
    const std::unique_ptr<OrvexMarlin::FTDHitSimple> hit(OrvexMarlin::createVirtualIPHit(c.side, &system));
    EXPECT_EQ(hit->getSector(), c.sector);
    EXPECT_TRUE(hit->isVirtual());
    EXPECT_EQ(system.getLayer(hit->getSector()), 0u);
    EXPECT_EQ(hit->getSectorSystem(), &system);
    EXPECT_EQ(hit->getX(), 0.f);
    EXPECT_EQ(hit->getY(), 0.f);
    EXPECT_EQ(hit->getZ(), 0.f);
  }
  // A bad side reaches the caller; the storage is released (the leak checker of the sanitizer build sees it).
  for (const int side : {0, 2, -2}) {
    // The delete is reached only if the call returns instead of throwing, so a missing exception
    // fails the comparison without leaking the hit as well.
    EXPECT_EQ(outOfRangeText([&] { delete OrvexMarlin::createVirtualIPHit(side, &system); }),
              "Orvex::OutOfRange: Side has to be either +1 or -1 and not " + std::to_string(side));
  }
}

TEST(VirtualIPHit, VXDHitHasSectorZeroInAnyConfiguration) {
  // The configurations differ in all three numbers, the smallest being 1, 1, 1. This overload
  // takes no side, and the sector stays 0 whatever the sizes are.
  const SectorSystemVXD systems[] = {{1, 1, 1}, {4, 8, 4}, {10, 16, 9}, {13, 1, 200}};
  for (const auto& system : systems) {
    const std::unique_ptr<OrvexMarlin::VXDHitSimple> hit(OrvexMarlin::createVirtualIPHit(&system));
    EXPECT_EQ(hit->getSector(), 0);
    EXPECT_TRUE(hit->isVirtual());
    EXPECT_EQ(hit->getSectorSystem(), &system);
    EXPECT_EQ(hit->getX(), 0.f);
    EXPECT_EQ(hit->getY(), 0.f);
    EXPECT_EQ(hit->getZ(), 0.f);
  }
}

// ----------------------------------------------------------- positions

/// A track-finder track holding the hits it is given.
class HitListTrack : public Orvex::ITrack {
public:
  // Stores the pointers without owning them, null ones included, so the hits must outlive the
  // track. The other overrides return zero or do nothing, because the helper under test is only
  // expected to read the hits.
  explicit HitListTrack(std::vector<Orvex::IHit*> hits) : _hits(std::move(hits)) {}
  std::vector<Orvex::IHit*> getHits() const override { return _hits; }
  double getQI() const override { return 0.; }
  void fit() override {}
  double getNdf() const override { return 0.; }
  double getChi2() const override { return 0.; }
  double getChi2Prob() const override { return 0.; }

private:
  std::vector<Orvex::IHit*> _hits;
};

TEST(PositionInfo, DefaultStreamFormat) {
  struct Case {
    double x, y, z;
    const char* text;
  };
  // Default streams write 6 significant digits and switch to an exponent below 1e-4 or from 1e6
  // on. So 123456 and 0.0001 stay plain, while 1234567 becomes 1.23457e+06 and -0.00001 becomes
  // -1e-05.
  const Case cases[] = {
      {1.5, -20., 0.5, "(1.5,-20,0.5)"},
      {1e-7, 1e6, 0., "(1e-07,1e+06,0)"},
      {123456., 0.0001, -0.00001, "(123456,0.0001,-1e-05)"},
      {1234567., 3.14159265358979, 100.25, "(1.23457e+06,3.14159,100.25)"},
  };
  for (const auto& c : cases) {
    auto trackerHit = makeHit({3, 1, 0, 0, 1}, c.x, c.y, c.z);
    EXPECT_EQ(OrvexMarlin::getPositionInfo(trackerHit.get()), c.text);
  }
}

TEST(PositionInfo, TrackFinderHitWidensItsFloats) {
  const SectorSystemVXD system(1, 1, 1);
  // 1.5, -20 and 0.5 have exact binary forms, so widening them from float to double changes
  // nothing.
  OrvexMarlin::VXDHitSimple exact(1.5f, -20.f, 0.5f, 0, 0, 0, &system);
  EXPECT_EQ(OrvexMarlin::getPositionInfo(&exact), "(1.5,-20,0.5)");
  // 0.1f widened is 0.100000001490116..., written with 6 significant digits.
  OrvexMarlin::VXDHitSimple inexact(0.1f, 1e-7f, 1e6f, 0, 0, 0, &system);
  EXPECT_EQ(OrvexMarlin::getPositionInfo(&inexact), "(0.1,1e-07,1e+06)");
}

TEST(TrackHitInfo, PositionsInTrackOrderWithoutSeparator) {
  const SectorSystemVXD system(1, 1, 1);
  OrvexMarlin::VXDHitSimple a(1.f, 2.f, 3.f, 0, 0, 0, &system);
  OrvexMarlin::VXDHitSimple b(4.f, 5.f, 6.f, 0, 0, 0, &system);
  HitListTrack track({&a, &b});
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&track), "(1,2,3)(4,5,6)");
  HitListTrack reversed({&b, &a});
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&reversed), "(4,5,6)(1,2,3)");
  // A track without hits gives an empty string, which keeps it apart from a null track, printed as
  // (null).
  HitListTrack empty({});
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&empty), "");

  auto h1 = makeHit({3, 1, 0, 0, 1}, 1., 2., 3.);
  auto h2 = makeHit({3, 1, 1, 0, 1}, 4., 5., 6.);
  auto h3 = makeHit({3, 1, 2, 0, 1}, -0.5, 1e-7, 7.25);
  // The event data track stores only pointers, so h1 to h3 stay owned by the test and are declared
  // before it.
  IMPL::TrackImpl lcioTrack;
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&lcioTrack), "");
  lcioTrack.addHit(h1.get());
  lcioTrack.addHit(h2.get());
  lcioTrack.addHit(h3.get());
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&lcioTrack), "(1,2,3)(4,5,6)(-0.5,1e-07,7.25)");
}

TEST(TrackHitInfo, NullHitsAndTracksSayNull) {
  // The casts choose the overload: a bare nullptr would fit both pointer types and be ambiguous.
  EXPECT_EQ(OrvexMarlin::getPositionInfo(static_cast<EVENT::TrackerHit*>(nullptr)), "(null)");
  EXPECT_EQ(OrvexMarlin::getPositionInfo(static_cast<Orvex::IHit*>(nullptr)), "(null)");
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(static_cast<Orvex::ITrack*>(nullptr)), "(null)");
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(static_cast<EVENT::Track*>(nullptr)), "(null)");
  const SectorSystemVXD system(1, 1, 1);
  OrvexMarlin::VXDHitSimple a(1.f, 2.f, 3.f, 0, 0, 0, &system);
  // A null entry is printed in its place and does not end or shorten the list.
  HitListTrack track({&a, nullptr});
  EXPECT_EQ(OrvexMarlin::getTrackHitInfo(&track), "(1,2,3)(null)");
}

// ---------------------------------------------------- hit ordering

TEST(CompareTrackerHit, AlongTheBeamByAbsoluteZ) {
  // back and front have the same |z| of 1000 on opposite sides, so neither comes before the other
  // and a sort treats them as equivalent.
  auto back = makeHit({3, -1, 0, 0, 1}, 0., 0., -1000.);
  auto front = makeHit({3, 1, 0, 0, 1}, 0., 0., 1000.);
  auto near = makeHit({3, -1, 0, 0, 1}, 50., 50., -500.);
  // Every comparison with NaN is false, so this hit is neither before nor after another one.
  auto nan = makeHit({3, 1, 0, 0, 1}, 0., 0., std::nan(""));
  using OrvexMarlin::compare_TrackerHit_z;
  EXPECT_FALSE(compare_TrackerHit_z(back.get(), front.get()));
  EXPECT_FALSE(compare_TrackerHit_z(front.get(), back.get()));
  EXPECT_TRUE(compare_TrackerHit_z(near.get(), back.get()));
  EXPECT_TRUE(compare_TrackerHit_z(near.get(), front.get()));
  EXPECT_FALSE(compare_TrackerHit_z(back.get(), near.get()));
  // A hit must not come before itself: std::sort requires a strict ordering, which a "less or
  // equal" would break.
  EXPECT_FALSE(compare_TrackerHit_z(near.get(), near.get()));
  EXPECT_FALSE(compare_TrackerHit_z(nan.get(), near.get()));
  EXPECT_FALSE(compare_TrackerHit_z(near.get(), nan.get()));
}

TEST(CompareTrackerHit, AcrossTheBeamBySquaredTransverseRadius) {
  // The squared radii are 9 + 16 = 25 for r5, 36 for r6 and 25 for r5b. The z values run the other
  // way, 900 against -2, so a comparison that looked at z would put r6 first.
  auto r5 = makeHit({1, 0, 0, 0, 0}, 3., 4., 900.);
  auto r6 = makeHit({1, 0, 0, 0, 0}, 0., 6., -2.);
  auto r5b = makeHit({1, 0, 0, 0, 0}, -5., 0., 0.);
  auto nan = makeHit({1, 0, 0, 0, 0}, std::nan(""), 0., 0.);
  using OrvexMarlin::compare_TrackerHit_R;
  EXPECT_TRUE(compare_TrackerHit_R(r5.get(), r6.get()));
  EXPECT_FALSE(compare_TrackerHit_R(r6.get(), r5.get()));
  EXPECT_FALSE(compare_TrackerHit_R(r5.get(), r5b.get()));
  EXPECT_FALSE(compare_TrackerHit_R(r5b.get(), r5.get()));
  EXPECT_FALSE(compare_TrackerHit_R(r6.get(), r6.get()));
  EXPECT_FALSE(compare_TrackerHit_R(nan.get(), r5.get()));
  EXPECT_FALSE(compare_TrackerHit_R(r5.get(), nan.get()));
}

TEST(CompareTrackerHit, SortsHitsFromTheInteractionPointOutwards) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-300., 300.);
  // owned keeps the hits alive while hits holds the plain pointers that the comparators take, so
  // sorting moves pointers only.
  std::vector<std::unique_ptr<IMPL::TrackerHitPlaneImpl>> owned;
  std::vector<EVENT::TrackerHit*> hits;
  for (int i = 0; i < 200; ++i) {
    owned.push_back(makeHit({3, 1, 0, 0, 1}, coord(rng), coord(rng), coord(rng)));
    hits.push_back(owned.back().get());
  }
  std::sort(hits.begin(), hits.end(), OrvexMarlin::compare_TrackerHit_z);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    ASSERT_LE(std::fabs(hits[i - 1]->getPosition()[2]), std::fabs(hits[i]->getPosition()[2]));
  }
  // The second sort starts from the order by |z|, which says nothing about the radius, so the
  // vector need not be shuffled again.
  std::sort(hits.begin(), hits.end(), OrvexMarlin::compare_TrackerHit_R);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    const double* p = hits[i - 1]->getPosition();
    const double* q = hits[i]->getPosition();
    // The radius and its square give the same order, since neither is negative. Equal neighbours
    // are allowed, hence "less or equal".
    ASSERT_LE(std::hypot(p[0], p[1]), std::hypot(q[0], q[1]));
  }
}

}  // namespace
