// The device module in a user's C program, over a bench of two emulated
// boards: OpenDeviceBySerial picks the FT2232H's channel A by its name, and
// the program streams from it alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "testbed.h"

using fifo_emulator::EmulatedChip;
using ::testing::HasSubstr;

namespace {

bool Claimed(const EmulatedChip &chip, int channel)
{
    const std::vector<fifo_emulator::WireEvent> events = chip.Events();
    const std::string claim = "claim " + std::to_string(channel);
    return std::any_of(events.begin(), events.end(),
                       [&](const fifo_emulator::WireEvent &event) { return event.text == claim; });
}

TEST(DeviceBySerialTest, CProgramStreamsFromTheBoardItNames)
{
    // The program is a child, which reaches the chips over the socket.
    fifo_emulator::Testbed bus(fifo_emulator::Transport::Socket);
    fifo_emulator::Stream counter;
    counter.source = fifo_emulator::Source::Counter;
    EmulatedChip &single = bus.Attach(fifo_emulator::SingleChannelChip("FT1AAAAA"), counter);
    EmulatedChip &dual = bus.Attach(fifo_emulator::DualChannelChip("FT2BBBBB"), counter);
    child_process::Options options;
    options.program = FIFO_TEST_STREAM_SECOND_BOARD;
    options.environment = bus.ChildEnvironment();
    options.killAfterSeconds = 60;
    const child_process::Result result = child_process::Run(options);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("FT_Open OK \r\n"));
    EXPECT_THAT(result.out, HasSubstr("streamed=16777216 breaks=0\n"));
    EXPECT_GE(dual.Totals().delivered, uint64_t{16} << 20);
    EXPECT_EQ(single.Totals().delivered, 0u);
    EXPECT_TRUE(Claimed(dual, 0));
    EXPECT_FALSE(Claimed(dual, 1)) << "channel B is another device";
    EXPECT_FALSE(Claimed(single, 0)) << "the other board is left alone";
}

} // namespace
