// The track candidates FTDTrack and VXDTrack: their hit orders, copies and
// quality, and what they keep of a fit, against a fitting system that records
// every call.

#include <functional>

#include "fitting_mocks.h"

namespace {

using namespace fittingmocks;

// ---------------------------------------------------------------- track candidates

/// An FTD hit with nothing but a position and its tracker hit.
class BareFTDHit : public OrvexMarlin::IFTDHit {
public:
  // Fills the inherited fields directly and narrows the position to float. The sector system stays
  // null, so these hits suit only code that does not ask for it.
  explicit BareFTDHit(EVENT::TrackerHit* hit) {
    _trackerHit = hit;
    _x = float(hit->getPosition()[0]);
    _y = float(hit->getPosition()[1]);
    _z = float(hit->getPosition()[2]);
    _sector = 0;
    _isVirtual = false;
    _sectorSystemFTD = nullptr;
  }
};

/// A mini-vector hit with nothing but its mini-vector and position.
class BareMiniVectorHit : public OrvexMarlin::IMiniVector {
public:
  // The position comes from HitVec[1], the second hit given to the mini-vector. The tests here
  // pass the outer hit first, so this is the inner one.
  explicit BareMiniVectorHit(OrvexMarlin::MiniVector* mv) {
    _miniVector = mv;
    const double* inner = mv->HitVec[1]->getPosition();
    _x = float(inner[0]);
    _y = float(inner[1]);
    _z = float(inner[2]);
    _sector = 0;
    _isVirtual = false;
    _sectorSystemVXD = nullptr;
  }
};

/// Lets a test set the probability directly.
class ProbeFTDTrack : public OrvexMarlin::FTDTrack {
public:
  using FTDTrack::FTDTrack;
  // Writes the stored probability without a fit, which lets a test reach values outside 0 to 1.
  void setChi2Prob(double p) { _chi2Prob = p; }
};

class ProbeVXDTrack : public OrvexMarlin::VXDTrack {
public:
  using VXDTrack::VXDTrack;
  void setChi2Prob(double p) { _chi2Prob = p; }
};

TEST(TrackCandidates, QualityIsTheProbabilityClampedToTheUnitInterval) {
  ProbeFTDTrack ftd(nullptr);
  ProbeVXDTrack vxd(nullptr);
  EXPECT_EQ(ftd.getQI(), 0.);
  EXPECT_EQ(vxd.getQI(), 0.);
  // Below 0 the quality is 0 and above 1 it is 1: -0.5 gives 0, 1.5 gives 1 and 0.3 passes
  // unchanged. getChi2Prob must still return the raw value, so the clamp belongs to getQI alone
  // and the stored number is not altered.
  const std::pair<double, double> cases[] = {{-0.5, 0.}, {0., 0.}, {0.3, 0.3}, {1., 1.}, {1.5, 1.}};
  for (const auto& [prob, qi] : cases) {
    ftd.setChi2Prob(prob);
    vxd.setChi2Prob(prob);
    EXPECT_EQ(ftd.getQI(), qi) << prob;
    EXPECT_EQ(vxd.getQI(), qi) << prob;
    EXPECT_EQ(ftd.getChi2Prob(), prob);
    EXPECT_EQ(vxd.getChi2Prob(), prob);
  }
}

TEST(TrackCandidates, FTDHitsByAbsZEventDataTrackInInsertionOrder) {
  HitStore hits;
  BareFTDHit p300(hits.make(1, 1, 300));
  BareFTDHit m200(hits.make(1, 1, -200));
  BareFTDHit p250(hits.make(1, 1, 250));
  OrvexMarlin::FTDTrack candidate(nullptr);
  EXPECT_TRUE(candidate.getHits().empty());
  EXPECT_EQ(candidate.getChi2Prob(), 0.);
  // The hits go in as 300, -200, null, 250. getHits must return them by |z| as 200, 250, 300,
  // while the event data track keeps the order of insertion. The null is dropped from both lists.
  candidate.addHit(&p300);
  candidate.addHit(&m200);
  candidate.addHit(nullptr);
  candidate.addHit(&p250);
  EXPECT_EQ(candidate.getHits(), (std::vector<Orvex::IHit*>{&m200, &p250, &p300}));
  EXPECT_EQ(candidate.getLcioTrack()->getTrackerHits(),
            (EVENT::TrackerHitVec{p300.getTrackerHit(), m200.getTrackerHit(), p250.getTrackerHit()}));

  // The constructor that takes a list must follow the same rules as repeated addHit calls,
  // including the skipped null.
  OrvexMarlin::FTDTrack fromList({&p250, nullptr, &m200}, nullptr);
  EXPECT_EQ(fromList.getHits(), (std::vector<Orvex::IHit*>{&m200, &p250}));
  EXPECT_EQ(fromList.getLcioTrack()->getTrackerHits(),
            (EVENT::TrackerHitVec{p250.getTrackerHit(), m200.getTrackerHit()}));

  EXPECT_TRUE(compare_IHit_z(&m200, &p250));
  EXPECT_FALSE(compare_IHit_z(&p250, &m200));
  EXPECT_FALSE(compare_IHit_z(&p250, &p250));
}

TEST(TrackCandidates, VXDMiniVectorsInInsertionOrderTwoHitsEach) {
  HitStore hits;
  auto* a1 = hits.make(30, 0, 1);
  auto* a2 = hits.make(28, 0, 1);
  auto* b1 = hits.make(16, 1, 0);
  auto* b2 = hits.make(15, 1, 0);
  // The larger x is passed first, so each mini-vector runs from its outer to its inner hit, and
  // that is the order in which its two hits reach the event data track.
  OrvexMarlin::MiniVector mvA(a1, a2);
  OrvexMarlin::MiniVector mvB(b1, b2);
  BareMiniVectorHit A(&mvA);
  BareMiniVectorHit B(&mvB);
  OrvexMarlin::VXDTrack candidate(nullptr);
  EXPECT_TRUE(candidate.getHits().empty());
  EXPECT_TRUE(candidate.getMVs().empty());
  candidate.addHit(&A);
  candidate.addHit(nullptr);
  candidate.addHit(&B);
  // Unlike FTDTrack, nothing is sorted here: A lies further out than B and still comes first,
  // because it was added first.
  EXPECT_EQ(candidate.getMVs(), (std::vector<OrvexMarlin::IMiniVector*>{&A, &B}));
  EXPECT_EQ(candidate.getHits(), (std::vector<Orvex::IHit*>{&A, &B}));
  EXPECT_EQ(candidate.getLcioTrack()->getTrackerHits(), asHits({a1, a2, b1, b2}));
  // The temporary candidate lives until the comparison is finished, so the hit list read through
  // its event data track is still valid there.
  EXPECT_EQ(OrvexMarlin::VXDTrack({&B, &A}, nullptr).getLcioTrack()->getTrackerHits(), asHits({b1, b2, a1, a2}));
}

TEST(TrackCandidates, RadiusOrderingIgnoresZ) {
  HitStore hits;
  // a and b both have a squared radius of 25 (9 + 16 and 0 + 25), c has 36. Their z values of 100,
  // -300 and 0 would order them differently.
  auto* aHit = hits.make(3, 4, 100);
  auto* bHit = hits.make(0, 5, -300);
  auto* cHit = hits.make(0, 6, 0);
  BareFTDHit a(aHit), b(bHit), c(cHit);
  EXPECT_FALSE(compare_IHit_R_3Dhits(&a, &b));
  EXPECT_FALSE(compare_IHit_R_3Dhits(&b, &a));
  EXPECT_TRUE(compare_IHit_R_3Dhits(&a, &c));
  EXPECT_FALSE(compare_IHit_R_3Dhits(&c, &a));
}

TEST(TrackCandidates, CopiesOwnTheirEventDataTrackAndShareTheHits) {
  HitStore hits;
  BareFTDHit x(hits.make(1, 0, 300)), y(hits.make(1, 0, 500));
  // The list is given as y, x, so the two orders differ: getHits returns x, y by |z| and the event
  // data track keeps y, x. A copy has to reproduce both.
  auto source = std::make_unique<ProbeFTDTrack>(std::vector<OrvexMarlin::IFTDHit*>{&y, &x}, nullptr);
  source->setChi2Prob(0.4);
  // getChi2 is expected to return what is set on the event data track. 2.5 is exact in float, so
  // it can be compared without a tolerance.
  source->getLcioTrack()->setChi2(2.5f);
  OrvexMarlin::FTDTrack copy(*source);
  OrvexMarlin::FTDTrack assigned(nullptr);
  assigned = *source;
  // Self-assignment must leave the candidate whole. An operator that released its own event data
  // track before copying would read freed memory here.
  assigned = assigned;
  EXPECT_NE(copy.getLcioTrack(), source->getLcioTrack());
  EXPECT_NE(assigned.getLcioTrack(), source->getLcioTrack());
  // The source is destroyed before the checks, so a copy that still pointed into its event data
  // track would show up. The hits belong to the test and remain valid.
  source.reset();
  for (const OrvexMarlin::FTDTrack* t : {&copy, &assigned}) {
    EXPECT_EQ(t->getHits(), (std::vector<Orvex::IHit*>{&x, &y}));
    // The cast is needed because getLcioTrack is called through a pointer to const. Both
    // candidates are declared non-const, so it is well defined.
    EXPECT_EQ(const_cast<OrvexMarlin::FTDTrack*>(t)->getLcioTrack()->getTrackerHits(),
              (EVENT::TrackerHitVec{y.getTrackerHit(), x.getTrackerHit()}));
    EXPECT_EQ(t->getChi2(), 2.5);
    EXPECT_EQ(t->getChi2Prob(), 0.4);
  }

  auto* o = hits.make(20, 0, 1);
  auto* i = hits.make(18, 0, 1);
  OrvexMarlin::MiniVector mv(o, i);
  BareMiniVectorHit m(&mv);
  // The same steps for the VXD candidate: copy, assign, self-assign, destroy the source, then read
  // the copies.
  auto vsource = std::make_unique<OrvexMarlin::VXDTrack>(std::vector<OrvexMarlin::IMiniVector*>{&m}, nullptr);
  OrvexMarlin::VXDTrack vcopy(*vsource);
  OrvexMarlin::VXDTrack vassigned(nullptr);
  vassigned = *vsource;
  vassigned = vassigned;
  vsource.reset();
  EXPECT_EQ(vcopy.getMVs(), (std::vector<OrvexMarlin::IMiniVector*>{&m}));
  EXPECT_EQ(vcopy.getLcioTrack()->getTrackerHits(), asHits({o, i}));
  EXPECT_EQ(vassigned.getLcioTrack()->getTrackerHits(), asHits({o, i}));
}

/// A candidate's fit on the recording fitting system.
class CandidateFit : public FitterMock {};

TEST_F(CandidateFit, FTDFitStoresTheIPResultsAndAFailureChangesNothing) {
  auto* far = hits.onTrack(-900);
  auto* nearHit = hits.onTrack(-250);
  auto* mid = hits.onTrack(-400);
  BareFTDHit hFar(far), hNear(nearHit), hMid(mid);
  // The candidate gets its hits as -900, -250, -400, but the fit must add them by growing |z|:
  // nearHit, mid, far.
  OrvexMarlin::FTDTrack candidate({&hFar, &hNear, &hMid}, &system);
  {
    // Within this block the calls must come in the order written: add the hits, initialise, fit,
    // read back the hits used, propagate to the origin, and release the track with Die.
    InSequence seq;
    for (auto* hit : {nearHit, mid, far}) EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
    // The mock hands back the fitted hits in the reverse of the order in which they were added.
    EXPECT_CALL(*track, getHitsInFit(_))
        .WillOnce(DoAll(SetArgReferee<0>(reversed(asHits({nearHit, mid, far}))), Return(kSuccess)));
    EXPECT_CALL(*track, propagate(gear::Vector3D(0., 0., 0.), _, _, _))
        .WillOnce(Invoke([](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
          return fillState(1.7, 1, 0.125f)(ts, c, n);
        }));
    EXPECT_CALL(*track, Die());
  }
  candidate.fit();
  // The event data track holds chi2 as a float, so 1.7 comes back as about 1.70000005. The
  // probability below is expected from the unrounded 1.7, which means it must be computed before
  // the value is narrowed.
  EXPECT_EQ(candidate.getChi2(), double(1.7f));
  EXPECT_EQ(candidate.getNdf(), 1.);
  EXPECT_EQ(candidate.getChi2Prob(), ROOT::Math::chisquared_cdf_c(1.7, 1., 0.));
  EXPECT_EQ(candidate.getQI(), candidate.getChi2Prob());
  ASSERT_EQ(candidate.getLcioTrack()->getTrackStates().size(), 1u);
  const EVENT::TrackState* ip = candidate.getLcioTrack()->getTrackState(TrackState::AtIP);
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->getD0(), 0.125f);  // a copy that outlives the fitter
  // The fit sorts a list of its own: the event data track still has its hits in insertion order.
  EXPECT_EQ(candidate.getLcioTrack()->getTrackerHits(), asHits({far, nearHit, mid}));

