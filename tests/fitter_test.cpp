// The Kalman fit wrapper against a fitting system that records every call:
// which operation, with what, in which order, how often, and what the wrapper
// makes of the answers; and the hit orderings it uses.

#include "fitting_mocks.h"

namespace {

using namespace fittingmocks;

// ---------------------------------------------------------------- the fit

TEST_F(FitterMock, StandardFitSortsByAbsZSeedsAndFits) {
  // The z values mix signs and sizes, so neither insertion order nor signed order gives the
  // expected result. By absolute z the order is b (250), c (400), a (600), d (900), e (1200).
  auto* a = hits.onTrack(600);
  auto* b = hits.onTrack(-250);
  auto* c = hits.onTrack(400);
  auto* d = hits.onTrack(-900);
  auto* e = hits.onTrack(-1200);
  const std::vector<EVENT::TrackerHit*> sorted = asHits({b, c, a, d, e});

  // Filled inside the initialise callback, because the state arrives there by reference and may
  // not outlive the call.
  IMPL::TrackStateImpl seed;
  double seedField = 0.;
  bool direction = true;
  {
    // Expectations made while this object lives must be met in the order they are written, so a
    // wrong sort shows up as an addHit call out of turn.
    InSequence seq;
    for (EVENT::TrackerHit* hit : sorted) EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double bz, bool dir) {
      seed = IMPL::TrackStateImpl(ts);
      seedField = bz;
      direction = dir;
      return kSuccess;
    }));
    EXPECT_CALL(*track, fit(DBL_MAX)).WillOnce(Return(kSuccess));
    // The hits in fit come back with the outermost hit first, the order that a fit running
    // backward visits them. The wrapper has to read this list from its far end to find the first
    // hit.
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(sorted)), Return(kSuccess)));
    // Last in the sequence: the track may go after the final query, not before.
    EXPECT_CALL(*track, Die());
  }
  IMPL::TrackImpl lcioTrack;
  for (auto* hit : {a, b, c, d, e}) lcioTrack.addHit(hit);
  { Fitter fitter(&lcioTrack, &system); }
  EXPECT_EQ(seedField, 4.0);
  EXPECT_EQ(direction, MarlinTrk::IMarlinTrack::backward);
  // n = 5: entries 0, 2 and 4 of the accepted hits.
  expectSameState(seed, expectedSeed(b, a, e, 4.0));
  // The event-data track is read, not reordered.
  EXPECT_EQ(lcioTrack.getTrackerHits(), asHits({a, b, c, d, e}));
}

// The middle index is nHits / 2 in integer division: 3 gives 1, 4 gives 2, 5 gives 2 and 7 gives
// 3. With an even count the later of the two central hits is taken.
struct SeedCase {
  int nHits;
  int middle;  // index of the second seed point among the accepted hits
};

class FitterSeedPoints : public FitterMock, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(FitterSeedPoints, FirstMiddleAndLastAcceptedHit) {
  const SeedCase c = GetParam();
  // The z values 200, 350, 500 and so on are positive and rising, so h is already in the wrapper's
  // sorted order and its indices are those of the accepted hits.
  for (int i = 0; i < c.nHits; ++i) h.push_back(hits.onTrack(200. + 150. * i));
  IMPL::TrackStateImpl seed;
  EXPECT_CALL(*track, addHit(_)).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
    seed = IMPL::TrackStateImpl(ts);
    return kSuccess;
  }));
  EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
  EXPECT_CALL(*track, Die());
  Fitter fitter(h, &system);
  // With four hits, for example, the seed must go through h[0], h[2] and h[3].
  expectSameState(seed, expectedSeed(h[0], h[c.middle], h[c.nHits - 1], 4.0));
}

INSTANTIATE_TEST_SUITE_P(ByCount, FitterSeedPoints,
                         ::testing::Values(SeedCase{3, 1}, SeedCase{4, 2}, SeedCase{5, 2}, SeedCase{7, 3}));

// Six raw hits at one degree of freedom each just reach the limit of 6. The list of accepted hits
// still holds one entry, the composite, so first (0), middle (1 / 2 = 0) and last (0) all name the
// same hit.
TEST_F(FitterMock, SingleCompositeHitWithSixRawHitsIsItsOwnThreeSeedPoints) {
  auto* composite = hits.onTrack(700, kComposite);
  for (int i = 0; i < 6; ++i) composite->addRawHit(hits.onTrack(690 + 4 * i, kOneDim));
  IMPL::TrackStateImpl seed;
  EXPECT_CALL(*track, addHit(_)).Times(6).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
    seed = IMPL::TrackStateImpl(ts);
    return kSuccess;
  }));
  EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
  // The fitting system was given the raw hits, so it reports six entries here. That passes the
  // minimum of three hits in the fit even though the caller supplied a single hit.
  HitsInFit inFit;
  // Raw hits are held under a more general object type, hence the cast to the tracker hit pointer
  // that the list's pairs need.
  for (auto* raw : composite->getRawHits()) inFit.emplace_back(dynamic_cast<EVENT::TrackerHit*>(raw), 0.);
  EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(inFit), Return(kSuccess)));
  EXPECT_CALL(*track, Die());
  Fitter fitter(asHits({composite}), &system);
  expectSameState(seed, expectedSeed(composite, composite, composite, 4.0));
}

// Degrees of freedom: a plain hit counts 2 (one- or two-dimensional alike),
// a raw hit of a composite 1; refused hits count nothing.
struct HitPlan {
  // Plain2D and Plain1D both lead to one addHit call for the hit itself; Composite leads to one
  // call per raw hit and none for the composite.
  enum Kind { Plain2D, Plain1D, Composite } kind;
  std::vector<int> addResults;  // one per raw hit for a composite, else one
};

// One row of the table: the hits to offer, the fitting system's answer to each, and the outcome.
// The failure text is compared as a whole, so hit count, degrees of freedom and final newline all
// matter.
struct DofCase {
  const char* name;
  std::vector<HitPlan> hits;
  const char* failure;  // nullptr: the fit goes ahead
};

class FitterDegreesOfFreedom : public FitterMock, public ::testing::WithParamInterface<DofCase> {};

