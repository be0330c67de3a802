// Drawing the automaton and track candidates into CED: the exact calls and
// arguments (read back from CED's recording), the colour scale, the random
// colours, and a picture of a small hand-made automaton.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CLHEP/Random/RandFlat.h"
#include "CLHEP/Random/Randomize.h"
#include "Orvex/Automaton.h"
#include "Orvex/ITrack.h"
#include "Orvex/Segment.h"
#include "Tools/OrvexMarlinCEDTools.h"
#include "ced_cli.h"
#include "ced_picture.h"

namespace {

/// A hit made from bare coordinates.
class PointHit : public Orvex::IHit {
public:
  PointHit(float x, float y, float z, bool isVirtual = false) {
    _x = x;
    _y = y;
    _z = z;
    _3DAngle = _phiMV = _thetaMV = 0;
    _sector = 0;
    _isVirtual = isVirtual;
  }
  const Orvex::ISectorSystem* getSectorSystem() const override { return nullptr; }
};

class HitTrack : public Orvex::ITrack {
public:
  explicit HitTrack(std::vector<Orvex::IHit*> hits) : _hits(std::move(hits)) {}
  std::vector<Orvex::IHit*> getHits() const override { return _hits; }
  double getQI() const override { return 0; }
  void fit() override {}
  double getNdf() const override { return 0; }
  double getChi2() const override { return 0; }
  double getChi2Prob() const override { return 0; }

private:
  std::vector<Orvex::IHit*> _hits;
};

/// Owns the hits of a test.
class Hits {
public:
  Orvex::IHit* add(float x, float y, float z, bool isVirtual = false) {
    _hits.push_back(std::make_unique<PointHit>(x, y, z, isVirtual));
    return _hits.back().get();
  }

private:
  std::vector<std::unique_ptr<PointHit>> _hits;
};

void addSegment(Orvex::Automaton& automaton, std::vector<Orvex::IHit*> hits, int innerState) {
  Orvex::Segment* segment = automaton.addSegment(std::make_unique<Orvex::Segment>(std::move(hits)));
  segment->state().front() = innerState;
}

void expectLine(const ced::Line& line, const Orvex::IHit* from, const Orvex::IHit* to, unsigned width, unsigned color) {
  EXPECT_EQ(line.x0, from->getX());
  EXPECT_EQ(line.y0, from->getY());
  EXPECT_EQ(line.z0, from->getZ());
  EXPECT_EQ(line.x1, to->getX());
  EXPECT_EQ(line.y1, to->getY());
  EXPECT_EQ(line.z1, to->getZ());
  EXPECT_EQ(line.type, 2u);
  EXPECT_EQ(line.width, width);
  EXPECT_EQ(line.color, color);
  EXPECT_EQ(line.id, 0u);
}

class CEDTools : public testing::Test {
protected:
  void SetUp() override { ced_new_event(); }
  const ced::Drawing& drawn() const { return ced::recording(); }
  Hits hits;
};

TEST(SegmentStateColor, RunsFromCyanToRed) {
  const int expected[] = {0x00FFFF, 0x609F9F, 0x887777, 0xA65959, 0xC03F3F, 0xD72828, 0xEC1313, 0xFF0000};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(OrvexMarlin::segmentStateColor(s), expected[s]) << "state " << s;
  // beyond the scale the ends hold
  for (int s : {8, 9, 20, 1000, 2147483647}) EXPECT_EQ(OrvexMarlin::segmentStateColor(s), 0xFF0000) << s;
  for (int s : {-1, -7, -2147483647 - 1}) EXPECT_EQ(OrvexMarlin::segmentStateColor(s), 0x00FFFF) << s;
}

TEST_F(CEDTools, OneHitSegmentIsOneRedHit) {
  Orvex::Automaton automaton;
  Orvex::IHit* h = hits.add(1.5f, -2.25f, 300.f);
  addSegment(automaton, {h}, 4);
  OrvexMarlin::drawAutomatonSegments(automaton);
  ASSERT_EQ(drawn().hits().size(), 1u);
  EXPECT_TRUE(drawn().lines().empty());
  const ced::Hit& hit = drawn().hits()[0];
  EXPECT_EQ(hit.x, 1.5f);
  EXPECT_EQ(hit.y, -2.25f);
  EXPECT_EQ(hit.z, 300.f);
  EXPECT_EQ(hit.type, 0u);
  EXPECT_EQ(hit.size, 3u);
  EXPECT_EQ(hit.color, 0xFF0000u);
}

TEST_F(CEDTools, SegmentLinesGoFromEachHitToTheOneBefore) {
  Orvex::Automaton automaton;
  Orvex::IHit* a = hits.add(1, 2, 3);
  Orvex::IHit* b = hits.add(4, 5, 6);
  Orvex::IHit* c = hits.add(7, 8, 9);
  Orvex::IHit* d = hits.add(-1, -2, -3);
  Orvex::IHit* e = hits.add(-4, -5, -6);
  addSegment(automaton, {a, b, c}, 0);
  addSegment(automaton, {d, e}, 7);
  addSegment(automaton, {}, 3);  // no hits: nothing
  OrvexMarlin::drawAutomatonSegments(automaton);
  EXPECT_TRUE(drawn().hits().empty());
  ASSERT_EQ(drawn().lines().size(), 3u);
  expectLine(drawn().lines()[0], b, a, 2, 0x00FFFF);
  expectLine(drawn().lines()[1], c, b, 2, 0x00FFFF);
  expectLine(drawn().lines()[2], e, d, 9, 0xFF0000);
}

TEST_F(CEDTools, WidthAndColourFollowTheInnerState) {
  const unsigned expected[] = {0x00FFFF, 0x609F9F, 0x887777, 0xA65959, 0xC03F3F, 0xD72828, 0xEC1313, 0xFF0000};
  Orvex::Automaton automaton;
  std::vector<int> states;
  for (int s = 0; s < 8; ++s) states.push_back(s);
  for (int s : {8, 12, -1}) states.push_back(s);
  for (int s : states) addSegment(automaton, {hits.add(0, 0, 1), hits.add(0, 1, 2)}, s);
  OrvexMarlin::drawAutomatonSegments(automaton);
  ASSERT_EQ(drawn().lines().size(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    const int s = states[i];
    SCOPED_TRACE(s);
    EXPECT_EQ(drawn().lines()[i].width, static_cast<unsigned>(s) + 2u);
    const unsigned color = s < 0 ? 0x00FFFFu : s > 7 ? 0xFF0000u : expected[s];
    EXPECT_EQ(drawn().lines()[i].color, color);
  }
}

TEST_F(CEDTools, DrawTrack) {
  Orvex::IHit* h[4] = {hits.add(0, 0, 0), hits.add(10, 1, 100), hits.add(20, 3, 200), hits.add(30, 6, 300)};
  HitTrack four({h[0], h[1], h[2], h[3]});
  OrvexMarlin::drawTrack(&four, 0x3366CC);
  ASSERT_EQ(drawn().lines().size(), 3u);
  for (int j = 1; j < 4; ++j) expectLine(drawn().lines()[j - 1], h[j], h[j - 1], 5, 0x3366CC);
  EXPECT_TRUE(drawn().hits().empty());

  ced_new_event();
  HitTrack one({h[2]});
  HitTrack none({});
  OrvexMarlin::drawTrack(&one, 0x3366CC);
  OrvexMarlin::drawTrack(&none, 0x3366CC);
  EXPECT_TRUE(drawn().lines().empty());
  EXPECT_TRUE(drawn().hits().empty());
}

TEST_F(CEDTools, RandomColoursAreNeverGrey) {
  Orvex::IHit* a = hits.add(0, 0, 0);
  Orvex::IHit* b = hits.add(1, 1, 1);
  HitTrack track({a, b});
  const long seed = 20261220;
  CLHEP::HepRandom::setTheSeed(seed);
  // The same draws, made here: triples until two components lie 60 apart.
  std::vector<unsigned> expected;
  unsigned greysRejected = 0;
  for (int i = 0; i < 500; ++i) {
    for (;;) {
      const int r = static_cast<int>(CLHEP::RandFlat::shootInt(256));
      const int g = static_cast<int>(CLHEP::RandFlat::shootInt(256));
      const int bl = static_cast<int>(CLHEP::RandFlat::shootInt(256));
      if (std::abs(r - g) >= 60 || std::abs(g - bl) >= 60 || std::abs(r - bl) >= 60) {
        expected.push_back(static_cast<unsigned>(r * 65536 + g * 256 + bl));
        break;
      }
      ++greysRejected;
    }
  }
  EXPECT_GT(greysRejected, 0u) << "the seed should produce some greys to reject";
  CLHEP::HepRandom::setTheSeed(seed);
  for (int i = 0; i < 500; ++i) OrvexMarlin::drawTrackRandColor(&track);
  ASSERT_EQ(drawn().lines().size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) {
    const ced::Line& line = drawn().lines()[i];
    expectLine(line, b, a, 5, expected[i]);
    const int r = (line.color >> 16) & 0xFF, g = (line.color >> 8) & 0xFF, bl = line.color & 0xFF;
    const int spread = std::max({std::abs(r - g), std::abs(g - bl), std::abs(r - bl)});
    EXPECT_GE(spread, 60) << std::hex << line.color;
  }
}

// ---------------------------------------------------------------- the picture

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

TEST_F(CEDTools, PictureOfASmallAutomaton) {
  // Two tracks from the interaction point through five forward disks, bending
  // in the field, segments between neighbouring disks with the states a
  // cellular automaton gives them (growing outwards), a fake segment, a
  // stray one-hit segment, and a state beyond the scale.
  const float disks[] = {220, 370, 520, 670, 820};
  Orvex::IHit* ip = hits.add(0, 0, 0, true);
  std::vector<std::vector<Orvex::IHit*>> tracks(2);
  const double phi0[] = {0.7, 2.6}, tanTheta[] = {0.35, 0.22}, bend[] = {0.0009, -0.0014};
  for (int t = 0; t < 2; ++t) {
    tracks[t].push_back(ip);
    for (float z : disks) {
      const double r = z * tanTheta[t], phi = phi0[t] + bend[t] * z;
      tracks[t].push_back(hits.add(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)), z));
    }
  }
  Orvex::Automaton automaton;
  const int states[2][5] = {{0, 1, 2, 3, 4}, {0, 2, 4, 6, 7}};
  for (int t = 0; t < 2; ++t)
    for (std::size_t j = 1; j < tracks[t].size(); ++j)  // outer hit first
      addSegment(automaton, {tracks[t][j], tracks[t][j - 1]}, states[t][j - 1]);
  addSegment(automaton, {tracks[0][3], tracks[1][2]}, 0);  // a fake crossing between the tracks
  // a piece of a third track, its state beyond the scale: drawn red
  addSegment(automaton, {hits.add(-150, -40, 820), hits.add(-120, -35, 670), hits.add(-90, -28, 520)}, 9);
  addSegment(automaton, {hits.add(30, -40, 700)}, 0);  // a stray hit

