// The emulated chip's modes and EEPROM as a program meets them: the FIFO
// moves data only in synchronous FIFO mode, set from the reset mode, on a
// chip whose EEPROM makes channel A a 245 FIFO, as a real board's FPGA runs
// on the clock the chip puts out in that mode only.
#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "device_over_emulator.h"
#include "device_serial.h"
#include "fifo_setup/device.h"
#include "stream_helpers.h"
#include "testbed.h"

using eeprom_codec::BuiltInImage;
using fifo_emulator::EmulatedChip;
using fifo_emulator::Source;
using fifo_emulator::Stream;

namespace {

const char *const kSerial = DEVICE_SERIAL;

struct ModeCase {
    const char *name;
    BuiltInImage eeprom;
    std::vector<uint8_t> modes; // bit modes set after the open, in order
    bool streams;
    bool wasInMode; // it streamed for a while, before a later mode ended it
};
FIFO_PRINT_ROW_AS_NAME(ModeCase)

class ChipModeTest : public DeviceOverEmulatorTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    EmulatedChip &AttachChip()
    {
        fifo_emulator::ChipModel model = fifo_emulator::SingleChannelChip(kSerial);
        model.eeprom = fifo_emulator::EepromImage(model, GetParam().eeprom);
        return bus_.Attach(model, Stream{Source::Counter});
    }
    void SetModes()
    {
        for (const uint8_t mode : GetParam().modes) {
            ASSERT_EQ(FT_SetBitMode(deviceHandle, 0xFF, mode), FT_OK);
        }
    }
};

TEST_P(ChipModeTest, TheFifoMovesDataOnlyInSynchronousFifoMode)
{
    EmulatedChip &chip = AttachChip();
    ASSERT_EQ(OpenDevice(), 1);
    SetModes();
    ASSERT_EQ(FT_Purge(deviceHandle, FT_PURGE_RX), FT_OK);
    std::vector<uint8_t> block(4096);
    uint32_t read = 0;
    ReadWithTimeout(block.data(), static_cast<uint32_t>(block.size()), &read);
    if (GetParam().streams) {
        ASSERT_EQ(read, block.size());
        EXPECT_EQ(stream_helpers::FirstCounterBreak(block, block[0]), block.size());
    } else {
        // What was on its way before the mode ended may still come; then
        // nothing more does.
        for (int more = 0; read != 0 && more < 64; ++more) {
            ReadWithTimeout(block.data(), static_cast<uint32_t>(block.size()), &read);
        }
        EXPECT_EQ(read, 0u) << "the FPGA has no clock, yet data came";
        const uint64_t delivered = chip.Totals().delivered;
        usleep(200000);
        EXPECT_EQ(chip.Totals().delivered, delivered);
        if (!GetParam().wasInMode) {
            EXPECT_EQ(delivered, 0u);
        }
    }

    // The other way: a sink with no clock takes nothing, so the transmit
    // FIFO fills and the rest of the write waits.
    std::vector<uint8_t> out(16384, 0x5A);
    uint32_t written = 0;
    ASSERT_EQ(FT_Write(deviceHandle, out.data(), static_cast<uint32_t>(out.size()), &written),
              FT_OK);
    const auto start = stream_helpers::Clock::now();
    while (chip.Written(0).count < out.size() && stream_helpers::MillisecondsSince(start) < 500) {
        usleep(10000);
    }
    if (GetParam().streams) {
        EXPECT_EQ(chip.Written(0).count, out.size());
    } else {
        EXPECT_LE(chip.Written(0).count, chip.Model().fifoBytes);
    }
    EXPECT_EQ(FT_Purge(deviceHandle, FT_PURGE_RX | FT_PURGE_TX), FT_OK); // the unsent rest
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChipModeTest,
    ::testing::Values(
        ModeCase{"FifoEepromAndTheMode", BuiltInImage::Fifo, {0x00, 0x40}, true, true},
        ModeCase{"NoModeSet", BuiltInImage::Fifo, {}, false, false},
        ModeCase{"ModeWithoutAResetFirst", BuiltInImage::Fifo, {0x01, 0x40}, false, false},
        ModeCase{"ModeThenReset", BuiltInImage::Fifo, {0x00, 0x40, 0x00}, false, true},
        ModeCase{"UartEeprom", BuiltInImage::Uart, {0x00, 0x40}, false, false}),
    CaseName());

} // namespace