  // A second fit whose IP state cannot be made leaves everything as it was.
  auto* second = new StrictMock<MockMarlinTrack>();
  // A second fit asks the system for a new track. The order of calls was checked above, so no
  // sequence is set here.
  EXPECT_CALL(system, createTrack()).WillOnce(Return(second));
  EXPECT_CALL(*second, addHit(_)).Times(3).WillRepeatedly(Return(kSuccess));
  EXPECT_CALL(*second, initialise(_, _, _)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*second, fit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*second, getHitsInFit(_))
      .WillOnce(DoAll(SetArgReferee<0>(reversed(asHits({nearHit, mid, far}))), Return(kSuccess)));
  // Everything succeeds up to the propagation, the last step before results are stored. The
  // failure must surface as a FitterException, and Die is still expected, so the track is released
  // on this path too.
  EXPECT_CALL(*second, propagate(_, _, _, _)).WillOnce(Return(kNoIntersection));
  EXPECT_CALL(*second, Die());
  EXPECT_THROW(candidate.fit(), FitterException);
  EXPECT_EQ(candidate.getChi2(), double(1.7f));
  EXPECT_EQ(candidate.getNdf(), 1.);
  EXPECT_EQ(candidate.getChi2Prob(), ROOT::Math::chisquared_cdf_c(1.7, 1., 0.));
  // Still one state: the failed fit neither removed the old one nor added another.
  EXPECT_EQ(candidate.getLcioTrack()->getTrackStates().size(), 1u);
}

