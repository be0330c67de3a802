#ifndef TOOLS_TIMER_H
#define TOOLS_TIMER_H

#include <iosfwd>
#include <string>

namespace OrvexMarlin {

/// Times sections of code in processor cycles with the x86-64 time-stamp
/// counter, and converts cycles to seconds with the processor frequency from
/// /proc/cpuinfo.
///
///     Timer::start_counter();
///     ...                        // the code to time
///     double cycles = Timer::ticks();
///     double seconds = Timer::lap();
///
/// There is one start point per process: start_counter overwrites it for every
/// user. The frequency is looked up on the first call of cpuMHz (directly or
/// through lap) and cached for the life of the process, an unknown frequency
/// (0) included.
///
/// Threads: every function may be called from several threads at once. The
/// start point is one atomic value (a thread reads a whole start, the latest
/// or an earlier one) and the frequency is looked up exactly once, however
/// many threads ask first. ticks and lap then measure from the process's one
/// start point in every thread; the counter is the core's own, which on
/// current x86-64 processors runs at one constant rate on all cores.
class Timer {
public:
  /// Records the current counter as the start point.
  static void start_counter();
  /// Cycles since the last start_counter (the raw counter before the first).
  static double ticks();
  /// Seconds since the last start_counter; does not restart the counter. The
  /// counter is read before the frequency is looked up. While the frequency is
  /// unknown (cpuMHz() is 0) lap returns a quiet NaN: there is no time in
  /// seconds to give.
  static double lap();
  /// The processor frequency in MHz, 0 when /proc/cpuinfo gives none.
  static double cpuMHz();

  // The pieces of the operations above, apart so that they can be tried on
  // chosen values.

  /// The 64-bit difference of two counter readings given as 32-bit halves,
  /// the borrow of the lower half taken from the upper half.
  static double counterDifference(unsigned int hiNow, unsigned int loNow, unsigned int hiStart, unsigned int loStart);
  /// ticks / frequency: seconds; a quiet NaN when the frequency is not above 0.
  static double secondsFromTicks(double ticks, double mhz);
  /// The whole of a file as one text; an empty text when it cannot be opened.
  static std::string readCpuInfo(const std::string& path = "/proc/cpuinfo");
  /// The frequency in MHz that a /proc/cpuinfo text gives: the number before
  /// "GHz" after "@ " following the first "model name", times 1000; else the
  /// number after the colon of the first "cpu MHz" (0 when no colon follows).
  /// When the text has neither, writes "[Timer] /proc/cpuinfo does not contain
  /// cpu speed..." and an end of line to `messages` and returns 0. A number
  /// that cannot be read gives 0, as strtod does.
  static double cpuMHzFromText(const std::string& cpuinfo, std::ostream& messages);
};

}  // namespace OrvexMarlin

#endif
