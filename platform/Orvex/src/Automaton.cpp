#include "Orvex/Automaton.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "Orvex/OrvexExceptions.h"
#include "Orvex/PointerMap.h"

namespace Orvex {

namespace {
constexpr std::size_t kChunkSize = 4096;  // segments per chunk of the automaton's own storage
}

Segment* Automaton::addSegment(std::unique_ptr<Segment> segment) {
  _given.push_back(std::move(segment));
  _segments.push_back(_given.back().get());
  return _segments.back();
}

Segment* Automaton::addSegment(IHit* outer, IHit* inner) {
  if (_chunks.empty() || _chunks.back().size() == _chunks.back().capacity()) {
    _chunks.emplace_back();
    _chunks.back().reserve(kChunkSize);
  }
  _chunks.back().emplace_back(outer, inner);
  _segments.push_back(&_chunks.back().back());
  return _segments.back();
}

std::vector<const Segment*> Automaton::getSegments() const { return {_segments.begin(), _segments.end()}; }

namespace {

// A two-hit segment in the list grouped by outer hit, with its inner hit at
// hand, so that a segment's own reverse is skipped without reading it.
struct GroupedSegment {
  const IHit* innerHit;
  Segment* segment;
  std::uint32_t place;
};

// A criterion with the summaries of the segments in the order of the
// grouped list, when it makes them: the segments that start at one hit are
// read one after the other.
struct CriterionWithSummaries {
  const IThreeHitCriterion* criterion;
  std::vector<SegmentSummary> summaries;
};

constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();

// Items (numbered 0, 1, ... as they are added) grouped by a hit, each group
// in the items' order: the hits are numbered as they come, and a counting
// sort by that number makes the groups, one after the other in one list.
class HitGroups {
public:
  /// Room for `expected` hits before the table of hits grows.
  explicit HitGroups(std::size_t expected) : _groupOf(expected) {}

  /// The next item, in the group of `hit`.
  void add(const IHit* hit) {
    // Items of one hit often come one after the other: the last hit needs no search.
    if (hit != _lastHit || _begin.empty()) {
      const std::uint32_t* known = _groupOf.find(hit);
      _lastGroup = known != nullptr ? *known : std::uint32_t(_begin.size());
      if (known == nullptr) {
        _groupOf.set(hit, _lastGroup);
        _begin.push_back(0);
      }
      _lastHit = hit;
    }
    _groupOfItem.push_back(_lastGroup);
    ++_begin[_lastGroup];
  }
  /// The next item, in no group.
  void skip() { _groupOfItem.push_back(kNoGroup); }

  /// Makes the list once every item is added.
  void close() {
    std::uint32_t total = 0;
    for (std::uint32_t& begin : _begin) {
      const std::uint32_t size = begin;
      begin = total;
      total += size;
    }
    _begin.push_back(total);
    _items.resize(total);
    _positionOf.assign(_groupOfItem.size(), 0);
    std::vector<std::uint32_t> next(_begin.begin(), _begin.end() - 1);
    for (std::size_t item = 0; item < _groupOfItem.size(); ++item) {
      if (_groupOfItem[item] == kNoGroup) continue;
      _positionOf[item] = next[_groupOfItem[item]]++;
      _items[_positionOf[item]] = std::uint32_t(item);
    }
  }

