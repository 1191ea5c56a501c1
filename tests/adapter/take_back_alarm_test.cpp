// The alarm the adapter's thread sleeps on while callers have the events: a
// ring is never lost, a sleep after one waits for the next, and a caller
// setting it ahead again keeps it quiet. Spans are short and the bounds
// loose: the cases are about order, not about the machine's timing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "take_back_alarm.h"

namespace {

using fifo_libftdi::TakeBackAlarm;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kSpan(40);
const milliseconds kLongest(5000);

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(TakeBackAlarmTest, ARingBeforeTheSleepEndsItAtOnceAndTheNextSleepWaitsForTheNextRing)
{
    TakeBackAlarm alarm(kSpan);
    alarm.RingNow();
    const Clock::time_point start = Clock::now();
    alarm.Sleep(kLongest);
    EXPECT_LT(MillisecondsSince(start), 1000) << "the ring before the sleep was lost";
    EXPECT_FALSE(alarm.Pending());

    const Clock::time_point again = Clock::now();
    alarm.Sleep(milliseconds(60));
    EXPECT_GE(MillisecondsSince(again), 59) << "the ring was not taken, so a sleeper would spin";
}

TEST(TakeBackAlarmTest, SetAheadIsPendingUntilItRingsASpanLaterAtTheSoonest)
{
    TakeBackAlarm alarm(kSpan);
    EXPECT_FALSE(alarm.Pending()) << "a new alarm is not set";
    const Clock::time_point start = Clock::now();
    alarm.SetAhead();
    EXPECT_TRUE(alarm.Pending());
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    EXPECT_GE(slept, 39) << "rang before its span";
    EXPECT_LT(slept, 1000) << "did not ring";
    EXPECT_FALSE(alarm.Pending());
}

TEST(TakeBackAlarmTest, CallersSettingItAheadAgainKeepItQuietAndItRingsASpanAfterTheLast)
{
    TakeBackAlarm alarm(kSpan);
    alarm.SetAhead();
    // Six callers leave a wait 10 ms apart, each well within the span.
    std::thread callers([&] {
        for (int turn = 0; turn < 6; ++turn) {
            std::this_thread::sleep_for(milliseconds(10));
            alarm.SetAhead();
        }
    });
    const Clock::time_point start = Clock::now();
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    callers.join();
    EXPECT_GE(slept, 60 + 40 - 3) << "rang while the callers kept setting it ahead";
    EXPECT_LT(slept, 1000) << "did not ring after the last caller";
}

// Callers leaving waits every few milliseconds set the timer only now and
// then: a setting with more than a span left leaves the ring where it was.
TEST(TakeBackAlarmTest, ASettingWithMoreThanASpanLeftLeavesTheRingWhereItWas)
{
    const milliseconds span(100);
    TakeBackAlarm alarm(span);
    const Clock::time_point start = Clock::now();
    alarm.SetAhead(); // rings two spans on, at 200 ms
    std::this_thread::sleep_for(milliseconds(50));
    alarm.SetAhead(); // 150 ms left: set again, it would ring at 250 ms
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    EXPECT_GE(slept, 197) << "rang before two spans from the first setting";
    EXPECT_LT(slept, 240) << "the second setting moved the ring";
}

TEST(TakeBackAlarmTest, ARingFromAnotherThreadWakesTheSleeper)
{
    TakeBackAlarm alarm(kLongest);
    alarm.SetAhead();
    std::thread ringer([&] {
        std::this_thread::sleep_for(milliseconds(20));
        alarm.RingNow();
    });
    const Clock::time_point start = Clock::now();
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    ringer.join();
    EXPECT_LT(slept, 1000) << "the sleeper waited out the span set before the ring";
    EXPECT_FALSE(alarm.Pending()) << "a ring replaces the setting before it";
}

// Callers set it in memory only: a setting made while the sleeper sleeps
// with none before it must still wake it in time, not at its longest.
TEST(TakeBackAlarmTest, ASettingWhileTheSleeperSleepsWithNoneSetRingsWithinTwoSpans)
{
    TakeBackAlarm alarm(kSpan);
    std::thread caller([&] {
        std::this_thread::sleep_for(milliseconds(20));
        alarm.SetAhead();
    });
    const Clock::time_point start = Clock::now();
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    caller.join();
    EXPECT_GE(slept, 20 + 40 - 3) << "rang before a span after the setting";
    EXPECT_LT(slept, 1000) << "the sleeper slept past the setting made while it slept";
}

TEST(TakeBackAlarmTest, ANewSpanHoldsForTheSettingsAfterIt)
{
    TakeBackAlarm alarm(std::chrono::seconds(2));
    alarm.SetSpan(milliseconds(20));
    const Clock::time_point start = Clock::now();
    alarm.SetAhead();
    alarm.Sleep(kLongest);
    const double slept = MillisecondsSince(start);
    EXPECT_GE(slept, 19) << "rang before the new span";
    EXPECT_LT(slept, 1000) << "rang after the old span";
}

TEST(TakeBackAlarmTest, ASleepWithNoRingLastsItsLongest)
{
    TakeBackAlarm alarm(kSpan);
    const Clock::time_point start = Clock::now();
    alarm.Sleep(milliseconds(50));
    EXPECT_GE(MillisecondsSince(start), 49);
}

} // namespace
