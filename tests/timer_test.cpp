// The processor-cycle timer: counter arithmetic, the frequency lookup on
// chosen /proc/cpuinfo texts, the cache, and lap without a frequency.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Tools/Timer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

using OrvexMarlin::Timer;

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Must run before any start_counter of this process (each test runs in a
// process of its own under ctest; in a plain run this test comes first).
TEST(Timer, BeforeAnyStartTicksIsTheRawCounter) {
  const double before = static_cast<double>(__rdtsc());
  const double raw = Timer::ticks();
  const double after = static_cast<double>(__rdtsc());
  EXPECT_LE(before, raw);
  EXPECT_LE(raw, after);
}
#endif

TEST(Timer, TicksAfterStartAreSmallAndGrow) {
  Timer::start_counter();
  const double first = Timer::ticks();
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 1e9) << "a billion cycles between two calls";
  volatile double sink = 0;
  for (int i = 0; i < 100000; ++i) sink = sink + i;
  const double second = Timer::ticks();
  const double third = Timer::ticks();
  EXPECT_GT(second, first);
  EXPECT_GE(third, second);
}

TEST(Timer, CounterDifference) {
  struct Case {
    unsigned int hiNow, loNow, hiStart, loStart;
    double cycles;
  };
  const Case cases[] = {
      {0, 5, 0, 3, 2},
      {7, 100, 7, 100, 0},
      {1, 0, 0, 0, 4294967296.0},
      // the lower half wrapped: the borrow comes from the upper half
      {2, 0x10, 1, 0xFFFFFFF0u, 32},
      {1, 0, 0, 0xFFFFFFFFu, 1},
      {0x12345678u, 0x9ABCD000u, 0, 0, 1311768467463786496.0},  // 0x123456789ABCD000,
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Timer::counterDifference(c.hiNow, c.loNow, c.hiStart, c.loStart), c.cycles)
        << c.hiNow << ":" << c.loNow << " - " << c.hiStart << ":" << c.loStart;
  }
}

TEST(Timer, SecondsFromTicks) {
  EXPECT_DOUBLE_EQ(Timer::secondsFromTicks(2.4e9, 2400.0), 1.0);
  EXPECT_DOUBLE_EQ(Timer::secondsFromTicks(933.0, 933.0), 1e-6);
  // an unknown frequency gives no time
  EXPECT_TRUE(std::isnan(Timer::secondsFromTicks(1e6, 0.0)));
  EXPECT_TRUE(std::isnan(Timer::secondsFromTicks(0.0, 0.0)));
}

TEST(Timer, FrequencyFromCpuInfoText) {
  struct Case {
    const char* what;
    std::string text;
    double mhz;
  };
  const Case cases[] = {
      {"model name with @",
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2630 v3 @ 3.20GHz\n"
       "cpu MHz\t\t: 1200.000\n",
       3200},
      {"@ 2.40GHz", "model name\t: Intel(R) Core(TM) i5 CPU @ 2.40GHz\n", 2400},
      {"no @ after model name: cpu MHz", "model name\t: AMD EPYC\ncpu MHz\t\t: 933\n", 933},
      {"cpu MHz with decimals", "cpu MHz\t\t: 2596.120\nflags\t: fpu\n", 2596.12},
      {"only the first model name counts", "model name : A @ 1.50GHz\nmodel name : B @ 3.00GHz\n", 1500},
      // "@ " is looked for from the first model name to the end of the text
      {"@ in a later line", "model name\t: AMD EPYC\nbugs\t: x @ 2.5GHz\ncpu MHz : 900\n", 2500},
      {"@ without GHz reads to the end", "model name\t: Odd CPU @ 3.5", 3500},
      {"unreadable number after @", "model name\t: Odd CPU @ fast GHz\ncpu MHz : 900\n", 0},
      {"unreadable cpu MHz", "cpu MHz\t: unknown\n", 0},
      {"cpu MHz without a colon", "cpu MHz 1234", 0},
      {"the first cpu MHz", "cpu MHz : 1000\ncpu MHz : 2000\n", 1000},
      {"@ before model name does not count", "x @ 9GHz\nmodel name : Y\ncpu MHz : 800\n", 800},
  };
  for (const Case& c : cases) {
    std::ostringstream messages;
    EXPECT_DOUBLE_EQ(Timer::cpuMHzFromText(c.text, messages), c.mhz) << c.what;
    EXPECT_EQ(messages.str(), "") << c.what;
  }
}

TEST(Timer, NoSpeedInTheTextGivesZeroAndTheMessage) {
  for (const std::string& text : {std::string(), std::string("processor\t: 0\nmodel name\t: AMD EPYC\n")}) {
    std::ostringstream messages;
    EXPECT_EQ(Timer::cpuMHzFromText(text, messages), 0.0);
    EXPECT_EQ(messages.str(), "[Timer] /proc/cpuinfo does not contain cpu speed...\n");
  }
}

TEST(Timer, ReadCpuInfoKeepsTheWholeText) {
  EXPECT_EQ(Timer::readCpuInfo("/nonexistent/cpuinfo"), "");
  const std::string path = std::string(OM_TEST_OUTPUT_DIR) + "/timer_cpuinfo.txt";
  const std::string text = "processor\t: 0\n  model name\t: X @ 1.00GHz\n\n\tcpu MHz : 3\n";
  std::ofstream(path) << text;
  EXPECT_EQ(Timer::readCpuInfo(path), text);
  std::ostringstream messages;
  EXPECT_EQ(Timer::cpuMHzFromText(Timer::readCpuInfo(path), messages), 1000.0);
}

TEST(Timer, FrequencyIsLookedUpOnceAndCached) {
  const double first = Timer::cpuMHz();  // may write the message, once
  EXPECT_GE(first, 0.0);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Timer::cpuMHz(), first);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Timer, LapMeasuresFromTheSameStart) {
  const double mhz = Timer::cpuMHz();
  Timer::start_counter();
  const double ticksBefore = Timer::ticks();
  const double lap1 = Timer::lap();
  const double ticksBetween = Timer::ticks();
  const double lap2 = Timer::lap();
  if (mhz > 0) {
    EXPECT_GE(lap1, ticksBefore / mhz / 1e6);
    EXPECT_LE(lap1, ticksBetween / mhz / 1e6);
    EXPECT_GE(lap2, lap1) << "lap does not restart the counter";
  } else {
    EXPECT_TRUE(std::isnan(lap1));
    EXPECT_TRUE(std::isnan(lap2));
  }
}

// Several threads start, read and convert at once: every reading is a small
// difference from a recent start (below zero, that is just under 2^64, when
// another thread started after this one read the counter), and the frequency
// is looked up once for all. Under ThreadSanitizer this also shows that
// there is no data race.
TEST(Timer, ThreadsStartAndReadTogether) {
  constexpr int kThreads = 8;
  std::vector<double> frequencies(kThreads, -1.0);
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &frequencies, &bad] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 10 == 0) Timer::start_counter();
        const double ticks = Timer::ticks();
        if (!(ticks < 4e9 || ticks > 18446744073709551616.0 - 4e9)) ++bad[std::size_t(t)];
      }
      frequencies[std::size_t(t)] = Timer::cpuMHz();
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(bad[std::size_t(t)], 0) << "thread " << t;
    EXPECT_EQ(frequencies[std::size_t(t)], Timer::cpuMHz()) << "thread " << t;
  }
}

}  // namespace
