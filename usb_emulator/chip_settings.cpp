/*
 * Turns a chip's settings into a chip, and into text and back. ModelOf and BuildChip go from
 * settings to a running chip. SettingsText writes one "key value" line a setting, and
 * ParseSettingsText feeds those lines to ApplyBoardSetting, so keys and values must stay ones the
 * board options take. BoardsText and ParseBoardsText wrap the same text for several boards, with a
 * "node " line starting each board's part.
 */
#include "chip_settings.h"

#include <sstream>

#include "command_line.h"
#include "fault_text.h"
#include "number_text.h"

namespace fifo_emulator {

const char *const kDefaultSerial = FIFO_EMULATE_DEFAULT_SERIAL;

namespace {

// Indexed by the numeric value of Source, so the order must follow that enum, and the words must
// be those the source option takes.
const char *const kSources[] = {"none", "counter", "loopback"};

// The unlimited rate goes out as "max" because ParseRate refuses kUnlimited as a number.
std::string RateText(uint64_t rate) { return rate == kUnlimited ? "max" : std::to_string(rate); }

} // namespace

ChipModel ModelOf(const ChipSettings &settings)
{
    eeprom_codec::Chip chip = eeprom_codec::Chip::Ft232h;
    eeprom_codec::ChipNamed(settings.chipName, &chip);
    ChipModel model = chip == eeprom_codec::Chip::Ft2232h ? DualChannelChip(settings.serial)
                                                          : SingleChannelChip(settings.serial);
    // A raw image is used as it is, at its own length; the built-in image and eepromWords then
    // play no part.
    model.eeprom = settings.eepromImage.empty()
                       ? EepromImage(model, settings.eeprom, settings.eepromWords)
                       : settings.eepromImage;
    return model;
}

std::unique_ptr<EmulatedChip> BuildChip(const ChipSettings &settings)
{
    auto chip = std::make_unique<EmulatedChip>(ModelOf(settings), settings.stream);
    chip->SetScatterGather(settings.scatterGather);
    for (const FaultRule &rule : settings.faults) {
        chip->AddFault(rule);
    }
    return chip;
}

std::string SettingsText(const ChipSettings &settings)
{
    const Stream &stream = settings.stream;
    // The bus line must come after the rate line: reading "rate max" also sets the bus to
    // unlimited, and the later bus line puts the real one back, as for rate max with a high-speed
    // bus.
    std::string text = "chip " + settings.chipName + "\nserial " + settings.serial + "\nsource " +
                       kSources[static_cast<int>(stream.source)] + "\nrate " +
                       RateText(stream.rate) + "\nwhen-full " +
                       (stream.whenFull == WhenFull::Drop ? "drop" : "stall") + "\nsink-rate " +
                       RateText(stream.sinkRate) + "\nbus " +
                       (stream.bus == Bus::Unlimited ? "unlimited" : "high-speed") +
                       "\nscatter-gather " + (settings.scatterGather ? "yes" : "no") + "\neeprom " +
                       eeprom_codec::BuiltInImageName(settings.eeprom) + "\neeprom-size " +
                       std::to_string(settings.eepromWords) + "\n";
    // Zero is left out because the burst option takes only values above it.
    if (stream.burst != 0) {
        text += "burst " + std::to_string(stream.burst) + "\n";
    }
    for (const FaultRule &rule : settings.faults) {
        text += "fault " + FaultText(rule) + "\n";
    }
    // A negative value means no replug and has no text form: the option takes whole numbers from 0
    // up.
    if (settings.replugAfterMs >= 0) {
        text += "replug-after " + std::to_string(settings.replugAfterMs) + "\n";
    }
    if (!settings.eepromImage.empty()) {
        text += "eeprom-image " + number_text::HexWords(settings.eepromImage) + "\n";
    }
    return text;
}

bool ParseSettingsText(const std::string &text, ChipSettings *settings, std::string *error)
{
    Board parsed;
    parsed.chip.faults.clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first space, so a serial such as "A B" stays whole. A line without a space
        // is all key, with an empty value.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        uint64_t number = 0;
        bool good = true;
        // Handled here because the option table has no such board setting, just no-scatter-gather
        // for the whole run.
        if (key == "scatter-gather") {
            good = value == "yes" || value == "no";
            parsed.chip.scatterGather = value == "yes";
        } else if (key == "eeprom-image") {
            good = value.size() % 4 == 0 && !value.empty();
            // Four hex digits a word: "04036014" gives 0x0403 and 0x6014. The loop stops at the
            // first group that does not parse.
            for (size_t at = 0; good && at < value.size(); at += 4) {
                good = number_text::ParseHexDigits(std::string_view(value).substr(at, 4), 4,
                                                   &number) == number_text::Parsed::Good;
                parsed.chip.eepromImage.push_back(static_cast<uint16_t>(number));
            }
        } else {
            // The image itself comes as eeprom-image, never as a file.
            good = ApplyBoardSetting(key, value, &parsed, error) && parsed.eepromFile.empty();
        }
        // This message replaces any more exact one from ApplyBoardSetting. The caller's settings
        // stay untouched until the last line has been taken.
        if (!good) {
            *error = "the chip's settings hold a line it cannot take: '" + line + "'";
            return false;
        }
    }
    *settings = parsed.chip;
    return true;
}

std::string BoardsText(const std::vector<NodeSettings> &boards)
{
    std::string text;
    for (const NodeSettings &board : boards) {
        text += "node " + board.node + "\n" + SettingsText(board.settings);
    }
    return text;
}

bool ParseBoardsText(const std::string &text, std::vector<NodeSettings> *boards, std::string *error)
{
    std::vector<NodeSettings> parsed;
    size_t start = 0;
    while (start < text.size()) {
        if (text.compare(start, 5, "node ") != 0) {
            *error = "the boards' settings do not start with a device node";
            return false;
        }
        const size_t lineEnd = text.find('\n', start);
        // The search starts at the newline that ends the node line, so a board with no settings is
        // found too. In "node a\nchip ft232h\nnode b\n" lineEnd is 6 and next is 18; the body is
        // bytes 7 to 18 and the next board starts at 19.
        const size_t next =
            lineEnd == std::string::npos ? std::string::npos : text.find("\nnode ", lineEnd);
        NodeSettings board;
        // Without a newline the length comes out huge, and substr cuts it at the end of the text.
        board.node = text.substr(start + 5, lineEnd - start - 5);
        const size_t bodyStart = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        const size_t bodyEnd = next == std::string::npos ? text.size() : next + 1;
        if (!ParseSettingsText(text.substr(bodyStart, bodyEnd - bodyStart), &board.settings,
                               error)) {
            return false;
        }
        parsed.push_back(std::move(board));
        start = bodyEnd;
    }
    *boards = std::move(parsed);
    return true;
}

} // namespace fifo_emulator
