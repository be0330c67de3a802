/*
 * Holds one process-wide threshold and target in atomics; write() only prefixes the level, leaving
 * the threshold check to the caller.
 */
#include "streamlog/streamlog.h"

#include <iostream>

namespace streamlog {

const char* levelName(Level level) {
  switch (level) {
    case Level::DEBUG0:
      return "DEBUG0";
    case Level::DEBUG1:
      return "DEBUG1";
    case Level::DEBUG2:
      return "DEBUG2";
    case Level::DEBUG3:
      return "DEBUG3";
    case Level::DEBUG4:
      return "DEBUG4";
    case Level::DEBUG5:
      return "DEBUG5";
    case Level::DEBUG6:
      return "DEBUG6";
    case Level::DEBUG7:
      return "DEBUG7";
    case Level::DEBUG8:
      return "DEBUG8";
    case Level::DEBUG9:
      return "DEBUG9";
    case Level::MESSAGE:
      return "MESSAGE";
    case Level::WARNING:
      return "WARNING";
    case Level::ERROR:
      return "ERROR";
    case Level::SILENT:
      return "SILENT";
  }
  // Reached by a value cast to Level that matches no enumerator, such as 50.
  return "UNKNOWN";
}

Level logstream::setLevel(Level threshold) { return _threshold.exchange(threshold, std::memory_order_relaxed); }

// The release half makes the new stream's construction visible to the acquire load in write().
std::ostream* logstream::setStream(std::ostream* os) { return _target.exchange(os, std::memory_order_acq_rel); }

std::ostream& logstream::write(Level level) {
  // Loaded once, so the null test and the dereference use the same pointer even if setStream()
  // runs in between.
  std::ostream* target = _target.load(std::memory_order_acquire);
  std::ostream& os = target ? *target : std::cout;
  os << "[ " << levelName(level) << " ] ";
  return os;
}

logstream& out() {
  // Built on the first call, so static initialisers in other files can already log.
  static logstream stream;
  return stream;
}

}  // namespace streamlog