// Hits and expectations are built in one pass. Plain hits and composites start at z = 350 and step
// by 150, while raw hits step by 5 within their composite, so creation order is already the sorted
// order that the sequence demands.
TEST_P(FitterDegreesOfFreedom, CountsAndTheSixDofLimit) {
  const DofCase& c = GetParam();
  // The hits the wrapper should regard as accepted. A composite enters once, however many of its
  // raw hits were taken.
  std::vector<EVENT::TrackerHit*> added;
  {
    InSequence seq;
    double z = 200.;
    for (const HitPlan& plan : c.hits) {
      z += 150.;
      if (plan.kind == HitPlan::Composite) {
        auto* composite = hits.onTrack(z, kComposite);
        // One accepted raw hit is enough to keep the composite; if each of its raw hits is
        // refused, the composite drops out as a refused plain hit does.
        bool taken = false;
        for (std::size_t i = 0; i < plan.addResults.size(); ++i) {
          auto* raw = hits.onTrack(z + 5. * double(i), kOneDim);
          composite->addRawHit(raw);
          EXPECT_CALL(*track, addHit(raw)).WillOnce(Return(plan.addResults[i]));
          taken = taken || plan.addResults[i] == kSuccess;
        }
        h.push_back(composite);
        if (taken) added.push_back(composite);
      } else {
        auto* hit = hits.onTrack(z, plan.kind == HitPlan::Plain1D ? kOneDim : -1);
        EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(plan.addResults[0]));
        h.push_back(hit);
        if (plan.addResults[0] == kSuccess) added.push_back(hit);
      }
    }
    // In a failing case no call but the release may follow the addHit calls. The mock is strict,
    // so an attempt to initialise or fit below the limit would itself fail the test.
    if (c.failure == nullptr) {
      EXPECT_CALL(*track, initialise(_, 4.0, MarlinTrk::IMarlinTrack::backward)).WillOnce(Return(kSuccess));
      EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
      EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(added)), Return(kSuccess)));
    }
    EXPECT_CALL(*track, Die());
  }
  if (c.failure == nullptr) {
    // The unnamed Fitter is destroyed at the end of the statement, so the track is released while
    // the test body is still running.
    EXPECT_NO_THROW(Fitter(h, &system));
  } else {
    try {
      Fitter fitter(h, &system);
      // Reached when the constructor returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const FitterException& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }
}

// Stands for a refusal in the tables below; the 0 entries there mean that the hit was taken.
const int kRefused = MarlinTrk::IMarlinTrack::bad_intputs;
using K = HitPlan;

// The limit is inclusive. Three plain hits give 3 x 2 = 6 and pass, as do two plain hits with a
// fully taken composite, 2 + 2 + 2 = 6. With half the composite refused the sum is 2 + 1 + 2 = 5
// and the fit is rejected. The number of hits in the message counts accepted hits: 3 for the
// half-taken composite, but 2 of 4 when two plain hits are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitterDegreesOfFreedom,
    ::testing::Values(
        DofCase{"Empty",
                {},
                "FitterException: Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. "
                "Number of hits =  0 ndof = 0\n"},
        DofCase{"ThreePlain", {{K::Plain2D, {0}}, {K::Plain2D, {0}}, {K::Plain2D, {0}}}, nullptr},
        DofCase{"ThreeOneDimensional", {{K::Plain1D, {0}}, {K::Plain1D, {0}}, {K::Plain1D, {0}}}, nullptr},
        DofCase{"TwoPlainOneFullComposite", {{K::Plain2D, {0}}, {K::Composite, {0, 0}}, {K::Plain2D, {0}}}, nullptr},
        DofCase{"CompositeHalfTaken",
                {{K::Plain2D, {0}}, {K::Composite, {0, kRefused}}, {K::Plain2D, {0}}},
                "FitterException: Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. "
                "Number of hits =  3 ndof = 5\n"},
        DofCase{"TwoRefused",
                {{K::Plain2D, {0}}, {K::Plain2D, {kRefused}}, {K::Plain2D, {0}}, {K::Plain2D, {kRefused}}},
                "FitterException: Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. "
                "Number of hits =  2 ndof = 4\n"},
        DofCase{"CompositeAllRefusedIsDropped",
                {{K::Plain2D, {0}}, {K::Composite, {kRefused, kRefused}}, {K::Plain2D, {0}}, {K::Plain2D, {0}}},
                nullptr}),
    [](const ::testing::TestParamInfo<DofCase>& testInfo) { return std::string(testInfo.param.name); });

// By absolute z the hits are 250 (index 0), 400 (1), -600 (2) and -900 (3). The refused hit is
// first in the input, so logging its input position would print 0 instead of 2.
TEST_F(FitterMock, DroppedHitIsLoggedWithItsSortedIndex) {
  auto* far = hits.onTrack(-900);
  auto* nearHit = hits.onTrack(250);
  auto* mid = hits.onTrack(400);
  auto* refused = hits.onTrack(-600);  // sorted index 2
  h = asHits({refused, far, nearHit, mid});
  // Each expectation names its hit and there is no sequence here: the test fixes which hit is
  // refused and leaves the order of calls to other tests.
  EXPECT_CALL(*track, addHit(refused)).WillOnce(Return(kRefused));
  EXPECT_CALL(*track, addHit(far)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, addHit(nearHit)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, addHit(mid)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, getHitsInFit(_))
      .WillOnce(DoAll(SetArgReferee<0>(reversed(asHits({nearHit, mid, far}))), Return(kSuccess)));
  EXPECT_CALL(*track, Die());
  std::ostringstream log;
  {
    // The log is captured just for the life of the Fitter; the inner block closes before the text
    // is examined.
    streamlog::ScopedStream stream(log);
    streamlog::ScopedLevel level(streamlog::Level::DEBUG2);
    Fitter fitter(h, &system);
  }
  EXPECT_NE(log.str().find("Fitter::fit(): Hit 2 Dropped \n"), std::string::npos) << log.str();
  // Looks for a second "Dropped" starting one character after the first, so the three accepted
  // hits must not be logged as dropped. If there were no first match, npos + 1 would wrap to 0 and
  // this search would find nothing either; the check above covers that case.
  EXPECT_EQ(log.str().find("Dropped", log.str().find("Dropped") + 1), std::string::npos) << log.str();
}