TEST_F(CandidateFit, NeverFittedCandidateKeepsQualityZeroOnFailure) {
  // One hit is too few for a fit, so the only calls expected are the one addHit and the Die that
  // releases the track.
  BareFTDHit only(hits.onTrack(300));
  OrvexMarlin::FTDTrack candidate({&only}, &system);
  EXPECT_CALL(*track, addHit(_)).WillOnce(Return(kSuccess));
  EXPECT_CALL(*track, Die());
  EXPECT_THROW(candidate.fit(), FitterException);
  EXPECT_EQ(candidate.getQI(), 0.);
  EXPECT_TRUE(candidate.getLcioTrack()->getTrackStates().empty());
}

TEST_F(CandidateFit, NeverFittedVXDCandidateKeepsQualityZeroOnFailure) {
  auto* outer = vxdHit(hits, 18, 2);
  auto* inner = vxdHit(hits, 16, 2);
  OrvexMarlin::MiniVector mv(outer, inner);
  // One mini-vector brings two tracker hits, and two hits count as 4 degrees of freedom, short of
  // the 6 that the message asks for. They are added inner hit first, although the mini-vector
  // holds the outer one first.
  BareMiniVectorHit hit(&mv);
  OrvexMarlin::VXDTrack candidate({&hit}, &system);
  {
    InSequence seq;
    EXPECT_CALL(*track, addHit(inner)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, addHit(outer)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, Die());
  }
  try {
    candidate.fit();
    ADD_FAILURE() << "no exception";
  } catch (const FitterException& e) {
    // The whole text is compared, including its spacing and the closing newline, so a change to
    // the message must be made here as well.
    EXPECT_EQ(std::string(e.what()),
              "FitterException: Fitter::fit(): Cannot fit less with less than 6 degrees of freedom. "
              "Number of hits =  2 ndof = 4\n");
  }
  EXPECT_EQ(candidate.getQI(), 0.);
  EXPECT_EQ(candidate.getChi2(), 0.);
  EXPECT_TRUE(candidate.getLcioTrack()->getTrackStates().empty());
}

