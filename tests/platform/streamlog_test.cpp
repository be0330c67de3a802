// The log stream: the level filter, the message prefix, the scoped settings,
// and a threshold changed by one thread while others ask it.

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "streamlog/streamlog.h"

namespace {

TEST(Streamlog, WritesAtAndAboveTheThresholdWithTheLevelInFront) {
  std::ostringstream text;
  // The buffer is declared before the redirect, so it is destroyed after it and the log never
  // points at a dead stream.
  streamlog::ScopedStream redirect(text);
  streamlog::ScopedLevel level(streamlog::Level::WARNING);
  int evaluated = 0;
  streamlog_out(MESSAGE) << "hidden " << ++evaluated << "\n";
  streamlog_out(WARNING) << "shown\n";
  streamlog_out(ERROR) << "also shown\n";
  EXPECT_EQ(text.str(), "[ WARNING ] shown\n[ ERROR ] also shown\n");
  EXPECT_EQ(evaluated, 0) << "a message below the threshold is not even built";
}

TEST(Streamlog, ScopedSettingsAreRestored) {
  const streamlog::Level before = streamlog::out().level();
  // Declared outside the block so that its text can still be read once both scoped settings have
  // ended.
  std::ostringstream inner;
  {
    streamlog::ScopedLevel level(streamlog::Level::DEBUG3);
    streamlog::ScopedStream redirect(inner);
    EXPECT_EQ(streamlog::out().level(), streamlog::Level::DEBUG3);
    // The message level equals the threshold, which must be enough to let it through.
    streamlog_out(DEBUG3) << "x\n";
  }
  EXPECT_EQ(streamlog::out().level(), before);
  EXPECT_EQ(inner.str(), "[ DEBUG3 ] x\n");
}

TEST(Streamlog, ThresholdAndTargetChangeWhileOtherThreadsAsk) {
  std::ostringstream sink;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<long> active{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      long n = 0;
      while (!stop.load()) n += streamlog_level(ERROR) ? 1 : 0;
      active += n;
    });
  const streamlog::Level before = streamlog::out().level();
  for (int i = 0; i < 2000; ++i) {
    // Even rounds set DEBUG0 and odd rounds SILENT; the last round, i = 1999, leaves SILENT, hence
    // the explicit restore after the join.
    streamlog::out().setLevel(i % 2 ? streamlog::Level::SILENT : streamlog::Level::DEBUG0);
    // setStream hands back the target it replaces, so each round ends with the stream it began
    // with.
    std::ostream* previous = streamlog::out().setStream(&sink);
    streamlog::out().setStream(previous);
  }
  // Must precede the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  streamlog::out().setLevel(before);
  EXPECT_EQ(streamlog::out().level(), before);
  // The readers only query the level and nothing here logs a message, so the sink stays empty.
  EXPECT_TRUE(sink.str().empty());
}

}  // namespace
