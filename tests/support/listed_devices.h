// The device list as a program reads it: each entry's fields, checked
// against FT_GetDeviceInfoDetail's copy of the same entry.
#ifndef FIFO_TESTS_LISTED_DEVICES_H
#define FIFO_TESTS_LISTED_DEVICES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ftd2xx_api.h"

// Reads the driver's device list into plain values that tests can compare and print. ListedDevices
// first has the driver build the list, then copies it out and asks for each entry again by index,
// expecting both answers to agree. A mismatch is recorded as a non-fatal gtest failure, so the
// walk goes on and the entries are still returned.
struct ListedDevice {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t locId;
    std::string serial;
    std::string description;
    FT_HANDLE handle = nullptr;
};

// The handle is left out: a test names the one it opened where it matters.
inline bool operator==(const ListedDevice &a, const ListedDevice &b)
{
    return a.flags == b.flags && a.type == b.type && a.id == b.id && a.locId == b.locId &&
           a.serial == b.serial && a.description == b.description;
}

inline std::ostream &operator<<(std::ostream &out, const ListedDevice &entry)
{
    // std::hex stays set on the stream, so std::dec restores decimal for later output; an id of 26
    // prints as 0x1a.
    return out << "{flags=" << entry.flags << " type=" << entry.type << " id=0x" << std::hex
               << entry.id << " loc=0x" << entry.locId << std::dec << " serial=\"" << entry.serial
               << "\" description=\"" << entry.description << "\" handle=" << entry.handle << "}";
}

inline std::vector<ListedDevice> ListedDevices()
{
    uint32_t count = 0;
    EXPECT_EQ(FT_CreateDeviceInfoList(&count), FT_STATUS{FT_OK});
    // The extra node keeps data() pointing at a real element when count is 0.
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count + 1);
    uint32_t copied = 0;
    EXPECT_EQ(FT_GetDeviceInfoList(nodes.data(), &copied), FT_STATUS{FT_OK});
    EXPECT_EQ(copied, count);
    std::vector<ListedDevice> entries;
    for (uint32_t index = 0; index < count; ++index) {
        const FT_DEVICE_LIST_INFO_NODE &node = nodes[index];
        entries.push_back(ListedDevice{node.Flags, node.Type, node.ID, node.LocId,
                                       node.SerialNumber, node.Description, node.ftHandle});
        uint32_t flags = 0, type = 0, id = 0, locId = 0;
        // The call receives no buffer sizes, so these arrays must fit the longest strings it
        // writes.
        char serial[16] = {};
        char description[64] = {};
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(
            FT_GetDeviceInfoDetail(index, &flags, &type, &id, &locId, serial, description, &handle),
            FT_STATUS{FT_OK});
        // The outer parentheses stop the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((ListedDevice{flags, type, id, locId, serial, description}), entries.back());
        EXPECT_EQ(handle, node.ftHandle);
    }
    return entries;
}

#endif
