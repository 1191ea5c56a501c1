#include "eeprom_run.h"

#include <cstdio>

#include "board_eeprom.h"
#include "board_report.h"
#include "exit_status.h"
#include "image_file.h"

using eeprom_codec::Chip;
using eeprom_codec::Image;

namespace {

void Say(const std::string &text) { std::fprintf(stderr, "fifo-eeprom: %s\n", text.c_str()); }

std::string FailureText(const EepromFailure &failure)
{
    return failure.call + " failed with status " + std::to_string(failure.status);
}

// What the chip holds after a change is read back before anything is called
// done; the message tells what was written and where the backup is.
int WriteAndVerify(FT_HANDLE handle, const Image &current, const Image &target,
                   const std::string &backup)
{
    const std::string kept = backup.empty()
                                 ? ""
                                 : "; the image as it was is in " + backup +
                                       " ('fifo-eeprom --restore " + backup + "' writes it back)";
    std::vector<size_t> written;
    EepromFailure failure;
    if (!WriteChanged(handle, current, target, &written, &failure)) {
        Say(FailureText(failure) + "; words written before it: " + WordList(written) + kept);
        return kChangeFailed;
    }
    Image readBack;
    if (!ReadImage(handle, &readBack, &failure)) {
        Say("the image could not be read back: " + FailureText(failure) +
            "; words written: " + WordList(written) + kept);
        return kChangeFailed;
    }
    readBack.resize(target.size());
    if (readBack != target) {
        Say("the image read back differs from what was written; words written: " +
            WordList(written) + kept);
        return kChangeFailed;
    }
    std::printf("written and read back: words %s\n", WordList(written).c_str());
    return kReady;
}

bool TargetChip(const EepromOptions &options, const Image &image, Chip *chip)
{
    if (options.chip == "ft232h" || options.chip == "ft2232h") {
        *chip = options.chip == "ft232h" ? Chip::Ft232h : Chip::Ft2232h;
        return true;
    }
    return ChipOfImage(image, chip);
}

// The complete image a new board gets, for a 93C56 or larger; empty for a
// 93C46, which would take the 128 words as two images over each other.
Image InitialImage(Chip chip, const std::string &serial, const Image &current)
{
    if (current.size() != eeprom_codec::kImageWords) {
        return Image();
    }
    eeprom_codec::DefaultSpec spec;
    spec.productId = chip == Chip::Ft232h ? 0x6014 : 0x6010;
    spec.manufacturer = "FTDI";
    spec.product = chip == Chip::Ft232h ? "FT232H" : "Dual RS232-HS";
    spec.serial = serial;
    spec.channelA = eeprom_codec::ChannelType::Fifo245;
    return eeprom_codec::DefaultImage(chip, spec);
}

int SetFifo(FT_HANDLE handle, const EepromOptions &options, const Image &current)
{
    Chip chip = Chip::Ft232h;
    const bool knownChip = TargetChip(options, current, &chip);
    eeprom_codec::Fields fields;
    const bool usable = knownChip && !eeprom_codec::IsBlank(current) &&
                        eeprom_codec::ChecksumHolds(current) &&
                        eeprom_codec::Decode(chip, current, &fields).empty();
    Image target = current;
    if (usable) {
        if (fields.channels[0].type == eeprom_codec::ChannelType::Fifo245) {
            std::printf("channel A is already a 245 FIFO: nothing written\n");
            return kReady;
        }
        fields.channels[0].type = eeprom_codec::ChannelType::Fifo245;
        const std::string why = eeprom_codec::Encode(chip, fields, &target);
        if (!why.empty()) {
            Say("the change does not fit the image: " + why + "; nothing written");
            return kEepromUnusable;
        }
    } else if (!options.init) {
        Say(std::string(eeprom_codec::IsBlank(current) ? "the EEPROM is blank"
                        : !knownChip                   ? "the image names no chip known here"
                                                       : "the image cannot be decoded") +
            "; nothing written ('--set-fifo --init' writes a complete image)");
        return kEepromUnusable;
    } else if (!knownChip) {
        Say("name the chip for the new image with --chip ft232h or --chip ft2232h; nothing "
            "written");
        return kEepromUnusable;
    } else {
        target = InitialImage(chip, options.serial, current);
        if (target.empty()) {
            Say("no complete image fits this EEPROM; nothing written");
            return kEepromUnusable;
        }
    }

    const std::string backup =
        options.backupFile.empty() ? DefaultBackupName(options.serial) : options.backupFile;
    const std::string why = SaveImage(backup, current);
    if (!why.empty()) {
        Say("the backup " + backup + " could not be written (" + why + "); nothing written");
        return kChangeFailed;
    }
    std::printf("backup: %s\n", backup.c_str());
    const int status = WriteAndVerify(handle, current, target, backup);
    if (status == kReady) {
        std::printf("channel A is now a 245 FIFO: unplug and replug the board, since the chip "
                    "reads its EEPROM at power-up\n");
    }
    return status;
}

int Restore(FT_HANDLE handle, const EepromOptions &options, const Image &current)
{
    Image saved;
    const std::string why = LoadImage(options.file, &saved);
    if (!why.empty()) {
        Say(options.file + ": " + why + "; nothing written");
        return kChangeFailed;
    }
    const int status = WriteAndVerify(handle, current, saved, "");
    if (status == kReady) {
        std::printf("restored from %s: unplug and replug the board\n", options.file.c_str());
    }
    return status;
}

int Dump(const EepromOptions &options, const Image &current)
{
    const std::string why = SaveImage(options.file, current);
    if (!why.empty()) {
        Say(options.file + " could not be written: " + why);
        return kChangeFailed;
    }
    std::printf("%zu words written to %s\n", current.size(), options.file.c_str());
    return kReady;
}

} // namespace

int RunEeprom(const EepromOptions &options)
{
    FT_HANDLE handle = nullptr;
    std::string serial = options.serial;
    const FT_STATUS opened = FT_OpenEx(&serial[0], FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (opened != FT_OK) {
        Say("no device with serial " + options.serial + " could be opened (status " +
            std::to_string(opened) + ")");
        return kNotOpened;
    }
    Image current;
    EepromFailure failure;
    int status = kEepromUnusable;
    if (!ReadImage(handle, &current, &failure)) {
        Say("the EEPROM could not be read: " + FailureText(failure));
    } else {
        switch (options.action) {
        case EepromAction::Check:
            status = ReportBoard(options.serial, current);
            break;
        case EepromAction::SetFifo:
            status = SetFifo(handle, options, current);
            break;
        case EepromAction::Restore:
            status = Restore(handle, options, current);
            break;
        case EepromAction::Dump:
            status = Dump(options, current);
            break;
        }
    }
    FT_Close(handle);
    return status;
}
