/*
 * Lists the devices the driver sees and matches them to the serial a user gives. ListDevices
 * supplies the list that the other functions search: ChannelName turns a board's serial into its
 * first channel's, and WhyNotOpened uses the same list to explain a failed open. An empty list
 * stands for both no devices and a failed driver call.
 */
#include "board_serial.h"

#include <cstring>

#include "board_eeprom.h"
#include "status_text.h"

namespace {

// The list's fields are fixed arrays that a driver may fill to the end.
std::string Field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string SerialOf(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    return Field(entry.SerialNumber, sizeof entry.SerialNumber);
}

bool MultiChannel(uint32_t type)
{
    return type == FT_DEVICE_2232C || type == FT_DEVICE_2232H || type == FT_DEVICE_4232H;
}

// A multi-channel chip lists each channel; the board is its first.
bool LaterChannel(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    if (!MultiChannel(entry.Type)) {
        return false;
    }
    const std::string description = Field(entry.Description, sizeof entry.Description);
    // A space before the last character marks a channel letter: a description ending in " B" is a
    // later channel, one ending in " A" the first. Only without such an ending does the serial's
    // last letter decide, and an entry with no serial either counts as a first channel.
    if (description.size() >= 2 && description[description.size() - 2] == ' ') {
        return description.back() != 'A';
    }
    const std::string serial = SerialOf(entry);
    return !serial.empty() && serial.back() != 'A';
}

// How a user names the board: a multi-channel chip by its serial without
// the channel's letter.
std::string BoardSerial(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    std::string serial = SerialOf(entry);
    // A serial that is just "A" is kept, since dropping the letter would leave nothing to name the
    // board by.
    if (MultiChannel(entry.Type) && serial.size() > 1 && serial.back() == 'A') {
        serial.pop_back();
    }
    return serial;
}

} // namespace

std::vector<FT_DEVICE_LIST_INFO_NODE> ListDevices()
{
    uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) {
        return {};
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> list(count);
    if (FT_GetDeviceInfoList(list.data(), &count) != FT_OK) {
        return {};
    }
    // The second call may report fewer devices than the first, so entries it did not fill are
    // dropped; the list never grows past what was allocated.
    list.resize(count < list.size() ? count : list.size());
    return list;
}

bool Listed(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list, const std::string &serial)
{
    for (const FT_DEVICE_LIST_INFO_NODE &entry : list) {
        // An empty serial matches nothing, or a device that shows no serial would pass for the one
        // asked for.
        if (!serial.empty() && SerialOf(entry) == serial) {
            return true;
        }
    }
    return false;
}

std::string ChannelName(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list,
                        const std::string &serial)
{
    // An exact match wins. With "X1A" and "X1B" listed, "X1" becomes "X1A"; a serial found neither
    // way comes back unchanged, and the open then reports it.
    return !Listed(list, serial) && Listed(list, serial + "A") ? serial + "A" : serial;
}

std::string WhyNotOpened(const std::vector<FT_DEVICE_LIST_INFO_NODE> &list,
                         const std::string &serial, const std::string &tool)
{
    std::string why;
    // These point into the caller's list, so they hold only while it is left unchanged.
    std::vector<const FT_DEVICE_LIST_INFO_NODE *> boards;
    for (const FT_DEVICE_LIST_INFO_NODE &entry : list) {
        if (LaterChannel(entry)) {
            continue;
        }
        boards.push_back(&entry);
        const std::string description = Field(entry.Description, sizeof entry.Description);
        // A board held by another program may show nothing but its flags;
        // a blank one shows its chip's own description and no serial.
        if (SerialOf(entry).empty() && !description.empty()) {
            why += tool + ": an " + status_text::DeviceTypeName(entry.Type) +
                   " with a blank EEPROM is plugged in (\"" + description +
                   "\", no serial): program it with 'fifo-eeprom --set-fifo --init --size WORDS' "
                   "(" +
                   PartSizes() + "), then replug it\n";
        }
    }
    // Another serial is suggested only when a single board is plugged in, as with several there is
    // no telling which was meant. A blank board's message takes precedence.
    if (why.empty() && boards.size() == 1 && !Listed(list, serial) && !Listed(list, serial + "A")) {
        const std::string seen = BoardSerial(*boards.front());
        if (!seen.empty()) {
            why = tool + ": no board has serial " + serial + "; the one plugged in has " + seen +
                  ": run '" + tool + " --serial " + seen + "'\n";
        }
    }
    return why;
}
