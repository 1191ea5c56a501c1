// The simulated bus as the listing calls and the opens see it: each device
// item's chip, EEPROM and holder, one entry per channel. Other tests and
// tools trust these entries to be what the adapter lists over the emulated
// chip, so each field is checked exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "eeprom_codec.h"
#include "listed_devices.h"

using ::testing::HasSubstr;

namespace {

class SimDeviceListTest : public DeviceFixture {
protected:
    // A failed ASSERT returns from this helper only. The test is marked failed, but its body goes
    // on with whatever the scenario left attached.
    void Apply(const std::string &scenario)
    {
        std::string error;
        ASSERT_TRUE(fifo_sim::ApplyScenario(scenario, &error)) << error;
    }
};

const uint32_t kHiSpeed = FT_FLAGS_HISPEED;
const uint32_t kHeld = FT_FLAGS_HISPEED | FT_FLAGS_OPENED;
// The USB vendor id sits in the upper 16 bits and the product id in the lower: 0x0403 and 0x6014
// here.
const uint32_t kFt232hId = 0x04036014;
const uint32_t kFt2232hId = 0x04036010;

TEST_F(SimDeviceListTest, EachItemListsItsChannelsWithItsChipEepromAndPort)
{
    // Five items make seven entries, 1 + 2 + 1 + 2 + 1, because an ft2232h lists both channels.
    // The location follows the item, not the entry: both channels of the second item show
    // 0x01030000 and the next item 0x01040000. A blank EEPROM leaves the serial empty but still
    // gives the chip's default description, while the held item shows neither its serial nor a
    // description.
    Apply("device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank;"
          "device=,chip=ft2232h,eeprom=blank;device=FT3CCCCC,chip=ft232h,held=1");
    EXPECT_THAT(
        ListedDevices(),
        ::testing::ElementsAre(
            ListedDevice{kHiSpeed, FT_DEVICE_232H, kFt232hId, 0x01020000, "FT1AAAAA", "FT232H"},
            ListedDevice{kHiSpeed, FT_DEVICE_2232H, kFt2232hId, 0x01030000, "FT2BBBBBA",
                         "Dual RS232-HS A"},
            ListedDevice{kHiSpeed, FT_DEVICE_2232H, kFt2232hId, 0x01030000, "FT2BBBBBB",
                         "Dual RS232-HS B"},
            ListedDevice{kHiSpeed, FT_DEVICE_232H, kFt232hId, 0x01040000, "", "Single RS232-HS"},
            ListedDevice{kHiSpeed, FT_DEVICE_2232H, kFt2232hId, 0x01050000, "", "Dual RS232-HS A"},
            ListedDevice{kHiSpeed, FT_DEVICE_2232H, kFt2232hId, 0x01050000, "", "Dual RS232-HS B"},
            ListedDevice{kHeld, FT_DEVICE_232H, kFt232hId, 0x01060000, "", ""}));
    EXPECT_THAT(CallsOf(fifo_sim::Op::CreateDeviceInfoList),
                ::testing::ElementsAre("FT_CreateDeviceInfoList -> 0 count=7"));
    // Index 1 is channel A of the second item, as the first item fills only index 0. This pins the
    // trace text of a detail call as well as its values.
    EXPECT_EQ(CallsOf(fifo_sim::Op::GetDeviceInfoDetail)[1],
              "FT_GetDeviceInfoDetail index=1 -> 0 flags=0x2 type=6 id=0x04036010 loc=0x01030000 "
              "serial=\"FT2BBBBBA\" description=\"Dual RS232-HS A\" h=0x0");
}

TEST_F(SimDeviceListTest, ChannelsOpenByTheirOwnNamesOnlyAndListTheirHandle)
{
    // The bus lists four entries: channels A and B of FT2BBBBB, the blank chip and the held one.
    // The failing opens show that a two-channel chip is not found without its channel letter, that
    // an empty serial does not match the blank chip, and that a held device is found but refused.
    Apply("device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank;device=FT3CCCCC,held=1");
    const struct {
        const char *name;
        uint32_t flags;
        FT_STATUS status;
    } opens[] = {
        {"FT2BBBBB", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND},
        {"Dual RS232-HS", FT_OPEN_BY_DESCRIPTION, FT_DEVICE_NOT_FOUND},
        {"", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND},
        {"FT3CCCCC", FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_OPENED},
        {"FT2BBBBBB", FT_OPEN_BY_SERIAL_NUMBER, FT_OK},
        {"Single RS232-HS", FT_OPEN_BY_DESCRIPTION, FT_OK},
    };
    // Only successful opens are kept, in table order: opened[0] is channel B of FT2BBBBB and
    // opened[1] the blank chip opened by its description. The checks below index by that order.
    std::vector<FT_HANDLE> opened;
    for (const auto &open : opens) {
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(FT_OpenEx(const_cast<char *>(open.name), open.flags, &handle), open.status)
            << open.name;
        if (open.status == FT_OK) {
            opened.push_back(handle);
        }
    }
    std::vector<FT_HANDLE> handles;
    for (const ListedDevice &entry : ListedDevices()) {
        handles.push_back(entry.handle);
    }
    EXPECT_EQ(handles, (std::vector<FT_HANDLE>{nullptr, opened[0], opened[1], nullptr}))
        << "only this process's own handles are listed, the held device's flag says the rest";
    ASSERT_EQ(FT_Close(opened[0]), FT_STATUS{FT_OK});
    EXPECT_EQ(ListedDevices()[1].handle, nullptr) << "a closed channel lists no handle";
}

TEST_F(SimDeviceListTest, BothChannelsReachTheChipsOneEepromOfItsOwnImage)
{
    // The global eeprom=uart and the item's eeprom=fifo disagree on purpose, so the image read
    // back tells which one took effect.
    Apply("eeprom=uart;device=FT2BBBBB,chip=ft2232h,eeprom=fifo");
    FT_HANDLE channelB = nullptr;
    ASSERT_EQ(FT_OpenEx(const_cast<char *>("FT2BBBBBB"), FT_OPEN_BY_SERIAL_NUMBER, &channelB),
              FT_STATUS{FT_OK});
    const std::vector<uint16_t> image = fifo_sim::Eeprom(0);
    // Starts as the other chip, so the check below passes only if ChipOfImage really writes its
    // answer.
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    ASSERT_TRUE(eeprom_codec::ChipOfImage(image, &chip));
    EXPECT_EQ(chip, eeprom_codec::Chip::Ft2232h);
    EXPECT_EQ(eeprom_codec::WhyChannelAIsNoFifo(image), "") << "the item's eeprom= over the global";
    // Eeprom takes the index of a channel, not of an item, so 0 and 1 are the two channels of this
    // one chip and must give the same image.
    EXPECT_EQ(fifo_sim::Eeprom(1), image);
    ASSERT_EQ(FT_WriteEE(channelB, 0x7E, 0x1234), FT_STATUS{FT_OK});
    EXPECT_EQ(fifo_sim::Eeprom(0)[0x7E], 0x1234) << "a write through B lands in A's EEPROM";
}

// A 93Cx6 takes only the address bits it has: past its size an offset wraps,
// so a 93C46 reads its 64 words again from 64 on, which is how a programmed
// one tells its size. The chip powers up from the first 128 words of any.
TEST_F(SimDeviceListTest, EachEepromPartWrapsPastItsSize)
{
    // With 64 words, offset 66 reads word 2 and offset 69 writes word 5. With 256 words the same
    // two cells are reached through 258 and 261. Reading and writing use different cells, so one
    // check cannot satisfy the other.
    for (const uint32_t words : {64u, 128u, 256u}) {
        Apply("device=FT1AAAAA;eeprom-size=" + std::to_string(words));
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(FT_OpenEx(const_cast<char *>("FT1AAAAA"), FT_OPEN_BY_SERIAL_NUMBER, &handle),
                  FT_STATUS{FT_OK})
            << words << " words: the chip shows the serial its image holds";
        ASSERT_EQ(fifo_sim::Eeprom(0).size(), words);
        uint16_t word = 0;
        ASSERT_EQ(FT_ReadEE(handle, words + 2, &word), FT_STATUS{FT_OK});
        EXPECT_EQ(word, fifo_sim::Eeprom(0)[2]) << words;
        ASSERT_EQ(FT_WriteEE(handle, words + 5, 0xBEEF), FT_STATUS{FT_OK});
        EXPECT_EQ(fifo_sim::Eeprom(0)[5], 0xBEEF) << words;
        // Word 200 exists only in the 256-word part, so the smaller sizes have to skip this check.
        if (words > 128) {
            EXPECT_EQ(fifo_sim::Eeprom(0)[200], 0xFFFF) << "past the image, the part is erased";
        }
        ASSERT_EQ(FT_Close(handle), FT_STATUS{FT_OK});
        // Each round applies its own device and size, so the simulator is cleared first and index
        // 0 is again the device just attached.
        fifo_sim::Reset();
    }
    std::string error;
    EXPECT_FALSE(fifo_sim::ApplyScenario("eeprom-size=100", &error));
    EXPECT_THAT(error, HasSubstr("eeprom-size=64, eeprom-size=128 or eeprom-size=256"));
}

TEST_F(SimDeviceListTest, BadDeviceItemsAreNamed)
{
    // The last three rows cover an unnamed device. It needs eeprom=blank in its own item: neither
    // a global eeprom=blank nor choosing another chip is enough. The colour row expects the whole
    // offending item quoted in the error.
    const struct {
        const char *scenario;
        const char *errorPart;
    } cases[] = {
        {"device=X,chip=ft4232h", "chip=ft232h|ft2232h"},
        {"device=X,eeprom=full", "eeprom=fifo|uart|blank"},
        {"device=X,held=2", "held=0|1"},
        {"device=X,colour=red", "'device=X,colour=red'"},
        {"device=,eeprom=fifo", "needs eeprom=blank"},
        {"eeprom=blank;device=", "needs eeprom=blank"},
        {"device=,chip=ft2232h", "needs eeprom=blank"},
    };
    for (const auto &bad : cases) {
        std::string error;
        EXPECT_FALSE(fifo_sim::ApplyScenario(bad.scenario, &error)) << bad.scenario;
        EXPECT_THAT(error, HasSubstr(bad.errorPart)) << bad.scenario;
    }
    // Starts at 1 so that the expected 0 has to come from the call.
    uint32_t count = 1;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_STATUS{FT_OK});
    EXPECT_EQ(count, 0u) << "a rejected item attaches nothing";
}

} // namespace
