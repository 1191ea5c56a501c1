// How far ahead the in-process chip's clock sets its timer: it follows the
// lateness of its wakes, and never spends more than its share of the time,
// whatever the machine's stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "wake_margin.h"

namespace {

using fifo_emulator::WakeMargin;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = fifo_emulator::Clock;
using Duration = Clock::duration;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

struct Look {
    Duration at;    // after the start
    Duration until; // the due instant, after the look
};

TEST(WakeMarginTest, AheadFollowsTheLatenessSeenWithinWhatTheTimeSaved)
{
    const struct {
        const char *what;
        std::vector<Duration> lateness; // of the wakes so far
        std::vector<Look> looks;        // the last one's answer counts
        Duration ahead;
    } cases[] = {
        {"no wake seen yet", {}, {{milliseconds(100), milliseconds(500)}}, Duration::zero()},
        {"a late wake, time saved",
         {microseconds(80)},
         {{milliseconds(100), milliseconds(500)}},
         microseconds(80)},
        {"the latest of several late wakes",
         {microseconds(30), microseconds(90)},
         {{milliseconds(100), milliseconds(500)}},
         microseconds(90)},
        {"little time passed, its share alone",
         {microseconds(80)},
         {{milliseconds(2), milliseconds(500)}},
         microseconds(20)},
        {"due sooner than the margin",
         {microseconds(80)},
         {{milliseconds(100), microseconds(30)}},
         microseconds(30)},
        {"due already",
         {microseconds(80)},
         {{milliseconds(100), Duration::zero()}},
         Duration::zero()},
        {"past due", {microseconds(80)}, {{milliseconds(100), -milliseconds(1)}}, Duration::zero()},
        {"a stall of the machine, capped",
         {milliseconds(40)},
         {{seconds(1), milliseconds(500)}},
         WakeMargin::kLongest},
        {"what a look gave is spent",
         {milliseconds(40)},
         {{seconds(1), milliseconds(500)}, {seconds(1) + milliseconds(10), milliseconds(500)}},
         microseconds(100)},
        {"a punctual wake after a late one sinks it by its part",
         {microseconds(256), Duration::zero()},
         {{milliseconds(100), milliseconds(500)}},
         microseconds(255)},
        {"a wake less late than the margin sinks it the same",
         {microseconds(256), microseconds(10)},
         {{milliseconds(100), milliseconds(500)}},
         microseconds(255)},
        {"a later wake raises it at once",
         {microseconds(20), microseconds(120)},
         {{milliseconds(100), milliseconds(500)}},
         microseconds(120)},
    };
    for (const auto &row : cases) {
        WakeMargin margin(kStart);
        for (const Duration late : row.lateness) {
            margin.Woke(late);
        }
        Duration ahead = Duration::max();
        for (const Look &look : row.looks) {
            ahead = margin.Ahead(kStart + look.at, kStart + look.at + look.until);
        }
        EXPECT_EQ(ahead, row.ahead) << row.what;
    }
}

TEST(WakeMarginTest, PunctualWakesTakeTheMarginBackDown)
{
    WakeMargin margin(kStart);
    margin.Woke(microseconds(100));
    for (int wake = 0; wake < 20 * WakeMargin::kSinking; ++wake) {
        margin.Woke(Duration::zero());
    }
    EXPECT_LT(margin.Ahead(kStart + seconds(1), kStart + seconds(2)), microseconds(1));
}

// However often the clock looks, what it gives never passes its share of
// the time gone by, beyond what it saved at the start.
TEST(WakeMarginTest, LooksEveryFewMillisecondsSpendTheirShareAtMost)
{
    WakeMargin margin(kStart);
    margin.Woke(microseconds(200));
    Duration given = Duration::zero();
    const Duration kEvery = milliseconds(2);
    const int kLooks = 5000;
    for (int look = 1; look <= kLooks; ++look) {
        const Clock::time_point now = kStart + look * kEvery;
        given += margin.Ahead(now, now + kEvery);
    }
    EXPECT_LE(given, kLooks * kEvery / WakeMargin::kTimeShare);
    EXPECT_GT(given, kLooks * kEvery / WakeMargin::kTimeShare / 2);
}

} // namespace