  bool grouped(std::size_t item) const { return _groupOfItem[item] != kNoGroup; }
  /// The group of `hit`, or null when no item has it.
  const std::uint32_t* find(const IHit* hit) const { return _groupOf.find(hit); }
  /// Where the group starts and ends in the list.
  std::size_t begin(std::uint32_t group) const { return _begin[group]; }
  std::size_t end(std::uint32_t group) const { return _begin[group + 1]; }
  /// The list: the items group after group.
  const std::vector<std::uint32_t>& items() const { return _items; }
  std::size_t positionOf(std::size_t item) const { return _positionOf[item]; }

private:
  PointerMap<std::uint32_t> _groupOf;
  std::vector<std::uint32_t> _groupOfItem;
  std::vector<std::uint32_t> _begin;
  std::vector<std::uint32_t> _items;
  std::vector<std::uint32_t> _positionOf;
  const IHit* _lastHit = nullptr;
  std::uint32_t _lastGroup = 0;
};

}  // namespace

std::size_t Automaton::connectSegments(const std::vector<const IThreeHitCriterion*>& criteria) {
  const std::size_t n = _segments.size();
  if (n >= kNoGroup) {
    std::ostringstream message;
    message << "Orvex::Automaton: " << n << " segments are more than the automaton can link (" << kNoGroup - 1 << ")";
    throw OrvexException(message.str());
  }
  for (std::size_t place = 0; place < n; ++place) {
    Segment& s = *_segments[place];
    s._place = std::uint32_t(place);
    s._inner = s._outer = nullptr;
    s._innerCount = s._outerCount = 0;
  }
  _innerLinks.clear();
  _outerLinks.clear();

  // The two-hit segments grouped by their outer hit, to find those that
  // start where another one ends; with their inner hits in the order of
  // the list, so that a segment's own reverse is skipped without reading it.
  HitGroups byOuterHit(n / 8);  // a guess of the hits: their table grows as needed
  for (const Segment* s : _segments) {
    if (s->getNumberOfHits() == 2)
      byOuterHit.add(s->getOuterHit());
    else
      byOuterHit.skip();
  }
  byOuterHit.close();
  std::vector<GroupedSegment> grouped;
  grouped.reserve(byOuterHit.items().size());
  for (const std::uint32_t place : byOuterHit.items())
    grouped.push_back({_segments[place]->getInnerHit(), _segments[place], place});

  std::vector<CriterionWithSummaries> tests;
  tests.reserve(criteria.size());
  for (const IThreeHitCriterion* c : criteria) {
    tests.push_back({c, {}});
    if (!c->summarises()) continue;
    std::vector<SegmentSummary>& summaries = tests.back().summaries;
    summaries.reserve(grouped.size());
    for (const GroupedSegment& s : grouped) summaries.push_back(c->summarise(*s.segment->getOuterHit(), *s.innerHit));
  }

  // The inner neighbours of each segment, one segment after the other in
  // the order of the list; where each segment's part begins.
  // The places of the inner neighbours beside them, and the number of outer
  // neighbours of each segment, in arrays of their own (not in the segments,
  // which lie far apart).
  _linkStatistics = {};
  std::vector<std::size_t> innerBegin(n + 1, 0);
  std::vector<std::uint32_t> innerPlaces;
  std::vector<std::uint32_t> outerCount(n, 0);
  for (std::size_t place = 0; place < n; ++place) {
    innerBegin[place] = _innerLinks.size();
    if (!byOuterHit.grouped(place)) continue;
    const Segment& outer = *_segments[place];
    const IHit* outerHit = outer.getOuterHit();
    const IHit* shared = outer.getInnerHit();
    const std::uint32_t* group = byOuterHit.find(shared);
    if (group == nullptr) continue;
    const std::size_t outerPosition = byOuterHit.positionOf(place);
    for (std::size_t j = byOuterHit.begin(*group); j < byOuterHit.end(*group); ++j) {
      const GroupedSegment& inner = grouped[j];
      if (inner.innerHit == outerHit) continue;  // the segment's own reverse
      ++_linkStatistics.pairs;
      bool accepted = true;
      for (const CriterionWithSummaries& test : tests) {
        if (!test.summaries.empty() &&
            !test.criterion->mayBeCompatible(test.summaries[outerPosition], test.summaries[j])) {
          ++_linkStatistics.quickRejections;
          accepted = false;
          break;
        }
        if (!test.criterion->areCompatible(*outerHit, *shared, *inner.innerHit)) {
          accepted = false;
          break;
        }
      }
      if (accepted) {
        _innerLinks.push_back(inner.segment);
        innerPlaces.push_back(inner.place);
        ++outerCount[inner.place];
      }
    }
  }
  innerBegin[n] = _innerLinks.size();

  // The outer neighbours of each segment in the order of the list, as the
  // outer segments of the links come: each part filled from its beginning,
  // the mark of where it goes on ending at its end.
  std::vector<std::size_t> outerNext(n, 0);
  std::size_t outerTotal = 0;
  for (std::size_t place = 0; place < n; ++place) {
    outerNext[place] = outerTotal;
    outerTotal += outerCount[place];
  }
  _outerLinks.resize(outerTotal);
  for (std::size_t place = 0; place < n; ++place) {
    Segment* outer = _segments[place];
    outer->_inner = _innerLinks.data() + innerBegin[place];
    outer->_innerCount = std::uint32_t(innerBegin[place + 1] - innerBegin[place]);
    for (std::size_t k = innerBegin[place]; k < innerBegin[place + 1]; ++k)
      _outerLinks[outerNext[innerPlaces[k]]++] = outer;
  }
  for (std::size_t place = 0; place < n; ++place) {
    Segment* s = _segments[place];
    s->_outerCount = outerCount[place];
    s->_outer = _outerLinks.data() + (outerNext[place] - s->_outerCount);
  }
  return _innerLinks.size();
}

std::size_t Automaton::removeSegmentsNotReachingIP() {
  // Walk outwards from the segments that end at a virtual hit.
  std::vector<Segment*> front;
  for (Segment* s : _segments) {
    s->_reachesIP = s->getNumberOfHits() > 0 && s->getInnerHit()->isVirtual();
    if (s->_reachesIP) front.push_back(s);
  }
  while (!front.empty()) {
    Segment* s = front.back();
    front.pop_back();
    for (Segment* outer : s->getOuterNeighbours()) {
      if (!outer->_reachesIP) {
        outer->_reachesIP = true;
        front.push_back(outer);
      }
    }
  }

  // The outer neighbours of a kept segment reach the IP through it; only its
  // inner neighbours may have to go. Links are dropped before any segment is.
  for (Segment* s : _segments) {
    if (!s->_reachesIP) continue;
    Segment** const first = s->_inner;
    Segment** const last =
        std::remove_if(first, first + s->_innerCount, [](const Segment* n) { return !n->_reachesIP; });
    s->_innerCount = std::uint32_t(last - first);
  }
  const std::size_t before = _segments.size();
  _segments.erase(std::remove_if(_segments.begin(), _segments.end(), [](const Segment* s) { return !s->_reachesIP; }),
                  _segments.end());
  return before - _segments.size();
}

std::size_t Automaton::growStates() {
  // The inner states and the inner neighbours by place in flat arrays (the
  // neighbours of segment i are inner[first[i]] to inner[first[i + 1]]), so
  // that the rounds read no segment.
  const std::size_t n = _segments.size();
  for (std::size_t i = 0; i < n; ++i) _segments[i]->_place = std::uint32_t(i);
  std::vector<std::size_t> first(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) first[i + 1] = first[i] + _segments[i]->_innerCount;
  std::vector<std::uint32_t> inner;
  inner.reserve(first[n]);
  std::vector<int> states(n);
  for (std::size_t i = 0; i < n; ++i) {
    states[i] = _segments[i]->getInnerState();
    for (const Segment* neighbour : _segments[i]->getInnerNeighbours()) inner.push_back(neighbour->_place);
  }
  const auto keep = [&] {
    for (std::size_t i = 0; i < n; ++i) _segments[i]->state().front() = states[i];
  };

  // When every state starts at 0, the state after round r is min(r, L), L
  // the number of segments on the longest chain inwards less one (by
  // induction: a segment below L has an inner neighbour whose L is at least
  // its own less one, so at state r too; at L, every inner neighbour is
  // lower). A round therefore raises exactly the segments with L above the
  // rounds before it, a subset of those the round before raised, and each
  // round after the first looks only at those. Other starting states are
  // looked at in full in every round.
  const bool fromZero = std::all_of(states.begin(), states.end(), [](int state) { return state == 0; });
  std::vector<std::size_t> candidates, raise;
  if (fromZero) {
    candidates.resize(n);
    for (std::size_t i = 0; i < n; ++i) candidates[i] = i;
  }
  std::size_t changingRounds = 0;
  for (;;) {
    raise.clear();
    const auto look = [&](std::size_t i) {
      const int own = states[i];
      for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
        if (states[inner[k]] == own) {
          raise.push_back(i);
          return;
        }
      }
    };
    if (fromZero)
      for (std::size_t i : candidates) look(i);
    else
      for (std::size_t i = 0; i < n; ++i) look(i);
    if (fromZero) candidates = raise;
    if (raise.empty()) {
      keep();
      return changingRounds;
    }
    for (std::size_t i : raise) ++states[i];
    // Without loops no state can exceed the number of segments.
    if (++changingRounds > n) {
      keep();
      std::ostringstream message;
      message << "Orvex::Automaton: the states still grow after " << changingRounds << " rounds with " << n
              << " segments; the neighbours form a closed loop";
      throw OrvexException(message.str());
    }
  }
}

