#ifndef STREAMLOG_STREAMLOG_H
#define STREAMLOG_STREAMLOG_H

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

/// The process-wide log stream. Not thread safe, like the rest of the library.
class logstream {
public:
  /// Sets the threshold; returns the previous one.
  Level setLevel(Level threshold);
  Level level() const { return _threshold; }
  /// Sends output to `os` (nullptr restores standard output); returns the previous target.
  std::ostream* setStream(std::ostream* os);
  bool wouldWrite(Level level) const { return static_cast<int>(level) >= static_cast<int>(_threshold); }
  /// Writes the level prefix ("[ DEBUG2 ] ") and returns the target stream.
  std::ostream& write(Level level);

private:
  Level _threshold = Level::MESSAGE;
  std::ostream* _target = nullptr;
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
