// A multi-channel chip's entries make one board only when they name one
// chip: the same serial (or, blank, description) with A, B, ... in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "board_survey.h"
#include "case_name.h"

namespace {

struct Listed {
    uint32_t type;
    uint32_t locId;
    const char *serial;
    const char *description;
};

struct GroupCase {
    const char *name;
    std::vector<Listed> entries;
    std::vector<size_t> counts; // of each board, in order
};
FIFO_PRINT_ROW_AS_NAME(GroupCase)

const uint32_t k232h = FT_DEVICE_232H;
const uint32_t k2232h = FT_DEVICE_2232H;
const uint32_t k4232h = FT_DEVICE_4232H;

const GroupCase kGroups[] = {
    {"SingleChannelChips", {{k232h, 1, "FT1", "FT232H"}, {k232h, 2, "FT2", "FT232H"}}, {1, 1}},
    {"DualChannelChip",
     {{k2232h, 1, "FT2BA", "Dual RS232-HS A"}, {k2232h, 1, "FT2BB", "Dual RS232-HS B"}},
     {2}},
    // The vendor's driver gives each channel a location of its own.
    {"DualChannelChipChannelsAtTwoLocations",
     {{k2232h, 0x21, "FT2BA", "Dual RS232-HS A"}, {k2232h, 0x22, "FT2BB", "Dual RS232-HS B"}},
     {2}},
    {"BlankDualChannelChip",
     {{k2232h, 1, "", "Dual RS232-HS A"}, {k2232h, 1, "", "Dual RS232-HS B"}},
     {2}},
    {"QuadChannelChip",
     {{k4232h, 1, "Q1A", "Quad RS232-HS A"},
      {k4232h, 1, "Q1B", "Quad RS232-HS B"},
      {k4232h, 1, "Q1C", "Quad RS232-HS C"},
      {k4232h, 1, "Q1D", "Quad RS232-HS D"}},
     {4}},
    {"TwoDualChannelChips",
     {{k2232h, 1, "X1A", "Dual RS232-HS A"},
      {k2232h, 1, "X1B", "Dual RS232-HS B"},
      {k2232h, 2, "X2A", "Dual RS232-HS A"},
      {k2232h, 2, "X2B", "Dual RS232-HS B"}},
     {2, 2}},
    // Channel B of another chip is not this one's.
    {"ChannelBOfAnotherSerial",
     {{k2232h, 1, "X1A", "Dual RS232-HS A"}, {k2232h, 2, "X2B", "Dual RS232-HS B"}},
     {1, 1}},
    {"ChannelsOutOfOrder",
     {{k2232h, 1, "X1B", "Dual RS232-HS B"}, {k2232h, 1, "X1A", "Dual RS232-HS A"}},
     {1, 1}},
    // A blank chip's channel beside a programmed one's of the same product.
    {"BlankBesideProgrammed",
     {{k2232h, 1, "", "Dual RS232-HS A"}, {k2232h, 2, "X2B", "Dual RS232-HS B"}},
     {1, 1}},
    {"HeldDualChannelChipIsToldByItsLocation",
     {{k2232h, 0x01030000, "", ""}, {k2232h, 0x01030000, "", ""}, {k232h, 0x01040000, "", ""}},
     {2, 1}},
    {"HeldChannelsOfTwoChips",
     {{k2232h, 0x01030000, "", ""}, {k2232h, 0x01040000, "", ""}},
     {1, 1}},
};

class ChannelGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(ChannelGroupTest, BoardsAndTheirChannels)
{
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    for (const Listed &listed : GetParam().entries) {
        FT_DEVICE_LIST_INFO_NODE entry{};
        entry.Type = listed.type;
        entry.LocId = listed.locId;
        std::strncpy(entry.SerialNumber, listed.serial, sizeof entry.SerialNumber - 1);
        std::strncpy(entry.Description, listed.description, sizeof entry.Description - 1);
        entries.push_back(entry);
    }
    std::vector<size_t> counts;
    size_t next = 0;
    for (const board_survey::Group &group : board_survey::GroupChannels(entries)) {
        EXPECT_EQ(group.first, next);
        next = group.first + group.count;
        counts.push_back(group.count);
    }
    EXPECT_EQ(counts, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(Lists, ChannelGroupTest, ::testing::ValuesIn(kGroups), CaseName());

} // namespace
