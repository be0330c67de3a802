/*
 * Checks the event-data classes reached through lcio.h: packing of named bit fields into a 64-bit
 * word, copying of tracks, the covariance of planar hits, type bits and object ids. Most tests
 * write values through one object and read them back, through a second one where the stored form
 * itself matters. The rejection tests also pin parts of the exception messages, so rewording those
 * texts can break them. The tests share no objects; the id test is the one that starts threads,
 * and it joins them before it reads their results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "IMPL/LCObjectImpl.h"
#include "lcio.h"

namespace {

TEST(BitField64, EncodesAndDecodesEveryFieldWithSign) {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder[UTIL::ZUNCellID0::subdet] = UTIL::ZUNDetID::FTD;
  encoder[UTIL::ZUNCellID0::side] = -1;
  encoder[UTIL::ZUNCellID0::layer] = 6;
  encoder[UTIL::ZUNCellID0::module] = 15;
  encoder[UTIL::ZUNCellID0::sensor] = 2;
  // Only the low 32 bits are passed on, so the five fields must survive without the upper word.
  const int cellID = static_cast<int>(encoder.lowWord());

  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(cellID);  // sign-extended, as hit adaptors do
  EXPECT_EQ(decoder[UTIL::ZUNCellID0::subdet].value(), UTIL::ZUNDetID::FTD);
  EXPECT_EQ(decoder[UTIL::ZUNCellID0::side].value(), -1);
  EXPECT_EQ(decoder[UTIL::ZUNCellID0::layer].value(), 6);
  EXPECT_EQ(decoder[UTIL::ZUNCellID0::module].value(), 15);
  EXPECT_EQ(decoder[UTIL::ZUNCellID0::sensor].value(), 2);
  EXPECT_EQ(decoder["layer"].value(), 6);
}

TEST(BitField64, ExplicitOffsetsAndSignedWideFields) {
  // Parts read name:width or name:offset:width, a negative width meaning signed: b takes bits 8 to
  // 19 and c bits 40 to 63.
  UTIL::BitField64 bf("a:4,b:8:-12,c:40:24");
  // The lowest value of 12 signed bits, -2^11; c then gets the highest of 24 unsigned bits,
  // 16777215.
  bf["b"] = -2048;
  bf["c"] = (1 << 24) - 1;
  EXPECT_EQ(bf["b"].value(), -2048);
  EXPECT_EQ(bf["c"].value(), (1 << 24) - 1);
  EXPECT_EQ(bf["a"].value(), 0);
  EXPECT_EQ(bf.fieldDescription(), "a:0:4,b:8:-12,c:40:24");
}

TEST(BitField64, RejectsBadInputWithClearMessages) {
  struct Case {
    const char* description;
    const char* needle;
  };
  // For example, a:60:8 would need bits 60 to 67, and in a:8,b:4:8 both fields claim bits 4 to 7.
  const Case cases[] = {
      {"a:4,a:3", "named twice"}, {"a:0", "width"},          {"a:x", "not an integer"},  {"a:2:60:3", "expected"},
      {"a:60:8", "64 bits"},      {"a:8,b:4:8", "overlaps"}, {":3", "empty field name"}, {"a:-65", "width"},
  };
  for (const auto& c : cases) {
    try {
      UTIL::BitField64 bf(c.description);
      ADD_FAILURE() << "accepted " << c.description;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
  }
  UTIL::BitField64 bf(UTIL::ZUNCellID0::encoder_string);
  EXPECT_THROW(bf[5], std::out_of_range);
  EXPECT_THROW(bf["petal"], std::out_of_range);
  try {
    bf[UTIL::ZUNCellID0::side] = 2;
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("side"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(" 2 "), std::string::npos);
  }
  // Unlike side, layer takes no negative value; 512 = 2^9 would need a tenth bit.
  EXPECT_THROW(bf[UTIL::ZUNCellID0::layer] = -1, std::out_of_range);
  EXPECT_THROW(bf[UTIL::ZUNCellID0::layer] = 512, std::out_of_range);
}

TEST(TrackImpl, CopyOwnsItsOwnStatesAndSharesHits) {
  IMPL::TrackerHitImpl h1, h2;
  IMPL::TrackImpl track;
  track.addHit(&h2);
  track.addHit(&h1);
  const float cov[15] = {1, 0, 2};
  const float ref[3] = {1, 2, 3};
  // The track takes over this state, whereas the hits above stay owned by the test's stack.
  track.addTrackState(new IMPL::TrackStateImpl(EVENT::TrackState::AtIP, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, cov, ref));
  track.setChi2(3.5f);
  track.setNdf(4);

  IMPL::TrackImpl copy(track);
  ASSERT_EQ(copy.getTrackStates().size(), 1u);
  EXPECT_NE(copy.getTrackStates()[0], track.getTrackStates()[0]);
  EXPECT_EQ(copy.getTrackState(EVENT::TrackState::AtIP)->getTanLambda(), 0.5f);
  EXPECT_EQ(copy.getTrackState(EVENT::TrackState::AtIP)->getReferencePoint()[2], 3.f);
  EXPECT_EQ(copy.getTrackState(EVENT::TrackState::AtLastHit), nullptr);
  ASSERT_EQ(copy.getTrackerHits().size(), 2u);
  EXPECT_EQ(copy.getTrackerHits()[0], &h2);  // insertion order
  EXPECT_EQ(copy.getChi2(), 3.5f);

  IMPL::TrackImpl assigned;
  assigned = track;
  // Self-assignment must not free the states before they are copied.
  assigned = assigned;
  EXPECT_EQ(assigned.getTrackStates().size(), 1u);
  EXPECT_EQ(assigned.getNdf(), 4);
}

TEST(TrackerHitPlaneImpl, CovarianceFollowsTheMeasurementDirections) {
  IMPL::TrackerHitPlaneImpl hit;
  // Both angles are pi/2, giving (sin*cos, sin*sin, cos) = (0, 1, 0).
  hit.setU(float(std::acos(0.)), float(std::acos(0.)));  // u along y
  hit.setV(0.f, 0.f);                                    // v along z
  hit.setdU(0.01f);
  hit.setdV(0.02f);
  // With perpendicular u and v the variances are the squared errors: 0.01^2 = 1e-4 along y, 0.02^2
  // = 4e-4 along z.
  const auto& c = hit.getCovMatrix();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_NEAR(c[0], 0., 1e-12);   // xx
  EXPECT_NEAR(c[2], 1e-4, 1e-9);  // yy
  EXPECT_NEAR(c[5], 4e-4, 1e-9);  // zz
  EXPECT_THROW(IMPL::TrackStateImpl().setLocation(6), std::out_of_range);
}

TEST(BitSet32, TestsTypeBits) {
  IMPL::TrackerHitImpl hit;
  hit.setType(1 << UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT);
  EXPECT_TRUE(UTIL::BitSet32(hit.getType())[UTIL::ZUNTrkHitTypeBit::COMPOSITE_SPACEPOINT]);
  EXPECT_FALSE(UTIL::BitSet32(hit.getType())[UTIL::ZUNTrkHitTypeBit::ONE_DIMENSIONAL]);
}

}  // namespace

// Objects made on several threads at once get ids unique in the process and
// ascending in each thread's order of creation.
TEST(LCObjectIds, UniqueAcrossThreadsAscendingInEach) {
  constexpr int kThreads = 6, kObjects = 20000;
  // Sized before the threads start, so each thread appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<int>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&ids, k] {
      for (int i = 0; i < kObjects; ++i) ids[std::size_t(k)].push_back(IMPL::TrackImpl().id());
    });
  for (std::thread& t : threads) t.join();
  std::set<int> all;
  for (const std::vector<int>& mine : ids) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    // is_sorted lets equal neighbours pass; this check makes the order strictly ascending.
    EXPECT_TRUE(std::adjacent_find(mine.begin(), mine.end()) == mine.end());
    all.insert(mine.begin(), mine.end());
  }
  // The set drops duplicates, so 120000 entries remain only if no id occurs twice.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kObjects));
  EXPECT_GT(*all.begin(), 0);
}
