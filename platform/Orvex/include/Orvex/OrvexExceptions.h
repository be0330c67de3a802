#ifndef ORVEX_ORVEXEXCEPTIONS_H
#define ORVEX_ORVEXEXCEPTIONS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// Thread safety: exception objects hold only their values; copies may be
// used from any thread.

namespace Orvex {

/// Base of the track finder's exceptions: one message, returned by what().
class OrvexException : public std::exception {
protected:
  std::string message;

public:
  OrvexException() = default;
  explicit OrvexException(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

/// A sector code or sector coordinate outside what a sector system numbers.
class OutOfRange : public OrvexException {
public:
  explicit OutOfRange(const std::string& s) : OrvexException("Orvex::OutOfRange: " + s) {}
};

/// An event too dense for the finder's cuts: more segments or chains than the
/// limits the caller set. The caller may report the event and go on with the
/// next one; what() says which limit and by how much.
class EventTooDense : public OrvexException {
public:
  explicit EventTooDense(const std::string& s) : OrvexException(s) {}
};

/// An event whose segments outnumber the limit the caller set
/// (SegmentBuilder::setMaxSegments): building stops at the first segment over
/// the limit, so an event far too dense for the cuts costs bounded time and
/// memory. No automaton is returned.
class SegmentLimitExceeded : public EventTooDense {
public:
  explicit SegmentLimitExceeded(std::size_t limit)
      : EventTooDense("Orvex::SegmentBuilder: more than " + std::to_string(limit) +
                      " segments; the cuts are too loose for this event"),
        _limit(limit) {}
  std::size_t getLimit() const { return _limit; }

private:
  std::size_t _limit;
};

/// An event whose automaton has more chains than the limit the caller set
/// (Automaton::getLongestChains): the cuts are far too loose for an event
/// this dense. The automaton is left as it was and the chains collected are
/// released, so the caller may report the event and go on with the next one.
/// getChains() is the exact number of chains the event has (counted without
/// collecting them; saturated at the largest std::uint64_t).
class ChainLimitExceeded : public EventTooDense {
public:
  ChainLimitExceeded(std::uint64_t chains, std::size_t limit)
      : EventTooDense("Orvex::Automaton: " + std::to_string(chains) + " chains, more than the limit of " +
                      std::to_string(limit) + "; the cuts are too loose for this event"),
        _chains(chains),
        _limit(limit) {}
  std::uint64_t getChains() const { return _chains; }
  std::size_t getLimit() const { return _limit; }

private:
  std::uint64_t _chains;
  std::size_t _limit;
};

}  // namespace Orvex

#endif