namespace {

// Depth-first walk inwards along neighbours whose state is one lower.
class ChainCollector {
public:
  ChainCollector(std::size_t minRealHits, std::size_t maxChains) : _minRealHits(minRealHits), _maxChains(maxChains) {}

  /// False when the chains from `top` would pass the limit.
  bool walkFrom(const Segment* top) {
    _hits.assign({top->getOuterHit(), top->getInnerHit()});
    return walk(top);
  }

  std::vector<std::vector<IHit*>> takeChains() { return std::move(_chains); }

private:
  bool walk(const Segment* s) {
    const int state = s->getInnerState();
    bool continued = false;
    if (state > 0) {
      for (const Segment* inner : s->getInnerNeighbours()) {
        if (inner->getInnerState() != state - 1) continue;
        continued = true;
        _hits.push_back(inner->getInnerHit());
        const bool withinLimit = walk(inner);
        _hits.pop_back();
        if (!withinLimit) return false;
      }
    }
    return continued || emit();
  }

  bool emit() {
    std::size_t real = 0;
    for (const IHit* h : _hits)
      if (!h->isVirtual()) ++real;
    if (real < _minRealHits) return true;
    if (_chains.size() == _maxChains) return false;
    _chains.push_back(_hits);
    return true;
  }

  std::size_t _minRealHits;
  std::size_t _maxChains;
  std::vector<IHit*> _hits;
  std::vector<std::vector<IHit*>> _chains;
};

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Counts the chains ChainCollector would return, without walking each one:
// the walks from a segment are counted once, by the number of real hits
// among its own inner hit and the inner hits after it.
class ChainCounter {
public:
  explicit ChainCounter(std::size_t minRealHits) : _minRealHits(minRealHits) {}

