#include "Tools/Timer.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace OrvexMarlin {

namespace {

// The start point of the process's one timer: the counter's upper half in
// the high 32 bits, its lower half in the low 32 bits, kept as one atomic
// value so that a thread never reads the halves of two different starts.
std::atomic<unsigned long long> start{0};

/// Reads the time-stamp counter (RDTSC, not serialised) as two halves.
inline void access_counter(unsigned int* hi, unsigned int* lo) {
#if defined(__x86_64__) || defined(__i386__)
  const unsigned long long counter = __rdtsc();
#else
  // No time-stamp counter: nanoseconds of the steady clock stand in for cycles.
  const unsigned long long counter =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
  *hi = static_cast<unsigned int>(counter >> 32);
  *lo = static_cast<unsigned int>(counter);
}

inline double get_counter() {
  unsigned int ncyc_hi, ncyc_lo;
  access_counter(&ncyc_hi, &ncyc_lo);
  const unsigned long long s = start.load(std::memory_order_relaxed);
  return Timer::counterDifference(ncyc_hi, ncyc_lo, static_cast<unsigned int>(s >> 32), static_cast<unsigned int>(s));
}

/// strtod on text[begin, end): the leading number, blanks before it skipped.
double readNumber(const std::string& text, std::string::size_type begin, std::string::size_type end) {
  const std::string part = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return std::strtod(part.c_str(), nullptr);
}

}  // namespace

void Timer::start_counter() {
  unsigned int hi, lo;
  access_counter(&hi, &lo);
  start.store((static_cast<unsigned long long>(hi) << 32) | lo, std::memory_order_relaxed);
}

double Timer::ticks() { return get_counter(); }

double Timer::lap() {
  const double c = get_counter();
  return secondsFromTicks(c, cpuMHz());
}

double Timer::cpuMHz() {
  // Initialised once, by the first caller; callers from other threads wait
  // for that first lookup and then share its value.
  static const double ret = cpuMHzFromText(readCpuInfo(), std::cout);
  return ret;
}

double Timer::counterDifference(unsigned int hiNow, unsigned int loNow, unsigned int hiStart, unsigned int loStart) {
  const unsigned int lo = loNow - loStart;
  const unsigned int borrow = lo > loNow ? 1u : 0u;
  const unsigned int hi = hiNow - hiStart - borrow;
  return static_cast<double>(hi) * 1073741824.0 * 4.0 + static_cast<double>(lo);
}

double Timer::secondsFromTicks(double ticks, double mhz) {
  if (!(mhz > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return ticks / mhz / 1000000.0;
}

std::string Timer::readCpuInfo(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

double Timer::cpuMHzFromText(const std::string& cpuinfo, std::ostream& messages) {
  const std::string::size_type modelName = cpuinfo.find("model name");
  if (modelName != std::string::npos) {
    const std::string::size_type at = cpuinfo.find("@ ", modelName);
    if (at != std::string::npos) {
      return readNumber(cpuinfo, at + 1, cpuinfo.find("GHz", at)) * 1000.0;
    }
  }
  const std::string::size_type cpuMHzLine = cpuinfo.find("cpu MHz");
  if (cpuMHzLine != std::string::npos) {
    const std::string::size_type colon = cpuinfo.find(':', cpuMHzLine);
    if (colon == std::string::npos) return 0.0;
    return readNumber(cpuinfo, colon + 1, std::string::npos);
  }
  messages << "[Timer] /proc/cpuinfo does not contain cpu speed..." << std::endl;
  return 0.0;
}

}  // namespace OrvexMarlin
