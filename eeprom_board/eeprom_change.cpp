/*
 * Changes the EEPROM of an opened board, either making channel A a 245 FIFO or writing back a
 * saved image. SetFifoMode works out the whole target image in memory first, and ends early when
 * that image is refused or equals the current one. Otherwise it saves the current image to a
 * backup file and then writes. Both entry points finish in WriteAndVerify, which writes, reads
 * back and compares. The ChangeOutcome passed along gathers the status, the backup's name, the
 * words written and the failure text.
 */
#include "eeprom_change.h"

#include "board_eeprom.h"
#include "exit_status.h"
#include "image_file.h"

using eeprom_codec::Chip;
using eeprom_codec::Image;

namespace {

std::string FailureText(const EepromFailure &failure)
{
    return failure.call + " failed with status " + std::to_string(failure.status);
}

ChangeOutcome Failed(int status, const std::string &why)
{
    ChangeOutcome outcome;
    outcome.status = status;
    outcome.failure = why;
    return outcome;
}

// What the chip holds after a change is read back before anything is called
// done; a failure tells what was written and where the backup is.
void WriteAndVerify(FT_HANDLE handle, const Image &current, const Image &target,
                    ChangeOutcome *outcome, const Progress &progress)
{
    // Empty for a restore, which sets no backup, so the failure texts below offer a restore
    // command only where this run saved a file.
    const std::string kept = outcome->backup.empty()
                                 ? ""
                                 : "; the image as it was is in " + outcome->backup +
                                       " ('fifo-eeprom --restore " + outcome->backup +
                                       "' writes it back)";
    EepromFailure failure;
    // The list of written words is filled through the outcome, so a write that stops halfway can
    // still tell which words it changed.
    if (!WriteChanged(handle, current, target, &outcome->written, &failure)) {
        outcome->status = kChangeFailed;
        outcome->failure = FailureText(failure) +
                           "; words written before it: " + WordList(outcome->written) + kept;
        return;
    }
    Image readBack;
    if (!ReadImage(handle, &readBack, &failure)) {
        outcome->status = kChangeFailed;
        outcome->failure = "the image could not be read back: " + FailureText(failure) +
                           "; words written: " + WordList(outcome->written) + kept;
        return;
    }
    // The comparison covers as many words as the target has. Extra words read are cut off; a
    // shorter read is padded with zeros, which match only where the target is zero too.
    readBack.resize(target.size());
    if (readBack != target) {
        outcome->status = kChangeFailed;
        outcome->failure = "the image read back differs from what was written; words written: " +
                           WordList(outcome->written) + kept;
        return;
    }
    outcome->status = kReady;
    progress("written and read back: words " + WordList(outcome->written));
}

// Settles the chip from three sources in order: the chip named in the request, the board where it
// has a description, and last the ids inside the image. Any other request text counts as no choice
// and falls through to the next source.
bool TargetChip(const OpenedBoard &board, const SetFifoRequest &request, const Image &image,
                Chip *chip)
{
    if (request.chip == "ft232h" || request.chip == "ft2232h") {
        *chip = request.chip == "ft232h" ? Chip::Ft232h : Chip::Ft2232h;
        return true;
    }
    if (!board.description.empty()) {
        *chip = board.chip;
        return true;
    }
    return eeprom_codec::ChipOfImage(image, chip);
}

// The complete image a new board gets, for a 93C56 or larger; empty for a
// 93C46, which would take the 128 words as two images over each other.
Image InitialImage(Chip chip, const std::string &serial, const Image &current)
{
    // Any other size gives an empty image, which TargetImage turns into a refusal.
    if (current.size() != eeprom_codec::kImageWords) {
        return Image();
    }
    return eeprom_codec::DefaultImage(
        chip, eeprom_codec::FtdiBoard(chip, serial, eeprom_codec::ChannelType::Fifo245));
}

// The image --set-fifo writes, or the outcome that refuses it.
bool TargetImage(const OpenedBoard &board, const SetFifoRequest &request, const Image &current,
                 Image *target, ChangeOutcome *refusal)
{
    // A starting value only: when TargetChip finds no chip, the tests below stop before Decode
    // uses it.
    Chip chip = Chip::Ft232h;
    const bool knownChip = TargetChip(board, request, current, &chip);
    eeprom_codec::Fields fields;
    // Decode comes last because it does not test the checksum itself. It fills the fields only on
    // success, so they are complete whenever usable is true.
    const bool usable = knownChip && !eeprom_codec::IsBlank(current) &&
                        eeprom_codec::ChecksumHolds(current) &&
                        eeprom_codec::Decode(chip, current, &fields).empty();
    if (usable) {
        // Only channel A's type changes; the rest is encoded again as it was decoded. On an
        // FT2232H, word 0 of 0x0800 (both channels UART, B with VCP) becomes 0x0801.
        fields.channels[0].type = eeprom_codec::ChannelType::Fifo245;
        *target = current;
        const std::string why = eeprom_codec::Encode(chip, fields, target);
        if (!why.empty()) {
            *refusal = Failed(kEepromUnusable,
                              "the change does not fit the image: " + why + "; nothing written");
            return false;
        }
        return true;
    }
    // A complete image replaces everything the EEPROM held, so it takes an explicit init. The text
    // gives the first reason that applies, and a wrong checksum counts as an image that cannot be
    // decoded.
    if (!request.init) {
        *refusal = Failed(kEepromUnusable,
                          std::string(eeprom_codec::IsBlank(current) ? "the EEPROM is blank"
                                      : !knownChip ? "the image names no chip known here"
                                                   : "the image cannot be decoded") +
                              "; nothing written ('--set-fifo --init' writes a complete image)");
        return false;
    }
    // A blank image holds no ids, so here the chip has to come from the request or the board's
    // description.
    if (!knownChip) {
        *refusal = Failed(kEepromUnusable, "name the chip for the new image with --chip ft232h "
                                           "or --chip ft2232h; nothing written");
        return false;
    }
    *target = InitialImage(chip, request.serial, current);
    if (target->empty()) {
        *refusal = Failed(kEepromUnusable, "no complete image fits this EEPROM; nothing written");
        return false;
    }
    return true;
}

} // namespace