  std::uint64_t chainsFrom(const Segment* top) {
    const std::size_t outerReal = top->getOuterHit()->isVirtual() ? 0 : 1;
    const std::vector<std::uint64_t>& walks = walksFrom(top);
    std::uint64_t chains = 0;
    for (std::size_t real = 0; real < walks.size(); ++real)
      if (real + outerReal >= _minRealHits) chains = saturatingSum(chains, walks[real]);
    return chains;
  }

private:
  // walks[k]: walks inwards from s whose inner hits hold k real hits.
  const std::vector<std::uint64_t>& walksFrom(const Segment* s) {
    const auto known = _walks.find(s);
    if (known != _walks.end()) return known->second;
    std::vector<std::uint64_t> walks;
    const int state = s->getInnerState();
    bool continued = false;
    if (state > 0) {
      for (const Segment* inner : s->getInnerNeighbours()) {
        if (inner->getInnerState() != state - 1) continue;
        continued = true;
        const std::vector<std::uint64_t>& more = walksFrom(inner);  // stays valid: the map's nodes do not move
        if (walks.size() < more.size()) walks.resize(more.size(), 0);
        for (std::size_t k = 0; k < more.size(); ++k) walks[k] = saturatingSum(walks[k], more[k]);
      }
    }
    if (!continued) walks = {1};
    if (!s->getInnerHit()->isVirtual()) walks.insert(walks.begin(), 0);
    return _walks.emplace(s, std::move(walks)).first->second;
  }

  std::size_t _minRealHits;
  std::unordered_map<const Segment*, std::vector<std::uint64_t>> _walks;
};

}  // namespace

std::vector<std::vector<IHit*>> Automaton::getLongestChains(std::size_t minRealHits, std::size_t maxChains) const {
  // A chain starts at a segment without outer neighbours. Of those that
  // start at one hit, the ones with the highest state (the longest ways in)
  // are followed, and a shorter one only when it does not merely skip the
  // inner hit of a longer one: a segment that jumps over a disk the longer
  // way crosses gives that way less one hit, but a shorter way to another
  // inner hit is another track's candidate, whose outer hit a longer chain
  // of a neighbour has picked up.
  const auto isTop = [](const Segment* s) { return s->getNumberOfHits() == 2 && s->getOuterNeighbours().empty(); };
  HitGroups topsAt(std::size_t(std::count_if(_segments.begin(), _segments.end(), isTop)));
  for (const Segment* s : _segments) {
    if (isTop(s))
      topsAt.add(s->getOuterHit());
    else
      topsAt.skip();
  }
  topsAt.close();
  const auto skipsInnerHitOf = [](const Segment* shorter, const Segment* longer) {
    for (const Segment* next : longer->getInnerNeighbours())
      if (next->getInnerHit() == shorter->getInnerHit()) return true;
    return false;
  };
  // Each step of a walk inwards lowers the state by one, down to 0 at the
  // least: a chain from a top of state k holds at most k + 2 hits, and a top
  // that cannot give minRealHits is not walked from.
  const auto longEnough = [minRealHits](const Segment* top) {
    return std::size_t(std::max(top->getInnerState(), 0)) + 2 >= minRealHits;
  };
  std::vector<const Segment*> tops;
  for (std::size_t place = 0; place < _segments.size(); ++place) {
    const Segment* s = _segments[place];
    if (!topsAt.grouped(place) || !longEnough(s)) continue;
    const std::uint32_t group = *topsAt.find(s->getOuterHit());
    bool followed = true;
    for (std::size_t k = topsAt.begin(group); k < topsAt.end(group); ++k) {
      const Segment* other = _segments[topsAt.items()[k]];
      if (other->getInnerState() > s->getInnerState() && skipsInnerHitOf(s, other)) followed = false;
    }
    if (followed) tops.push_back(s);
  }
  ChainCollector collector(minRealHits, maxChains);
  for (const Segment* top : tops) {
    if (collector.walkFrom(top)) continue;
    // Over the limit: the chains collected go, and the exact number is counted.
    collector = ChainCollector(minRealHits, 0);
    ChainCounter counter(minRealHits);
    std::uint64_t chains = 0;
    for (const Segment* t : tops) chains = saturatingSum(chains, counter.chainsFrom(t));
    throw ChainLimitExceeded(chains, maxChains);
  }
  return collector.takeChains();
}

}  // namespace Orvex
