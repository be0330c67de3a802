#ifndef APPS_CLOCK_H
#define APPS_CLOCK_H

// Stage timing in processor cycles with the library's Timer.

#if __has_include("Tools/Timer.h")
#include "Tools/Timer.h"
#define ORVEXAPP_HAS_TIMER 1
#else
#include <chrono>
#endif

namespace OrvexApp {

#ifdef ORVEXAPP_HAS_TIMER
inline void startClock() { OrvexMarlin::Timer::start_counter(); }
/// Cycles since startClock.
inline double ticksNow() { return OrvexMarlin::Timer::ticks(); }
/// Cycles per second; 0 when the processor's speed is unknown.
inline double ticksPerSecond() { return OrvexMarlin::Timer::cpuMHz() * 1e6; }
#else
inline std::chrono::steady_clock::time_point& clockStart() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}
inline void startClock() { clockStart() = std::chrono::steady_clock::now(); }
inline double ticksNow() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - clockStart()).count();
}
inline double ticksPerSecond() { return 1e9; }
#endif

}  // namespace OrvexApp

#endif