ChangeOutcome SetFifoMode(const OpenedBoard &board, const SetFifoRequest &request,
                          const Image &current, const Progress &progress)
{
    Image target;
    ChangeOutcome outcome;
    if (!TargetImage(board, request, current, &target, &outcome)) {
        return outcome;
    }
    // An image whose channel A is already a 245 FIFO encodes to the same words, so neither a
    // backup nor a write follows.
    if (target == current) {
        progress("channel A is already a 245 FIFO: nothing written");
        return outcome;
    }
    outcome.backup =
        request.backupFile.empty() ? DefaultBackupName(request.serial) : request.backupFile;
    // The backup has to be complete before the first word is written: if it fails, the change ends
    // with the chip still as it was.
    const std::string why = SaveImage(outcome.backup, current);
    if (!why.empty()) {
        return Failed(kChangeFailed, "the backup " + outcome.backup + " could not be written (" +
                                         why + "); nothing written");
    }
    progress("backup: " + outcome.backup);
    WriteAndVerify(board.handle, current, target, &outcome, progress);
    if (outcome.status == kReady) {
        progress("channel A is now a 245 FIFO: unplug and replug the board, since the chip "
                 "reads its EEPROM at power-up");
    }
    return outcome;
}

// Writes the saved image as given and takes no backup of the current one. The current image serves
// as the starting point WriteChanged is told about.
ChangeOutcome RestoreImage(const OpenedBoard &board, const Image &saved, const Image &current,
                           const Progress &progress)
{
    ChangeOutcome outcome;
    WriteAndVerify(board.handle, current, saved, &outcome, progress);
    return outcome;
}
