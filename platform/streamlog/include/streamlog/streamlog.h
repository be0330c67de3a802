#ifndef STREAMLOG_STREAMLOG_H
#define STREAMLOG_STREAMLOG_H

#include <atomic>
#include <iosfwd>
#include <ostream>

/// A small leveled logging stream in the style of the Marlin framework.
///
///     streamlog_out(DEBUG2) << "value " << x << std::endl;
///
/// The expression after `streamlog_out` is evaluated only when its level is
/// active, so building a message costs nothing when it would not be written.
/// Levels are ordered DEBUG0 < ... < DEBUG9 < MESSAGE < WARNING < ERROR <
/// SILENT; a message is written when its level is at or above the threshold.
namespace streamlog {

enum class Level : int {
  DEBUG0 = 0,
  DEBUG1,
  DEBUG2,
  DEBUG3,
  DEBUG4,
  DEBUG5,
  DEBUG6,
  DEBUG7,
  DEBUG8,
  DEBUG9,
  MESSAGE = 100,
  WARNING = 200,
  ERROR = 300,
  SILENT = 1000
};

/// Name of a level as written in front of each message ("DEBUG2", "ERROR" ...).
const char* levelName(Level level);

/// The process-wide log stream.
///
/// Threads: the threshold and the target may be read and set from several
/// threads at once (each is one atomic value, so a thread sees either the old
/// or the new setting). The messages themselves go to one shared stream:
/// standard output takes concurrent messages without a data race, though their
/// pieces may interleave; a stream given to setStream must be safe for the
/// threads that log while it is the target. ScopedLevel and ScopedStream
/// change the setting for every thread, not only for the one that made them.
class logstream {
public:
  /// Sets the threshold; returns the previous one.
  Level setLevel(Level threshold);
  Level level() const { return _threshold.load(std::memory_order_relaxed); }
  /// Sends output to `os` (nullptr restores standard output); returns the previous target.
  std::ostream* setStream(std::ostream* os);
  bool wouldWrite(Level level) const { return static_cast<int>(level) >= static_cast<int>(this->level()); }
  /// Writes the level prefix ("[ DEBUG2 ] ") and returns the target stream.
  std::ostream& write(Level level);

private:
  std::atomic<Level> _threshold{Level::MESSAGE};
  std::atomic<std::ostream*> _target{nullptr};
};

/// The single stream all library code writes to.
logstream& out();

/// Sets the threshold for the lifetime of the object and restores it after;
/// handy in tests and in code that wants more detail for a while.
class ScopedLevel {
public:
  explicit ScopedLevel(Level threshold) : _previous(out().setLevel(threshold)) {}
  ~ScopedLevel() { out().setLevel(_previous); }
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;

private:
  Level _previous;
};

/// Redirects the log to `os` for the lifetime of the object.
class ScopedStream {
public:
  explicit ScopedStream(std::ostream& os) : _previous(out().setStream(&os)) {}
  ~ScopedStream() { out().setStream(_previous); }
  ScopedStream(const ScopedStream&) = delete;
  ScopedStream& operator=(const ScopedStream&) = delete;

private:
  std::ostream* _previous;
};

}  // namespace streamlog

/// True when messages of `LEVEL` are written now.
#define streamlog_level(LEVEL) (::streamlog::out().wouldWrite(::streamlog::Level::LEVEL))

/// Stream for a message at `LEVEL`; the rest of the statement runs only when
/// the level is active. A loop of at most one pass rather than an if-else, so
/// that the macro is safe inside an unbraced if of the caller.
#define streamlog_out(LEVEL)                                                                          \
  for (bool streamlog_active_ = streamlog_level(LEVEL); streamlog_active_; streamlog_active_ = false) \
  ::streamlog::out().write(::streamlog::Level::LEVEL)

#endif