// The hits sort by absolute z to p1 (300), p2 (500), composite (800). The composite is then
// replaced in place by its raw hits, which are sorted among themselves: 795 before 805, although
// the far one was stored first.
TEST_F(FitterMock, CompositeRawHitsAreSortedAndNonTrackerHitObjectsLeftOut) {
  auto* composite = hits.onTrack(-800, kComposite);
  auto* rawFar = hits.onTrack(-805, kOneDim);
  auto* rawNear = hits.onTrack(-795, kOneDim);
  // A valid event-data object that is not a tracker hit. It can sit in the raw hit list, but a
  // cast to a tracker hit yields null.
  IMPL::TrackStateImpl notAHit;
  composite->addRawHit(rawFar);
  composite->addRawHit(&notAHit);
  composite->addRawHit(rawNear);
  auto* p1 = hits.onTrack(300);
  auto* p2 = hits.onTrack(500);
  h = asHits({composite, p1, p2});
  IMPL::TrackStateImpl seed;
  {
    // The accepted hits add up to 2 + 2 + 1 + 1 = 6 degrees of freedom, exactly the limit, so
    // losing either raw hit would make the constructor throw.
    InSequence seq;
    EXPECT_CALL(*track, addHit(p1)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, addHit(p2)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, addHit(rawNear)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, addHit(rawFar)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
      seed = IMPL::TrackStateImpl(ts);
      return kSuccess;
    }));
    EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, getHitsInFit(_))
        .WillOnce(DoAll(SetArgReferee<0>(reversed(asHits({p1, p2, rawNear, rawFar}))), Return(kSuccess)));
    EXPECT_CALL(*track, Die());
  }
  // States outright that the failed cast must be filtered out before addHit and not handed on as a
  // null pointer.
  EXPECT_CALL(*track, addHit(nullptr)).Times(0);
  Fitter fitter(h, &system);
  // The composite hit itself, not a raw hit, is the last seed point.
  expectSameState(seed, expectedSeed(p1, p2, composite, 4.0));
}

// ---------------------------------------------------------------- the vertex-detector fit

class FitterVXDFlag : public FitterMock, public ::testing::WithParamInterface<int> {};

// Passing a third constructor argument selects a different treatment from the plain fit: hits are
// ordered by radius, and one-dimensional hits are fitted but passed over when the seed points are
// chosen. The composite still counts as a seed point although its raw hits are one-dimensional.
TEST_P(FitterVXDFlag, AnyFlagSortsByRadiusAndSeedsFromTwoDimensionalHits) {
  auto* r16 = vxdHit(hits, 16, 5);
  auto* r18 = vxdHit(hits, 18, -40);
  auto* r37 = vxdHit(hits, 37, 12, kOneDim);
  auto* r39 = vxdHit(hits, 39, 13);
  auto* r58 = vxdHit(hits, 58, 2, kOneDim);
  auto* r60 = vxdHit(hits, 60, 1);
  auto* composite = vxdHit(hits, 100, 3, kComposite);
  auto* rawOuter = vxdHit(hits, 101, 3, kOneDim);
  auto* rawInner = vxdHit(hits, 99, 3, kOneDim);
  composite->addRawHit(rawOuter);
  composite->addRawHit(rawInner);
  IMPL::TrackImpl lcioTrack;
  // Stored in scrambled order, so the radius order seen by addHit has to come from the wrapper's
  // own sort.
  for (auto* hit : {r60, composite, r37, r16, r58, r39, r18}) lcioTrack.addHit(hit);

  IMPL::TrackStateImpl seed;
  // The composite at radius 100 comes last and is replaced by its raw hits, inner (99) before
  // outer (101), the reverse of the order in which they were attached.
  const std::vector<EVENT::TrackerHit*> addOrder = asHits({r16, r18, r37, r39, r58, r60, rawInner, rawOuter});
  {
    InSequence seq;
    for (auto* hit : addOrder) EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(kSuccess));
    // The seed is captured while field and direction are checked by the matchers: the direction is
    // backward here as in the plain fit.
    EXPECT_CALL(*track, initialise(_, 4.0, MarlinTrk::IMarlinTrack::backward))
        .WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
          seed = IMPL::TrackStateImpl(ts);
          return kSuccess;
        }));
    EXPECT_CALL(*track, fit(DBL_MAX)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(addOrder)), Return(kSuccess)));
    EXPECT_CALL(*track, Die());
  }
  Fitter fitter(&lcioTrack, &system, GetParam());
  // Two-dimensional accepted hits: r16, r18, r39, r60, composite -> entries 0, 2, 4.
  expectSameState(seed, expectedSeed(r16, r39, composite, 4.0));
}

// Zero is among the values on purpose: it must act like 1 and 7, so the presence of the argument
// decides and not its value.
INSTANTIATE_TEST_SUITE_P(Flags, FitterVXDFlag, ::testing::Values(0, 1, 7));

// One row: how many two-dimensional hits join the four one-dimensional ones that each case has.
struct VXDSeedCase {
  const char* name;
  int n2D;
};

class FitterVXDFewSeedHits : public FitterMock, public ::testing::WithParamInterface<VXDSeedCase> {};

// Four one-dimensional hits alone bring 4 x 2 = 8 degrees of freedom. The limit of 6 is therefore
// passed in each case, and the outcome depends purely on how many hits can serve as seed points.
TEST_P(FitterVXDFewSeedHits, SeedPointsRepeatOrTheFitFails) {
  const int n2D = GetParam().n2D;
  std::vector<IMPL::TrackerHitImpl*> twoD;
  IMPL::TrackImpl lcioTrack;
  for (int i = 0; i < 4; ++i) lcioTrack.addHit(vxdHit(hits, 20. + 10. * i, 3., kOneDim));
  for (int i = 0; i < n2D; ++i) {
    // Placed at 70 and 80, outside the one-dimensional hits at 20 to 50. The track's hits are thus
    // stored in rising radius, which lets the list be reversed below without sorting.
    twoD.push_back(vxdHit(hits, 70. + 10. * i, 4.));
    lcioTrack.addHit(twoD.back());
  }
  EXPECT_CALL(*track, addHit(_)).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*track, Die());
  // With nothing to seed from, the wrapper must stop after adding the hits: initialise and fit
  // have no expectation in this branch, so calling them on the strict mock fails the test.
  if (n2D == 0) {
    try {
      Fitter fitter(&lcioTrack, &system, 1);
      ADD_FAILURE() << "no exception";
    } catch (const FitterException& e) {
      EXPECT_EQ(std::string(e.what()),
                "FitterException: Fitter::fit(): Cannot seed the fit: no two-dimensional hit among the added "
                "hits. Number of added hits = 4\n");
    }
    // The expectations below belong to a fit that goes ahead and would stay unmet here.
    return;
  }
  IMPL::TrackStateImpl seed;
  EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
    seed = IMPL::TrackStateImpl(ts);
    return kSuccess;
  }));
  EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, getHitsInFit(_))
      .WillOnce(DoAll(SetArgReferee<0>(reversed(lcioTrack.getTrackerHits())), Return(kSuccess)));
  Fitter fitter(&lcioTrack, &system, 1);
  // One two-dimensional hit gives (h0, h0, h0), two give (h0, h1, h1).
  expectSameState(seed, expectedSeed(twoD[0], twoD[n2D / 2], twoD[n2D - 1], 4.0));
}