// What no fit can be made of is refused before the fitting system is asked
// (a strict mock system: any call fails the test): a candidate made with no
// fitting system, and a tracker hit whose position is not finite.
TEST(CandidateFitInput, NullSystemAndNonFiniteHitsThrowNamingThem) {
  HitStore hits;
  auto* a = hits.onTrack(300);
  auto* b = hits.onTrack(500);
  // Only y is NaN, so the hit still has a usable z of 700 and takes its place as the last one by
  // |z|.
  auto* bad = hits.make(10., std::nan(""), 700.);
  BareFTDHit ha(a), hb(b), hbad(bad);
  StrictMock<MockMarlinTrkSystem> system;
  // Both classes share this ending; each case puts its own class name in front.
  const std::string noSystem = "::fit(): no fitting system (the candidate was made with a null one)";
  struct Case {
    const char* name;
    std::function<void()> fit;
    std::string text;
  };
  // The outer mini-vector takes its own position from b, which is finite, so the bad coordinate is
  // found only by looking at the tracker hits themselves. Counted from zero in insertion order
  // they are b, a, bad, b, which makes the bad one number 2.
  OrvexMarlin::MiniVector inner(b, a), outer(bad, b);
  BareMiniVectorHit mvInner(&inner), mvOuter(&outer);
  // The candidates without a system have only two tracker hits, too few for a fit, yet the message
  // must name the missing system: that check comes first.
  const Case cases[] = {
      {"FTD, no system",
       [&] {
         OrvexMarlin::FTDTrack({&ha, &hb}, nullptr).fit();
       },
       "FTDTrack" + noSystem},
      {"VXD, no system", [&] { OrvexMarlin::VXDTrack({&mvInner}, nullptr).fit(); }, "VXDTrack" + noSystem},
      {"FTD, NaN hit",
       [&] {
         OrvexMarlin::FTDTrack({&ha, &hb, &hbad}, &system).fit();
       },
       "FTDTrack::fit(): tracker hit 2 at (10, nan, 700) has a position that is not finite"},
      {"VXD, NaN hit",
       [&] {
         OrvexMarlin::VXDTrack({&mvInner, &mvOuter}, &system).fit();
       },
       "VXDTrack::fit(): tracker hit 2 at (10, nan, 700) has a position that is not finite"},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to any failure reported from the loop body.
    SCOPED_TRACE(c.name);
    try {
      c.fit();
      ADD_FAILURE() << "no exception";
    } catch (const FitterException& e) {
      EXPECT_EQ(std::string(e.what()), "FitterException: " + c.text);
    }
  }
}

