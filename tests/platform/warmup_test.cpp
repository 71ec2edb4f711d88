// The start's warm-up threads: the part that needs the application object runs
// only once it is up, and after the part that needs nothing; finishing waits
// for both.

#include "platform/qt/desktop/warmup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

using platform::qt::WarmUp;

struct Trace {
    std::mutex mutex;
    std::string steps;

    void add(const char* step) {
        const std::lock_guard lock(mutex);
        steps += step;
    }
    std::string read() {
        const std::lock_guard lock(mutex);
        return steps;
    }
};

TEST(WarmUp, TheSecondPartRunsOnlyWithTheApplicationAndFinishingWaitsForIt) {
    Trace trace;
    {
        WarmUp warmUp([&trace] { trace.add("before "); },
                      [&trace] {
                          // Slower than the caller, so that an early return
                          // of finish() is seen.
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          trace.add("with");
                      });
        WarmUp::WhileApplicationLives lives(warmUp);
        lives.finish();
        EXPECT_EQ(trace.read(), "before with");
    }
    EXPECT_EQ(trace.read(), "before with") << "finished once, never run again";
}

TEST(WarmUp, WithoutTheApplicationTheSecondPartNeverRuns) {
    Trace trace;
    {
        const WarmUp warmUp([&trace] { trace.add("before "); }, [&trace] { trace.add("with"); });
    }
    EXPECT_EQ(trace.read(), "before ");
}

} // namespace