  // A candidate found before, on hits of its own.
  std::vector<Orvex::IHit*> found = {ip};
  for (float z : disks) {
    const double r = z * 0.3, phi = -1.2 + 0.0011 * z;
    found.push_back(hits.add(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)), z));
  }
  HitTrack candidate(found);
  OrvexMarlin::drawAutomatonSegments(automaton);
  OrvexMarlin::drawTrack(&candidate, 0x22AA22);
  ced_send_event();

  EXPECT_EQ(drawn().hits().size(), 1u);
  EXPECT_EQ(drawn().lines().size(), 5u + 5u + 1u + 2u + 5u);

  std::vector<ced::LegendEntry> legend;
  for (int s = 0; s <= 7; ++s)
    legend.push_back({"segment state " + std::to_string(s) + (s == 7 ? " and above" : ""),
                      static_cast<unsigned>(OrvexMarlin::segmentStateColor(s)), static_cast<unsigned>(s + 2)});
  legend.push_back({"one-hit segment (dot)", 0xFF0000u, 3});
  legend.push_back({"track candidate", 0x22AA22u, 5});
  const std::string path = std::string(OM_TEST_OUTPUT_DIR) + "/ced_small_automaton.svg";
  ced::writeSVG(drawn(), path, legend, "Small automaton: segments by CA state");

  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  const std::string svg = content.str();
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_EQ(countOf(svg, "<g class=\"view\""), 2u);
  EXPECT_NE(svg.find("x-y view"), std::string::npos);
  EXPECT_NE(svg.find("r-z view"), std::string::npos);
  EXPECT_EQ(countOf(svg, "class=\"ced-hit\""), 2u * drawn().hits().size());
  EXPECT_EQ(countOf(svg, "class=\"ced-line\""), 2u * drawn().lines().size());
  // every state colour is in the legend, the track colour on the candidate too
  for (const ced::LegendEntry& entry : legend) {
    std::ostringstream colour;
    colour << "stroke=\"#" << std::hex << std::uppercase;
    colour.width(6);
    colour.fill('0');
    colour << entry.color << "\"";
    EXPECT_NE(svg.find(colour.str()), std::string::npos) << colour.str();
    EXPECT_NE(svg.find(">" + entry.label + "</text>"), std::string::npos) << entry.label;
  }
  EXPECT_EQ(countOf(svg, "stroke=\"#22AA22\""), 2u * 5u + 1u);
  EXPECT_EQ(countOf(svg, "fill=\"#FF0000\""), 2u);
}