TEST_F(CandidateFit, VXDFitUsesTheVertexDetectorOrder) {
  auto* a1 = vxdHit(hits, 39, 5);
  auto* a2 = vxdHit(hits, 37, 5);
  auto* b1 = vxdHit(hits, 18, 2);
  auto* b2 = vxdHit(hits, 16, 2);
  auto* c1 = vxdHit(hits, 60, 8);
  auto* c2 = vxdHit(hits, 58, 8);
  OrvexMarlin::MiniVector mvA(a1, a2), mvB(b1, b2), mvC(c1, c2);
  BareMiniVectorHit A(&mvA), B(&mvB), C(&mvC);
  OrvexMarlin::VXDTrack candidate({&A, &B, &C}, &system);
  // The mini-vectors are added as A, B, C but the fit must go outwards hit by hit, through 16, 18,
  // 37, 39, 58, 60. This swaps A with B and also turns round the two hits within each mini-vector.
  const auto byRadius = asHits({b2, b1, a2, a1, c2, c1});
  {
    InSequence seq;
    // Each pass adds one more expectation to the sequence, so the six addHit calls must follow
    // byRadius exactly.
    for (auto* hit : byRadius) EXPECT_CALL(*track, addHit(hit)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, initialise(_, _, _)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, fit(_)).WillOnce(Return(kSuccess));
    EXPECT_CALL(*track, getHitsInFit(_)).WillOnce(DoAll(SetArgReferee<0>(reversed(byRadius)), Return(kSuccess)));
    EXPECT_CALL(*track, propagate(_, _, _, _))
        .WillOnce(Invoke([](const gear::Vector3D&, IMPL::TrackStateImpl& ts, double& c, int& n) {
          return fillState(9.0, 7)(ts, c, n);
        }));
    EXPECT_CALL(*track, Die());
  }
  candidate.fit();
  // 9 is exact in float, so no rounded value is needed here, unlike the 1.7 of the FTD fit.
  EXPECT_EQ(candidate.getChi2(), 9.);
  EXPECT_EQ(candidate.getNdf(), 7.);
  EXPECT_EQ(candidate.getChi2Prob(), ROOT::Math::chisquared_cdf_c(9., 7., 0.));
  ASSERT_NE(candidate.getLcioTrack()->getTrackState(TrackState::AtIP), nullptr);
  // The hits stay in insertion order, outer before inner in each mini-vector, whatever order the
  // fit used.
  EXPECT_EQ(candidate.getLcioTrack()->getTrackerHits(), asHits({a1, a2, b1, b2, c1, c2}));
}

}  // namespace
