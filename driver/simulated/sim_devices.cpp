// The simulated devices as the bus shows them: a device item's properties,
// one entry per channel, and the device list the listing calls give.
#include <cstring>

#include "eeprom_codec.h"
#include "sim_state.h"

namespace fifo_sim {

namespace {

// The emulated bus puts its first chip on port 2 of bus 1, and each next
// one on the next port.
const uint32_t kBus = 1;
const uint32_t kFirstPort = 2;

// The result is always terminated: text shorter than size is copied whole, longer text is cut to
// size - 1 bytes. With a size of 16, a text of 16 characters loses its last one. The size must be
// at least 1, as size - 1 would wrap at 0.
void CopyText(char *destination, size_t size, const std::string &text)
{
    const size_t length = text.size() < size ? text.size() : size - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

} // namespace

void Attach(const DeviceProperties &properties) { AttachTo(&GetState(), properties); }

// Works on the State it is given, so ApplyScenario can attach to its copy and drop that copy when
// a later item is bad. A chip's entries are pushed one after another with channel 0 first, and the
// code that finds channel A by stepping back device.channel entries depends on that order and
// adjacency.
void AttachTo(State *state, const DeviceProperties &properties)
{
    for (int channel = 0; channel < eeprom_codec::ChannelCount(properties.chip); ++channel) {
        Device device;
        device.serial = properties.serial;
        device.kind = properties.chip;
        device.channel = channel;
        device.eepromGiven = properties.eepromGiven;
        device.image = properties.eeprom;
        device.heldElsewhere = properties.heldElsewhere;
        state->devices.push_back(device);
    }
}

// Splits the value at commas: the first part is the serial, which therefore cannot hold a comma,
// and each later part is a key=setting pair. A key given twice keeps its last setting. On failure
// the properties may be partly filled, so a caller must discard them.
bool ParseDeviceItem(std::string_view value, DeviceProperties *properties, std::string *why)
{
    const auto trim = [](std::string_view text) {
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return std::string_view{};
        }
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    const size_t comma = value.find(',');
    properties->serial = std::string(trim(value.substr(0, comma)));
    std::string_view rest =
        comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    const char *const usage = "expected device=SERIAL (1 to 63 characters), then any of "
                              ",chip=ft232h|ft2232h ,eeprom=fifo|uart|blank ,held=0|1";
    // Entered only when a comma was found. A trailing comma, as in "X1,", leaves an empty property
    // whose key matches nothing, so the item is refused with the usage text.
    while (comma != std::string_view::npos) {
        const size_t next = rest.find(',');
        const std::string_view property = trim(rest.substr(0, next));
        const size_t equals = property.find('=');
        const std::string_view key = trim(property.substr(0, equals));
        const std::string_view setting = equals == std::string_view::npos
                                             ? std::string_view{}
                                             : trim(property.substr(equals + 1));
        ChipKind chip = ChipKind::Ft232h;
        if (key == "chip" && eeprom_codec::ChipNamed(setting, &chip)) {
            properties->chip = chip;
        } else if (key == "eeprom" &&
                   eeprom_codec::BuiltInImageByName(setting, &properties->eeprom)) {
            properties->eepromGiven = true;
        } else if (key == "held" && (setting == "0" || setting == "1")) {
            properties->heldElsewhere = setting == "1";
        } else {
            *why = usage;
            return false;
        }
        if (next == std::string_view::npos) {
            break;
        }
        rest = rest.substr(next + 1);
    }
    // A serial of 63 characters passes and one of 64 fails. An empty serial needs eepromGiven as
    // well as Blank, so a scenario-wide eeprom=blank is not enough for it: "device=" fails while
    // "device=,eeprom=blank" passes.
    if (properties->serial.size() >= 64 ||
        (properties->serial.empty() &&
         !(properties->eepromGiven && properties->eeprom == eeprom_codec::BuiltInImage::Blank))) {
        *why = properties->serial.empty()
                   ? "a device with no serial needs eeprom=blank of its own (device=,eeprom=blank)"
                   : usage;
        return false;
    }
    return true;
}

std::vector<FT_DEVICE_LIST_INFO_NODE> ListDevices()
{
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
    uint32_t chips = 0;
    for (Device &device : GetState().devices) {
        if (device.channel == 0) {
            ++chips;
        }
        // A chip off the bus is not listed; its port stays its own.
        if (!Present(device)) {
            continue;
        }
        // Has to come before the fields below are read: the first PowerUp fills usbId, shownSerial
        // and description from the EEPROM, and later ones return at once.
        PowerUp(device);
        // Zeroed first, so an entry held elsewhere, which skips the copies below, shows empty
        // strings and a null handle.
        FT_DEVICE_LIST_INFO_NODE entry{};
        const eeprom_codec::ChipFacts &chip = eeprom_codec::FactsOf(device.kind);
        entry.Flags = chip.highSpeed ? FT_FLAGS_HISPEED : 0;
        entry.Type = chip.deviceType;
        entry.ID = device.usbId;
        // The chip has already been counted here, so the first gives port 2 + 1 - 1 = 2 and LocId
        // 0x01020000, the second 0x01030000. Both channels of one chip get the same LocId, since
        // only channel 0 raises the count.
        entry.LocId = kBus << 24 | (kFirstPort + chips - 1) << 16;
        // Another program's channel shows no strings, as the vendor's
        // driver leaves them when it cannot ask the device.
        if (device.heldElsewhere) {
            entry.Flags |= FT_FLAGS_OPENED;
        } else {
            CopyText(entry.SerialNumber, sizeof entry.SerialNumber, device.shownSerial);
            CopyText(entry.Description, sizeof entry.Description, device.description);
            entry.ftHandle = reinterpret_cast<FT_HANDLE>(device.token);
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace fifo_sim
