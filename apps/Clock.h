#ifndef APPS_CLOCK_H
#define APPS_CLOCK_H

// Stage timing in processor cycles with the library's Timer.

#include "Tools/Timer.h"

namespace OrvexApp {

inline void startClock() { OrvexMarlin::Timer::start_counter(); }
/// Cycles since startClock.
inline double ticksNow() { return OrvexMarlin::Timer::ticks(); }
/// Cycles per second; 0 when the processor's speed is unknown.
inline double ticksPerSecond() { return OrvexMarlin::Timer::cpuMHz() * 1e6; }

}  // namespace OrvexApp

#endif
