#include "board_survey.h"

#include <algorithm>
#include <cstring>

#include "board_eeprom.h"
#include "board_open.h"
#include "eeprom_codec.h"
#include "host.h"
#include "status_text.h"

namespace board_survey {

namespace {

using eeprom_codec::Image;

size_t ChannelCount(uint32_t type)
{
    const eeprom_codec::ChipFacts *chip = eeprom_codec::ChipOfType(type);
    return chip != nullptr ? static_cast<size_t>(chip->channels) : 1;
}

// Of the chips the list names, those whose channel A the EEPROM can make a
// 245 FIFO that streams synchronously: the chips whose image the codec
// reads.
bool HasSyncFifo(uint32_t type)
{
    const eeprom_codec::ChipFacts *chip = eeprom_codec::ChipOfType(type);
    return chip != nullptr && chip->image != nullptr;
}

std::string Text(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

std::string SerialOf(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    return Text(entry.SerialNumber, sizeof entry.SerialNumber);
}

std::string DescriptionOf(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    return Text(entry.Description, sizeof entry.Description);
}

// The name without its channel's letter, when it ends in that letter (after
// a blank, for a description).
bool Stem(const std::string &name, char letter, const char *separator, std::string *stem)
{
    const std::string ending = separator + std::string(1, letter);
    if (name.size() <= ending.size() ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
        return false;
    }
    *stem = name.substr(0, name.size() - ending.size());
    return true;
}

// The board's serial and description as the entry of channel `index`
// names them, without the channel's letter.
bool ChannelOf(const FT_DEVICE_LIST_INFO_NODE &entry, size_t index, std::string *serial,
               std::string *description)
{
    const char letter = static_cast<char>('A' + index);
    const std::string listed = SerialOf(entry);
    return (listed.empty() || Stem(listed, letter, "", serial)) &&
           Stem(DescriptionOf(entry), letter, " ", description);
}

bool Nameless(const FT_DEVICE_LIST_INFO_NODE &entry)
{
    return SerialOf(entry).empty() && DescriptionOf(entry).empty();
}

std::string ModeOfImage(const Image &image)
{
    if (eeprom_codec::IsBlank(image)) {
        return "blank";
    }
    if (!eeprom_codec::ChecksumHolds(image)) {
        return "checksum bad";
    }
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    eeprom_codec::Fields fields;
    if (!eeprom_codec::ChipOfImage(image, &chip) ||
        !eeprom_codec::Decode(chip, image, &fields).empty()) {
        return "unknown layout";
    }
    return eeprom_codec::ChannelTypeName(fields.channels[0].type);
}

// Opens channel A as the list names it, reads the EEPROM and closes it;
// *opened is the open's status.
std::string ReadMode(const FT_DEVICE_LIST_INFO_NODE &entry, FT_STATUS *opened)
{
    FT_HANDLE handle = nullptr;
    *opened = OpenListedChannel(SerialOf(entry), DescriptionOf(entry), &handle);
    if (*opened != FT_OK) {
        return "unknown";
    }
    Image image;
    EepromFailure failure;
    const bool read = ReadImage(handle, &image, &failure);
    FT_Close(handle);
    return read ? ModeOfImage(image) : "unknown";
}

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

// The first thing in the way, in the order it must be cleared: no opening
// it at all, then someone else holding it, then its EEPROM.
void Judge(const Options &options, const board_host::Device &device, uint32_t type, Board *board)
{
    const std::string replug = ", then replug the board";
    // A board that shows a serial is named by it; one that shows none is
    // the one fifo-eeprom opens by its description.
    const std::string eeprom =
        board->serial.empty() ? "fifo-eeprom" : "fifo-eeprom --serial " + board->serial;
    if (!board->access) {
        board->next = board_host::AccessFix();
    } else if (board->holder == Holder::OtherProgram) {
        board->next = "close the program that holds it";
    } else if (board->holder == Holder::SerialDriver && !options.driverTakesSerialDriver) {
        board->next =
            "take channel A from ftdi_sio: " + Quoted(board_host::SerialDriverRelease(device, 0));
    } else if (!HasSyncFifo(type)) {
        board->next = std::string("none: the ") + board->chip +
                      " has no synchronous 245 FIFO; fifo-setup streams from an FT232H or "
                      "FT2232H";
    } else if (board->mode == "blank") {
        // No read tells a blank EEPROM's size: the user names the part.
        board->next =
            "write a complete image: " + Quoted(eeprom + " --set-fifo --init --size WORDS") + " (" +
            PartSizes() + ")" + replug;
    } else if (board->mode == "checksum bad" || board->mode == "unknown layout") {
        board->next = "write a complete image: " + Quoted(eeprom + " --set-fifo --init") + replug;
    } else if (board->mode == "unknown") {
        board->next = "see why its EEPROM cannot be read: " + Quoted(eeprom);
    } else if (board->mode != "245 FIFO") {
        board->next = "make channel A a 245 FIFO: " + Quoted(eeprom + " --set-fifo") + replug;
    }
    board->ready = board->next.empty();
}

Board SurveyBoard(const Options &options, const FT_DEVICE_LIST_INFO_NODE *entries, size_t count)
{
    const FT_DEVICE_LIST_INFO_NODE &a = entries[0];
    Board board;
    board.chip = status_text::DeviceTypeName(a.Type);
    if (count > 1) {
        ChannelOf(a, 0, &board.serial, &board.description);
    } else {
        board.serial = SerialOf(a);
        board.description = DescriptionOf(a);
    }
    for (size_t index = 0; index < count && !Nameless(entries[index]); ++index) {
        const std::string serial = SerialOf(entries[index]);
        board.channels.push_back(serial.empty() ? DescriptionOf(entries[index]) : serial);
    }
    board_host::Device device;
    device.root = options.hostRoot;
    device.locId = a.LocId;
    device.vendorId = static_cast<uint16_t>(a.ID >> 16);
    device.productId = static_cast<uint16_t>(a.ID & 0xFFFFu);
    board.location = board_host::LocationText(a.LocId);

    const board_host::KernelHolder kernel = board_host::InterfaceHolder(device, 0);
    if (kernel.driver == "ftdi_sio") {
        board.holder = Holder::SerialDriver;
        board.tty = kernel.tty;
        board.takenAtOpen = options.driverTakesSerialDriver;
    } else if (kernel.driver == "usbfs" || (a.Flags & FT_FLAGS_OPENED) != 0) {
        board.holder = Holder::OtherProgram;
    }
    const board_host::Access access = board_host::DeviceAccess(device);
    board.access = access.allowed;
    board.node = access.node;

    if (!HasSyncFifo(a.Type)) {
        board.mode = "unsupported";
    } else if (!board.access) {
        board.mode = "unknown";
    } else {
        FT_STATUS opened = FT_OK;
        board.mode = ReadMode(a, &opened);
        // A channel the system shows free, or held by a serial driver this
        // driver takes it from, that still did not open: a program has it.
        if (opened == FT_DEVICE_NOT_OPENED &&
            (board.holder == Holder::Nobody ||
             (board.holder == Holder::SerialDriver && options.driverTakesSerialDriver))) {
            board.holder = Holder::OtherProgram;
        }
    }
    Judge(options, device, a.Type, &board);
    return board;
}

} // namespace

Options BuildOptions()
{
    Options options;
    options.driverTakesSerialDriver = FIFO_SURVEY_DRIVER_TAKES_SERIAL_DRIVER != 0;
    return options;
}

std::vector<Group> GroupChannels(const std::vector<FT_DEVICE_LIST_INFO_NODE> &entries)
{
    std::vector<Group> groups;
    for (size_t first = 0; first < entries.size();) {
        const size_t wanted = ChannelCount(entries[first].Type);
        std::string serial;
        std::string description;
        size_t count = 1;
        if (wanted > 1 && Nameless(entries[first])) {
            // Only the flags of a channel another program holds are sure
            // to be filled: its board is told by where it sits.
            while (count < wanted && first + count < entries.size() &&
                   Nameless(entries[first + count]) &&
                   entries[first + count].Type == entries[first].Type &&
                   entries[first].LocId != 0 &&
                   entries[first + count].LocId == entries[first].LocId) {
                ++count;
            }
        } else if (wanted > 1 && ChannelOf(entries[first], 0, &serial, &description)) {
            while (count < wanted && first + count < entries.size()) {
                std::string otherSerial;
                std::string otherDescription;
                const FT_DEVICE_LIST_INFO_NODE &next = entries[first + count];
                if (next.Type != entries[first].Type ||
                    !ChannelOf(next, count, &otherSerial, &otherDescription) ||
                    otherSerial != serial || otherDescription != description ||
                    SerialOf(next).empty() != SerialOf(entries[first]).empty()) {
                    break;
                }
                ++count;
            }
        }
        groups.push_back({first, count});
        first += count;
    }
    return groups;
}

Survey SurveyBus(const Options &options)
{
    Survey survey;
    uint32_t count = 0;
    survey.status = FT_CreateDeviceInfoList(&count);
    if (survey.status != FT_OK) {
        survey.failedCall = "FT_CreateDeviceInfoList";
        return survey;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries(count);
    if (count > 0) {
        survey.status = FT_GetDeviceInfoList(entries.data(), &count);
        if (survey.status != FT_OK) {
            survey.failedCall = "FT_GetDeviceInfoList";
            return survey;
        }
        entries.resize(count);
    }
    // In the order of the bus, whatever order the driver found them in.
    std::vector<Group> groups = GroupChannels(entries);
    std::stable_sort(groups.begin(), groups.end(), [&entries](const Group &a, const Group &b) {
        return entries[a.first].LocId < entries[b.first].LocId;
    });
    for (const Group &group : groups) {
        survey.boards.push_back(SurveyBoard(options, &entries[group.first], group.count));
    }
    return survey;
}

const char *HolderName(Holder holder)
{
    switch (holder) {
    case Holder::SerialDriver:
        return "ftdi_sio";
    case Holder::OtherProgram:
        return "another program";
    case Holder::Nobody:
        break;
    }
    return "nobody";
}

} // namespace board_survey