INSTANTIATE_TEST_SUITE_P(Cases, FitterVXDFewSeedHits,
                         ::testing::Values(VXDSeedCase{"None", 0}, VXDSeedCase{"One", 1}, VXDSeedCase{"Two", 2}),
                         [](const ::testing::TestParamInfo<VXDSeedCase>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

// ---------------------------------------------------------------- failures after the seed

struct FitFailureCase {
  // One row describes how the fitting system answers once the seed is accepted. The fields are
  // read in turn: a throwing fit makes the status irrelevant, and the hits in fit matter just when
  // the fit reports success.
  const char* name;
  int fitStatus;
  bool fitThrows;
  int hitsInFit;        // how many of the four added hits come back
  // Counts in the reversed list, so 0 is the outermost hit of the track and 3 the innermost.
  int nullEntry;        // index of a null entry in the hits in fit, -1 for none
  const char* message;  // nullptr: success
};

class FitterFitFailure : public FitterMock, public ::testing::WithParamInterface<FitFailureCase> {};

// Checks that each way of failing after the seed gives its own message and still releases the
// track, with the call sequence cut off at the point of failure.
TEST_P(FitterFitFailure, MessageAndTrackReleased) {
  const FitFailureCase& c = GetParam();
  // The absolute z values rise from 250 to 900, so h is already in sorted order and reversed(h) is
  // what a complete backward fit would report.
  h = asHits({hits.onTrack(250), hits.onTrack(-400), hits.onTrack(600), hits.onTrack(-900)});
  {
    InSequence seq;
    EXPECT_CALL(*track, addHit(_)).Times(4).WillRepeatedly(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
    if (c.fitThrows)
      EXPECT_CALL(*track, fit(_)).WillOnce(Throw(MarlinTrk::Exception("matrix not positive definite")));
    else
      EXPECT_CALL(*track, fit(_)).WillOnce(Return(c.fitStatus));
    // The hits in fit may be asked for just after a successful fit. In the other cases the call
    // has no expectation, and the strict mock would report it.
    if (!c.fitThrows && c.fitStatus == kSuccess) {
      HitsInFit inFit = reversed(h);
      // Shrinking the reversed list keeps its leading entries, the outer hits, and drops the inner
      // ones.
      inFit.resize(std::size_t(c.hitsInFit));
      // Only the hit pointer of the pair is cleared; the list keeps its length, so the check for
      // fewer than three hits passes and the null check is reached.
      if (c.nullEntry >= 0) inFit[std::size_t(c.nullEntry)].first = nullptr;
      EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(inFit), Return(kSuccess)));
    }
    EXPECT_CALL(*track, Die());
  }
  if (c.message == nullptr) {
    EXPECT_NO_THROW(Fitter(h, &system));
    return;
  }
  try {
    Fitter fitter(h, &system);
    ADD_FAILURE() << "no exception";
  } catch (const FitterException& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// An exception from the fit call is turned into a FitterException that carries the original text,
// and a bad status is reported by its number. Two hits left in the fit are too few, three are
// enough. For the null cases, entry 3 of the reversed list is the first hit and entry 0 the last.
// The two null messages end in a space, not a newline, and are compared that way.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitterFitFailure,
    ::testing::Values(FitFailureCase{"FitThrows", 0, true, 4, -1,
                                     "FitterException: Fitter::fit(): Couldn't fit, MarlinTrk->fit() gave: "
                                     "MarlinTrk::Exception: matrix not positive definite\n"},
                      FitFailureCase{
                          "FitStatus", MarlinTrk::IMarlinTrack::all_sites_fail_fit, false, 4, -1,
                          "FitterException: Fitter::fit(): MarlinTrk->fit() wasn't successful, fit_status = 7\n"},
                      FitFailureCase{"TwoHitsInFit", 0, false, 2, -1,
                                     "FitterException: Fitter::fit() Less than 3 hits in fit: Only 2 of 4 hits\n"},
                      FitFailureCase{"ThreeHitsInFit", 0, false, 3, -1, nullptr},
                      FitFailureCase{"FirstHitNull", 0, false, 4, 3,
                                     "FitterException: Fitter::fit(): TrackerHit pointer to first hit == NULL "},
                      FitFailureCase{"LastHitNull", 0, false, 4, 0,
                                     "FitterException: Fitter::fit(): TrackerHit pointer to last hit == NULL "}),
    [](const ::testing::TestParamInfo<FitFailureCase>& testInfo) { return std::string(testInfo.param.name); });

// Exceptions of the fitting system outside the fit call reach the caller
// as they are, and the track still goes.
enum class ThrowingCall { AddHit, Initialise, HitsInFit };

class FitterForeignException : public FitterMock, public ::testing::WithParamInterface<ThrowingCall> {};

// The counterpart of the fit call's treatment: what addHit, initialise or getHitsInFit throws must
// not be wrapped in a FitterException, so callers can see both exception types from the
// constructor.
TEST_P(FitterForeignException, PassesUnchangedAndReleasesTheTrack) {
  h = asHits({hits.onTrack(250), hits.onTrack(-400), hits.onTrack(600)});
  const MarlinTrk::Exception thrown("out of memory in the fitting system");
  const ThrowingCall call = GetParam();
  if (call == ThrowingCall::AddHit) {
    // The second of three calls throws, so the track already holds a hit when the construction is
    // abandoned; the third hit must not be offered.
    EXPECT_CALL(*track, addHit(_)).WillOnce(Return(kSuccess)).WillOnce(Throw(thrown));
  } else {
    EXPECT_CALL(*track, addHit(_)).Times(3).WillRepeatedly(Return(kSuccess));
    // Each branch sets up the calls up to the one that throws and none after it, so going on after
    // the exception would be reported as an unexpected call.
    if (call == ThrowingCall::Initialise) {
      EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Throw(thrown));
    } else {
      EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
      EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
      EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(Throw(thrown));
    }
  }
  // Required although no Fitter comes into being: the constructor has to give up the track while
  // the exception is on its way out.
  EXPECT_CALL(*track, Die());
  try {
    Fitter fitter(h, &system);
    ADD_FAILURE() << "no exception";
  } catch (const MarlinTrk::Exception& e) {
    // Compares the text itself, since the exception caught need not be the same object as the one
    // prepared here.
    EXPECT_STREQ(e.what(), thrown.what());
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FitterForeignException,
                         ::testing::Values(ThrowingCall::AddHit, ThrowingCall::Initialise, ThrowingCall::HitsInFit));

// ---------------------------------------------------------------- the field

enum class FieldSource { Gear, DD4hepWhenGearHasNoField, DD4hepWhenNoGeometryManager };

class FitterField : public FitterMock, public ::testing::WithParamInterface<FieldSource> {};

// The geometry manager's field takes precedence; the DD4hep field is used when the manager has no
// field or when there is no manager. The value found must reach both initialise and the seed
// helix.
TEST_P(FitterField, LookupAndLog) {
  const FieldSource source = GetParam();
  // Set in all three cases to 2.5 T, different from the 4 T of the geometry manager, so the value
  // received tells which source was read.
  DD4hep::Geometry::LCDD::getInstance().setUniformField(0., 0., 2.5 * DD4hep::tesla);
  if (source == FieldSource::DD4hepWhenGearHasNoField) gearMgr.removeBField();
  if (source == FieldSource::DD4hepWhenNoGeometryManager) marlin::Global::GEAR = nullptr;
  // Initialise is matched against this double exactly. The expected value therefore goes through
  // the unit division and the narrowing to float as well, so that rounding there cannot look like
  // a wrong field.
  const double expected = source == FieldSource::Gear ? 4.0 : double(float(2.5 * DD4hep::tesla / DD4hep::tesla));

  h = asHits({hits.onTrack(250), hits.onTrack(-400), hits.onTrack(600)});
  IMPL::TrackStateImpl seed;
  EXPECT_CALL(*track, addHit(_)).Times(3).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*track, initialise(_, expected, _)).WillOnce(Invoke([&](const EVENT::TrackState& ts, double, bool) {
    seed = IMPL::TrackStateImpl(ts);
    return kSuccess;
  }));
  EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
  EXPECT_CALL(*track, Die());
  std::ostringstream log;
  {
    streamlog::ScopedStream stream(log);
    streamlog::ScopedLevel level(streamlog::Level::DEBUG1);
    Fitter fitter(h, &system);
  }
  // The seed helix sees the same field.
  expectSameState(seed, expectedSeed(h[0], h[1], h[2], expected));
  // The log line belongs to the geometry manager's branch: it must appear with the value 4 there
  // and be absent when DD4hep supplies the field.
  if (source == FieldSource::Gear)
    EXPECT_NE(log.str().find("---- Fitter - init_BField - _bField = 4\n"), std::string::npos) << log.str();
  else
    EXPECT_EQ(log.str().find("init_BField"), std::string::npos) << log.str();
}

INSTANTIATE_TEST_SUITE_P(Sources, FitterField,
                         ::testing::Values(FieldSource::Gear, FieldSource::DD4hepWhenGearHasNoField,
                                           FieldSource::DD4hepWhenNoGeometryManager));

// ---------------------------------------------------------------- track states

TEST_F(FitterMock, StateAtIPIsMadeOnceAndCached) {
  auto fitter = goodFitter();
  // The state at the interaction point is a propagation to the origin and needs no hit. WillOnce
  // allows a single call, which covers the state, chi-squared, degrees of freedom and probability
  // asked for below.
  EXPECT_CALL(*track, propagate(gear::Vector3D(0., 0., 0.), _, _, _))
      .WillOnce(Invoke([&](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
        return fillState(3.3, 3)(ts, c, n);
      }));
  const EVENT::TrackState* first = fitter->getTrackState(TrackState::AtIP);
  // The mock is strict and the propagation expected once: the second round calls nothing.
  EXPECT_EQ(fitter->getTrackState(TrackState::AtIP), first);
  EXPECT_EQ(first->getLocation(), TrackState::AtIP);
  EXPECT_EQ(first->getD0(), 0.25f);
  EXPECT_EQ(fitter->getChi2(TrackState::AtIP), 3.3);
  EXPECT_EQ(fitter->getNdf(TrackState::AtIP), 3);
  // The upper tail of the chi-squared distribution, the chance of a value at least this large. For
  // 3.3 with 3 degrees of freedom it is about 0.35.
  EXPECT_EQ(fitter->getChi2Prob(TrackState::AtIP), ROOT::Math::chisquared_cdf_c(3.3, 3., 0.));
}

// The two propagations give different values, 0.5 with chi-squared 3.3 and then 0.75 with 4.4, so
// each check shows which one it is reading.
TEST_F(FitterMock, ReleasedStateGoesToTheCallerAndIsMadeAnewWhenAskedAgain) {
  auto fitter = goodFitter();
  EXPECT_CALL(*track, propagate(gear::Vector3D(0., 0., 0.), _, _, _))
      .WillOnce(Invoke([&](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
        return fillState(3.3, 3, 0.5f)(ts, c, n);
      }))
      .WillOnce(Invoke([&](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
        return fillState(4.4, 4, 0.75f)(ts, c, n);
      }));
  // Ownership passes to the caller. No state was asked for before, so the release also has to
  // create it.
  const std::unique_ptr<IMPL::TrackStateImpl> released = fitter->releaseTrackState(TrackState::AtIP);
  ASSERT_NE(released, nullptr);
  EXPECT_EQ(released->getLocation(), TrackState::AtIP);
  EXPECT_EQ(released->getD0(), 0.5f);
  // What came with the state stays known without a new propagation.
  EXPECT_EQ(fitter->getChi2(TrackState::AtIP), 3.3);
  // Chi-squared and degrees of freedom outlive the state they came with. Were they dropped on
  // release, these getters would use up the second propagation here and chi-squared would already
  // read 4.4.
  EXPECT_EQ(fitter->getNdf(TrackState::AtIP), 3);
  // The fitter keeps nothing of the released state: asked again, it makes a new one.
  const EVENT::TrackState* again = fitter->getTrackState(TrackState::AtIP);
  // The released state is still alive at this point, so a distinct address really means a distinct
  // object.
  EXPECT_NE(again, released.get());
  EXPECT_EQ(again->getD0(), 0.75f);
  // The new propagation replaces the remembered chi-squared as well, which keeps it in step with
  // the new state.
  EXPECT_EQ(fitter->getChi2(TrackState::AtIP), 4.4);
}

// Zero is the lower edge of the distribution: the whole of it lies above, so the probability is
// exactly 1 and a perfect fit is not taken for a failed one.
TEST_F(FitterMock, ZeroChi2GivesProbabilityOne) {
  auto fitter = goodFitter();
  EXPECT_CALL(*track, propagate(_, _, _, _))
      .WillOnce(Invoke([](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
        return fillState(0., 5)(ts, c, n);
      }));
  EXPECT_EQ(fitter->getChi2Prob(TrackState::AtIP), 1.0);
}

// The fit runs backward, so the fitting system lists the outermost hit first. The first-hit state
// must be asked for at h[0], the back of the list, and the last-hit state at h[3], the front.
TEST_F(FitterMock, FirstHitIsTheLastEntryOfTheHitsInFitAndLastHitTheFirst) {
  auto fitter = goodFitter();
  // Hits in fit: h[3] (the track's last hit) ... h[0] (its first).
  {
    InSequence seq;
    // The list is fetched again for each new location: once for the first hit and, further down,
    // once for the last.
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
    EXPECT_CALL(*track, getTrackState(h[0], _, _, _))
        .WillOnce(Invoke([](EVENT::TrackerHit*, IMPL::TrackStateImpl& ts, double& c, int& n) {
          return fillState(1., 3, 1.f)(ts, c, n);
        }));
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
    EXPECT_CALL(*track, getTrackState(h[3], _, _, _))
        .WillOnce(Invoke([](EVENT::TrackerHit*, IMPL::TrackStateImpl& ts, double& c, int& n) {
          return fillState(2., 3, 2.f)(ts, c, n);
        }));
  }
  const EVENT::TrackState* first = fitter->getTrackState(TrackState::AtFirstHit);
  const EVENT::TrackState* last = fitter->getTrackState(TrackState::AtLastHit);
  EXPECT_EQ(first->getLocation(), TrackState::AtFirstHit);
  EXPECT_EQ(first->getD0(), 1.f);
  EXPECT_EQ(last->getLocation(), TrackState::AtLastHit);
  EXPECT_EQ(last->getD0(), 2.f);
  // Served from the cache: both expected state calls are used up, so a further one would fail the
  // strict mock.
  EXPECT_EQ(fitter->getTrackState(TrackState::AtFirstHit), first);
  EXPECT_EQ(fitter->getChi2(TrackState::AtLastHit), 2.);
}

class FitterUnknownLocation : public FitterMock, public ::testing::WithParamInterface<int> {};

// Asks through getChi2Prob and not getTrackState, which shows that the getters for the fit quality
// go through the same creation of a state and report an unsupported location in the same words.
TEST_P(FitterUnknownLocation, NotYetImplemented) {
  auto fitter = goodFitter();
  std::ostringstream expected;
  expected << "FitterException: Creation of a trackState for the given location " << GetParam()
           << " is not yet implemented for the class Fitter. \nImplemented are: AtIP, AtFirstHit, AtLastHit, "
              "AtCalorimeter.\nIf another location is desired, it must be implemented in the method "
              "Fitter::getTrackStatePlus.\n";
  try {
    fitter->getChi2Prob(GetParam());
    ADD_FAILURE() << "no exception";
  } catch (const FitterException& e) {
    EXPECT_EQ(std::string(e.what()), expected.str());
  }
}

// 0 and 5 lie just outside the supported locations, which run from 1 (AtIP) to 4 (AtCalorimeter);
// -1 and 17 lie well outside, on either side.
INSTANTIATE_TEST_SUITE_P(Locations, FitterUnknownLocation, ::testing::Values(0, 5, -1, 17));

// Pairs a location with the words that name it in the error message.
struct PropagationFailureCase {
  int location;
  const char* place;
};

class FitterPropagationFailure : public FitterMock, public ::testing::WithParamInterface<PropagationFailureCase> {};

TEST_P(FitterPropagationFailure, MessageAndNothingCached) {
  const PropagationFailureCase c = GetParam();
  auto fitter = goodFitter();
  const int code = MarlinTrk::IMarlinTrack::error;
  // Two requests, two attempts: a failure is not cached.
  if (c.location == TrackState::AtIP) {
    EXPECT_CALL(*track, propagate(_, _, _, _)).Times(2).WillRepeatedly(Return(code));
  } else {
    // Hit locations look up their hit before each attempt, so the list is fetched twice too; the
    // interaction point needs no such lookup.
    EXPECT_CALL(*track, getHitsInFit(_))
        .Times(2)
        .WillRepeatedly(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
    EXPECT_CALL(*track, getTrackState(_, _, _, _)).Times(2).WillRepeatedly(Return(code));
  }
  std::ostringstream expected;
  expected << "FitterException: Fitter::getTrackStatePlus(): Couldn't create TrackState at " << c.place
           << ", return code from propagation = " << code << "\n";
  // Both rounds must give the same exception. A half-made state left in the cache would let the
  // second request return normally, and the expected second call would stay unmet.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      fitter->getTrackState(c.location);
      ADD_FAILURE() << "no exception";
    } catch (const FitterException& e) {
      EXPECT_EQ(std::string(e.what()), expected.str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, FitterPropagationFailure,
                         ::testing::Values(PropagationFailureCase{TrackState::AtIP, "IP"},
                                           PropagationFailureCase{TrackState::AtFirstHit, "first hit"},
                                           PropagationFailureCase{TrackState::AtLastHit, "last hit"}));

// An exception thrown by the propagation is passed on as it is, unlike a bad return code, which
// becomes a FitterException. That the state under construction is freed shows under a leak
// checker, not in the expectation here.
TEST_F(FitterMock, PropagationThatThrowsPassesUnchangedAndLeaksNothing) {
  auto fitter = goodFitter();
  EXPECT_CALL(*track, propagate(_, _, _, _)).WillOnce(Throw(MarlinTrk::Exception("lost in the field")));
  EXPECT_THROW(fitter->getTrackState(TrackState::AtIP), MarlinTrk::Exception);
}

// ---------------------------------------------------------------- the calorimeter face

enum class CurrentSystem { None, Other, KalTest };

// One row sets the current fitting system, the answers of both propagations and the last-hit
// state. When the barrel attempt settles the matter, the side and endcap code are not used.
struct CaloCase {
  const char* name;
  CurrentSystem current;
  int barrelCode;      // code of the barrel propagation
  float tanLambda;     // of the last-hit state, for the endcap attempt
  int expectedSide;    // side of the endcap attempt
  int endcapCode;      // code of the endcap propagation
  bool lastHitCached;  // the last-hit state was asked for before
};

class FitterCalorimeter : public FitterMock, public ::testing::WithParamInterface<CaloCase> {};

// The barrel face is tried first. If the track does not cross it, and for no other return code,
// the endcap is tried on the side given by the sign of tanLambda at the last hit. The detector
// code for that endcap depends on which kind of fitting system is current.
TEST_P(FitterCalorimeter, BarrelFaceThenEndcapFace) {
  const CaloCase& c = GetParam();
  std::unique_ptr<MarlinTrk::MarlinKalTest> kalTest;
  MockMarlinTrkSystem otherSystem;
  if (c.current == CurrentSystem::KalTest) {
    // A real MarlinKalTest is made current because the choice of endcap code depends on the kind
    // of system; the calls on the track still go to the mock.
    kalTest = std::make_unique<MarlinTrk::MarlinKalTest>(gearMgr);
    MarlinTrk::Factory::setCurrentMarlinTrkSystem(kalTest.get());
  } else if (c.current == CurrentSystem::Other) {
    MarlinTrk::Factory::setCurrentMarlinTrkSystem(&otherSystem);
  }
  auto fitter = goodFitter();
  // Left open in number, since the barrel attempt, the last-hit state and the endcap attempt may
  // each need the list of hits.
  EXPECT_CALL(*track, getHitsInFit(_)).WillRepeatedly(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
  auto lastHitState = [&](EVENT::TrackerHit*, IMPL::TrackStateImpl& ts, double& chi2, int& ndf) {
    ts.setTanLambda(c.tanLambda);
    chi2 = 1.;
    ndf = 3;
    return kSuccess;
  };
  // Uses up the one allowed creation of the last-hit state in advance. The endcap attempt must
  // then take tanLambda from the cache.
  if (c.lastHitCached) {
    EXPECT_CALL(*track, getTrackState(h[3], _, _, _)).WillOnce(Invoke(lastHitState));
    fitter->getTrackState(TrackState::AtLastHit);
  }
  const bool secondAttempt = c.barrelCode == kNoIntersection;
  const int endcapSubdet = c.current == CurrentSystem::KalTest ? UTIL::ZUNDetID::ECAL : UTIL::ZUNDetID::ECAL_ENDCAP;
  {
    InSequence seq;
    // The detector element argument must arrive as 0 for the barrel attempt.
    EXPECT_CALL(*track, propagateToLayer(faceID(UTIL::ZUNDetID::ECAL, UTIL::ZUNDetID::barrel), h[3], _, _, _, Eq(0),
                                         MarlinTrk::IMarlinTrack::modeForward))
        .WillOnce(Invoke([&](int, EVENT::TrackerHit*, IMPL::TrackStateImpl& ts, double& chi2, int& ndf, int& det, int) {
          // The mock fills its outputs even when it goes on to report no intersection. These
          // values (d0 1, chi-squared 5) must not survive a successful endcap attempt, which
          // writes 2 and 6. The endcap expectation accepts any detector element, so 77 may be left
          // over there.
          det = 77;
          ts.setD0(1.f);
          chi2 = 5.;
          ndf = 3;
          return c.barrelCode;
        }));
    if (secondAttempt) {
      // Placed between the two propagations in the sequence: the last-hit state is made just when
      // the endcap side has to be decided, not ahead of the barrel attempt.
      if (!c.lastHitCached) EXPECT_CALL(*track, getTrackState(h[3], _, _, _)).WillOnce(Invoke(lastHitState));
      EXPECT_CALL(*track, propagateToLayer(faceID(endcapSubdet, c.expectedSide), h[3], _, _, _, _,
                                           MarlinTrk::IMarlinTrack::modeForward))
          .WillOnce(Invoke([&](int, EVENT::TrackerHit*, IMPL::TrackStateImpl& ts, double& chi2, int& ndf, int&, int) {
            ts.setD0(2.f);
            chi2 = 6.;
            ndf = 3;
            return c.endcapCode;
          }));
    }
  }
  // The code of the last attempt made decides the outcome and is the one quoted in the error
  // message.
  const int finalCode = secondAttempt ? c.endcapCode : c.barrelCode;
  if (finalCode == kSuccess) {
    const EVENT::TrackState* state = fitter->getTrackState(TrackState::AtCalorimeter);
    EXPECT_EQ(state->getLocation(), TrackState::AtCalorimeter);
    // Tells the faces apart: the barrel mock wrote 1 and the endcap mock 2.
    EXPECT_EQ(state->getD0(), secondAttempt ? 2.f : 1.f);
    EXPECT_EQ(fitter->getChi2(TrackState::AtCalorimeter), secondAttempt ? 6. : 5.);
  } else {
    std::ostringstream expected;
    expected << "FitterException: Fitter::getTrackStatePlus(): Couldn't create TrackState at Calorimeter, return "
                "code from propagation = "
             << finalCode << "\n";
    try {
      fitter->getTrackState(TrackState::AtCalorimeter);
      ADD_FAILURE() << "no exception";
    } catch (const FitterException& e) {
      EXPECT_EQ(std::string(e.what()), expected.str());
    }
  }
  // The last-hit state made for the endcap attempt stays cached, also when
  // the calorimeter state failed: asking for it again calls nothing (every
  // expected state at a hit is used up by now).
  if (secondAttempt || c.lastHitCached) {
    EXPECT_EQ(fitter->getTrackState(TrackState::AtLastHit)->getTanLambda(), c.tanLambda);
  }
}

constexpr int kError = MarlinTrk::IMarlinTrack::error;
constexpr int kFwd = UTIL::ZUNDetID::fwd;
constexpr int kBwd = UTIL::ZUNDetID::bwd;

// A tanLambda of exactly 0 goes backward, so just positive values count as forward. With the
// KalTest system the endcap is addressed by the ECAL code, otherwise by ECAL_ENDCAP. In the last
// case the barrel returns an error and not a missed intersection: the endcap would succeed but
// must not be tried, and the error is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitterCalorimeter,
    ::testing::Values(
        CaloCase{"BarrelHit", CurrentSystem::None, kSuccess, 0.f, 0, 0, false},
        CaloCase{"EndcapForwardNoSystem", CurrentSystem::None, kNoIntersection, 1.5f, kFwd, kSuccess, false},
        CaloCase{"EndcapBackwardOtherSystem", CurrentSystem::Other, kNoIntersection, -1.5f, kBwd, kSuccess, false},
        CaloCase{"EndcapKalTestUsesEcalCode", CurrentSystem::KalTest, kNoIntersection, 2.f, kFwd, kSuccess, false},
        CaloCase{"FlatTrackGoesBackward", CurrentSystem::None, kNoIntersection, 0.f, kBwd, kSuccess, false},
        CaloCase{"LastHitFromCache", CurrentSystem::KalTest, kNoIntersection, -0.5f, kBwd, kSuccess, true},
        CaloCase{"EndcapMissedToo", CurrentSystem::None, kNoIntersection, 1.f, kFwd, kNoIntersection, false},
        CaloCase{"BarrelErrorNoSecondAttempt", CurrentSystem::KalTest, kError, 1.f, kFwd, kSuccess, false}),
    [](const ::testing::TestParamInfo<CaloCase>& testInfo) { return std::string(testInfo.param.name); });

// The side of the endcap cannot be chosen without the last-hit state, so its failure ends the
// request. The message names the last hit, not the calorimeter, and no second propagation to a
// layer is made.
TEST_F(FitterMock, CalorimeterReportsTheLastHitFailureWhenThatStateCannotBeMade) {
  auto fitter = goodFitter();
  EXPECT_CALL(*track, getHitsInFit(_)).WillRepeatedly(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
  EXPECT_CALL(*track, propagateToLayer(_, _, _, _, _, _, _)).WillOnce(Return(kNoIntersection));
  EXPECT_CALL(*track, getTrackState(h[3], _, _, _)).WillOnce(Return(kError));
  try {
    fitter->getTrackState(TrackState::AtCalorimeter);
    ADD_FAILURE() << "no exception";
  } catch (const FitterException& e) {
    EXPECT_EQ(std::string(e.what()),
              "FitterException: Fitter::getTrackStatePlus(): Couldn't create TrackState at last hit, return code "
              "from propagation = 1\n");
  }
}

TEST_F(FitterMock, DestructorReleasesEveryStateAndTheTrack) {
  // Run under the leak checker: four states and the track go.
  auto fitter = goodFitter();
  EXPECT_CALL(*track, getHitsInFit(_)).WillRepeatedly(DoAll(SetArgReferee<0>(reversed(h)), Return(kSuccess)));
  // The mocks return success without writing to the state, so the location checked in the loop
  // below has to be set by the wrapper itself.
  EXPECT_CALL(*track, propagate(_, _, _, _)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, getTrackState(_, _, _, _)).Times(2).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*track, propagateToLayer(_, _, _, _, _, _, _)).WillOnce(Return(kSuccess));
  for (int location : {TrackState::AtIP, TrackState::AtFirstHit, TrackState::AtLastHit, TrackState::AtCalorimeter})
    EXPECT_EQ(fitter->getTrackState(location)->getLocation(), location);
  // Destroys the Fitter while its four cached states are still held, so its destructor is what has
  // to free them.
  fitter.reset();
}

// ---------------------------------------------------------------- ordering functions

TEST(HitOrdering, TrackerHitsByAbsZAndBySquaredRadius) {
  // The comparison functions must be strict to be usable for sorting: equal keys compare false
  // both ways, and so does a hit with itself. Opposite signs of the same z count as equal, which
  // leaves the order of such a pair to the sort.
  HitStore hits;
  auto* minus1000 = hits.make(0, 0, -1000);
  auto* plus1000 = hits.make(0, 0, 1000);
  auto* minus500 = hits.make(0, 0, -500);
  // Comparisons with a NaN are false in C++, so such a hit is reported as smaller in neither
  // direction.
  auto* nan = hits.make(0, 0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(compare_TrackerHit_z(minus1000, plus1000));
  EXPECT_FALSE(compare_TrackerHit_z(plus1000, minus1000));
  EXPECT_TRUE(compare_TrackerHit_z(minus500, minus1000));
  EXPECT_TRUE(compare_TrackerHit_z(minus500, plus1000));
  EXPECT_FALSE(compare_TrackerHit_z(minus500, minus500));
  EXPECT_FALSE(compare_TrackerHit_z(nan, minus500));
  EXPECT_FALSE(compare_TrackerHit_z(minus500, nan));

  // The squared radii are 9 + 16 = 25 and 36, so r5 comes first. Its z of 900 against -1 would put
  // it second by absolute z, which shows that z plays no part here.
  auto* r5 = hits.make(3, 4, 900);
  auto* r6 = hits.make(0, 6, -1);
  EXPECT_TRUE(compare_TrackerHit_R(r5, r6));
  EXPECT_FALSE(compare_TrackerHit_R(r6, r5));
  EXPECT_FALSE(compare_TrackerHit_R(r5, r5));
}

}  // namespace