// ---------------------------------------------------------------- the CED stand-in

TEST_F(CEDTools, RecordingAndPictureOfOddInput) {
  ced_hit(1, 2, 3, 1, 7, 0x123456);
  ced_line_ID(0, 0, 0, 1, 1, 1, 2, 3, 0xABCDEF, 42);
  ced_line_ID(0, 0, std::nanf(""), 1, 1, 1, 2, 4000000000u, 0xFFABCDEF, 7);
  ced_hit(INFINITY, 0, 0, 0, 3, 0);
  ASSERT_EQ(drawn().hits().size(), 2u);
  ASSERT_EQ(drawn().lines().size(), 2u);
  EXPECT_EQ(drawn().lines()[0].id, 42u);
  EXPECT_EQ(drawn().hits()[0].size, 7u);
  EXPECT_EQ(drawn().sentEvents(), 0u);
  ced_send_event();
  EXPECT_EQ(drawn().sentEvents(), 1u);

  const std::string svg = ced::toSVG(drawn(), {{"a <b> & \"c\"", 0x1000000u, 2}}, "T&T");
  EXPECT_EQ(countOf(svg, "class=\"ced-hit\""), 2u);   // the finite hit, in two views
  EXPECT_EQ(countOf(svg, "class=\"ced-line\""), 2u);  // the finite line, in two views
  EXPECT_NE(svg.find("2 not drawn (coordinate not finite)"), std::string::npos);
  EXPECT_NE(svg.find("a &lt;b&gt; &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_NE(svg.find("<title>T&amp;T</title>"), std::string::npos);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);

  ced_new_event();
  EXPECT_TRUE(drawn().hits().empty());
  EXPECT_TRUE(drawn().lines().empty());
  EXPECT_EQ(drawn().sentEvents(), 0u);
  const std::string empty = ced::toSVG(drawn());
  EXPECT_NE(empty.find("0 hits, 0 lines"), std::string::npos);
  EXPECT_EQ(empty.find("nan"), std::string::npos);

  EXPECT_THROW(ced::writeSVG(drawn(), "/nonexistent-folder/picture.svg"), std::runtime_error);
}

// Threads drawing different events at once each keep their own recording:
// none sees another's hits or lines, and a new event on one thread clears
// only that thread's drawing.
TEST(CEDRecording, OnePerThread) {
  constexpr int kThreads = 6, kRounds = 50;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        ced_new_event();
        const unsigned color = unsigned(t * 1000 + round);
        const unsigned count = unsigned(10 + t + round % 7);
        for (unsigned i = 0; i < count; ++i) {
          ced_hit(float(t), float(i), 0, 0, 2, color);
          ced_line_ID(0, 0, 0, float(t), float(i), 1, 2, 3, color, i);
          std::this_thread::yield();
        }
        ced_send_event();
        const ced::Drawing& mine = ced::recording();
        bool own = mine.hits().size() == count && mine.lines().size() == count && mine.sentEvents() == 1;
        for (const ced::Hit& h : mine.hits()) own = own && h.color == color;
        for (const ced::Line& l : mine.lines()) own = own && l.color == color;
        if (!own && failures[std::size_t(t)].empty())
          failures[std::size_t(t)] = "thread " + std::to_string(t) + ", round " + std::to_string(round) + ": " +
                                     std::to_string(mine.hits().size()) + " hits, " +
                                     std::to_string(mine.lines().size()) + " lines, expected " + std::to_string(count) +
                                     " of its own colour";
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_TRUE(failure.empty()) << failure;
}

// Random colours drawn by several threads at once are whole draws of the one
// engine: together the threads draw exactly the colours one thread draws from
// the same seed, none torn, lost or drawn twice. Unguarded draws race on the
// engine's state, which ThreadSanitizer reports even where the colours come
// out whole.
TEST(CEDRecording, RandomColoursFromSeveralThreads) {
  constexpr int kThreads = 8, kTracks = 5000;
  Hits hits;
  Orvex::IHit* a = hits.add(0, 0, 100);
  Orvex::IHit* b = hits.add(1, 1, 200);
  HitTrack one({b, a});
  CLHEP::HepRandom::setTheSeed(20261221L);
  ced_new_event();
  for (int i = 0; i < kThreads * kTracks; ++i) OrvexMarlin::drawTrackRandColor(&one);
  std::vector<unsigned> expected;
  for (const ced::Line& line : ced::recording().lines()) expected.push_back(line.color);

  CLHEP::HepRandom::setTheSeed(20261221L);
  std::vector<std::vector<unsigned>> colours(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      HitTrack track({b, a});
      ced_new_event();
      ++ready;  // all threads draw at the same time
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kTracks; ++i) OrvexMarlin::drawTrackRandColor(&track);
      for (const ced::Line& line : ced::recording().lines()) colours[std::size_t(t)].push_back(line.color);
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<unsigned> drawn;
  for (const auto& mine : colours) {
    EXPECT_EQ(mine.size(), std::size_t(kTracks));
    drawn.insert(drawn.end(), mine.begin(), mine.end());
  }
  std::sort(expected.begin(), expected.end());
  std::sort(drawn.begin(), drawn.end());
  EXPECT_TRUE(drawn == expected) << "the threads' colours are not the engine's sequence";
}

// The picture's axes carry ticks at round values and their unit; the title and
// the labels stay inside the picture; a hit's legend entry is a dot.
TEST_F(CEDTools, PictureAxesAndLegendStayReadable) {
  for (int i = 0; i < 20; ++i) ced_hit(float(10 * i - 95), float(3 * i), float(100 * i), 0, 2, 0x404040);
  ced_line_ID(0, 0, 0, 90, 57, 1900, 2, 4, 0x30C030, 0);
  const std::string title =
      "orvex-tracking, forward road, first event, segments reaching the IP by cellular-automaton state";
  const std::string svg = ced::toSVG(
      drawn(), {{"hit", 0x404040, 2, ced::Mark::Dot}, {"found track (one colour each)", 0x30C030, 5}}, title);
  for (const char* axis : {">x [mm]<", ">y [mm]<", ">z [mm]<", ">r [mm]<"})
    EXPECT_NE(svg.find(axis), std::string::npos);
  EXPECT_GE(countOf(svg, "text-anchor=\"middle\" stroke=\"none\">"), 6u);  // ticks along both bottom edges
  EXPECT_GE(countOf(svg, "text-anchor=\"end\" stroke=\"none\">"), 6u);     // and both left edges
  EXPECT_NE(svg.find(">1000<"), std::string::npos);                        // z from 0 to 1900 mm: round ticks

  // every text of the legend column, at about 0.6 em per character, ends inside the picture
  const auto widthAt = svg.find("width=\"") + 7;
  const double width = std::stod(svg.substr(widthAt));
  std::size_t pos = svg.find("<g class=\"legend\">");
  ASSERT_NE(pos, std::string::npos);
  std::size_t lines = 0;
  while ((pos = svg.find("<text x=\"", pos)) != std::string::npos) {
    const double x = std::stod(svg.substr(pos + 9));
    const auto size = std::stod(svg.substr(svg.find("font-size=\"", pos) + 11));
    const auto start = svg.find('>', pos) + 1;
    const std::string text = svg.substr(start, svg.find("</text>", start) - start);
    EXPECT_LE(x + 0.6 * size * double(text.size()), width) << text;
    ++lines;
    pos = start;
  }
  EXPECT_GE(lines, 4u);  // the title took more than one line
  // the hit's swatch is a dot in the hit colour, the track's a stroke
  const std::string legend = svg.substr(svg.find("<g class=\"legend\">"));
  EXPECT_NE(legend.find("<circle"), std::string::npos);
  EXPECT_NE(legend.find("fill=\"#404040\""), std::string::npos);
  EXPECT_NE(legend.find("stroke=\"#30C030\""), std::string::npos);
}

// A picture that cannot be written says why and leaves nothing behind.
TEST_F(CEDTools, FailedPictureWriteNamesTheReason) {
  const std::string path = "/nonexistent-folder/picture.svg";
  try {
    ced::writeSVG(drawn(), path);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  const std::string full = "/dev/full/picture.svg";  // a file where a folder should be
  EXPECT_THROW(ced::writeSVG(drawn(), full), std::runtime_error);
  const std::string good = std::string(OM_TEST_OUTPUT_DIR) + "/ced_written.svg";
  ced::writeSVG(drawn(), good);
  EXPECT_TRUE(std::ifstream(good).good());
  EXPECT_FALSE(std::ifstream(good + ".part").good());
}

}  // namespace
