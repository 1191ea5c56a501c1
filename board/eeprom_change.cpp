/*
 * Changes a board's EEPROM in two ways, making channel A a 245 FIFO or writing back a saved image,
 * and both run through the same steps. Each first settles the complete target image from the words
 * already read, and a refusal at that stage returns before the handle is used. A target equal to
 * the current image ends there as a success. Otherwise BackUpAndWrite stores the old image and
 * hands over to WriteAndVerify, which writes the difference and compares a fresh read with the
 * target. One ChangeOutcome travels through these steps and collects the status, backup name and
 * written words.
 */
#include "eeprom_change.h"
#include "status_text.h"

#include "board_eeprom.h"
#include "exit_status.h"
#include "image_file.h"

using eeprom_codec::Chip;
using eeprom_codec::Image;

namespace {

std::string FailureText(const EepromFailure &failure)
{
    return failure.call + " failed with " + status_text::StatusName(failure.status);
}

// Starts from a fresh outcome, so one assigned over an earlier outcome also clears its backup name
// and its list of written words.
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
    // Built before the write because each of the three failures below ends with it: after a
    // partial write the user needs the backup's name and the command that restores it.
    const std::string kept = outcome->backup.empty()
                                 ? ""
                                 : "; the image as it was is in " + outcome->backup +
                                       " ('fifo-eeprom --restore " + outcome->backup +
                                       "' writes it back)";
    EepromFailure failure;
    // The list of written words goes straight into the outcome, so a write that stops midway can
    // still report which words preceded the failure.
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
    // Every word the EEPROM holds: a read that wraps, or words past the
    // image left as they were, differ from it too.
    if (readBack != target) {
        outcome->status = kChangeFailed;
        outcome->failure = "the image read back differs from what was written; words written: " +
                           WordList(outcome->written) + kept;
        return;
    }
    outcome->status = kReady;
    progress("written and read back: words " + WordList(outcome->written));
}

// The chip the board is, from how it showed itself or else its image.
bool BoardChip(const OpenedBoard &board, const Image &current, Chip *chip)
{
    // The description decides first because a blank EEPROM names no chip; only a board without a
    // description falls back to its image. False means that neither source told the chip.
    if (!board.description.empty()) {
        *chip = board.chip;
        return true;
    }
    return eeprom_codec::ChipOfImage(current, chip);
}

// A chip named in the request wins, even over what the board shows; the board and then its image
// are asked only when the name gives none.
bool TargetChip(const OpenedBoard &board, const SetFifoRequest &request, const Image &image,
                Chip *chip)
{
    return eeprom_codec::ChipNamed(request.chip, chip) || BoardChip(board, image, chip);
}

// The words of the EEPROM's image: as read, or, where the read cannot tell
// it, as the user gives it. A blank EEPROM reads all ones at every address
// and a 93C46 repeats its 64 words past them, so a blank one reads the same
// whatever its size. A 93C66 is addressed as its first 128 words.
bool ImageWords(const Image &current, size_t given, size_t *words, std::string *why)
{
    // Brings a size to the number of words an image has: 64 stays 64, 256 becomes 128, and 0 stays
    // 0 for "not given". Without this, --size 256 would be refused on a 93C66, whose image is 128
    // words.
    const size_t givenWords =
        given == eeprom_codec::kSmallImageWords || given == 0 ? given : eeprom_codec::kImageWords;
    // With content present, the size read is the answer and --size is only a cross-check: 64 given
    // for an image of 128 words is refused.
    if (!eeprom_codec::IsBlank(current)) {
        *words = current.size();
        if (given != 0 && givenWords != *words) {
            *why = "the EEPROM reads as " + std::to_string(*words) + " words, not the " +
                   std::to_string(given) + " --size gives; nothing written";
            return false;
        }
        return true;
    }
    if (given == 0) {
        *why = "a blank EEPROM reads the same whatever its size: give it with --size 64, 128 or "
               "256 (words: a 93C46, 93C56 or 93C66); nothing written";
        return false;
    }
    *words = givenWords;
    return true;
}

// The backup of what the board holds, then the write; the outcome says why
// not where either fails.
void BackUpAndWrite(const OpenedBoard &board, const std::string &serial,
                    const std::string &backupFile, const Image &current, const Image &target,
                    ChangeOutcome *outcome, const Progress &progress)
{
    // A blank EEPROM is kept as blank words of the size it was given.
    const Image kept = eeprom_codec::IsBlank(current) ? Image(target.size(), 0xFFFF) : current;
    // An empty string means the backup was written. A file the user names is opened with
    // Existing::Keep, so an earlier backup under that name is not replaced.
    const std::string why =
        backupFile.empty()
            ? SaveBackup(serial, kept, &outcome->backup)
            : eeprom_codec::WriteImageFile(backupFile, kept, eeprom_codec::Existing::Keep);
    // Set even when the write failed, because the message below names the file. Failed then
    // replaces the whole outcome, which leaves the backup name empty again, as no backup was made.
    if (!backupFile.empty()) {
        outcome->backup = backupFile;
    }
    if (!why.empty()) {
        *outcome =
            Failed(kChangeFailed, "the backup " + outcome->backup + " could not be written (" +
                                      why + "); nothing written");
        return;
    }
    progress("backup: " + outcome->backup);
    // Takes the image as read, not the resized blank copy kept for the backup, since the words to
    // write are found by comparing with what the chip holds.
    WriteAndVerify(board.handle, current, target, outcome, progress);
}

// The image --set-fifo writes, or the outcome that refuses it.
bool TargetImage(const OpenedBoard &board, const SetFifoRequest &request, const Image &current,
                 Image *target, ChangeOutcome *refusal)
{
    // Only a starting value; it means something once TargetChip has returned true.
    Chip chip = Chip::Ft232h;
    const bool knownChip = TargetChip(board, request, current, &chip);
    eeprom_codec::Fields fields;
    // The order matters: Decode needs a known chip, and it runs only on an image that is not blank
    // and whose checksum holds. An empty string from it means success.
    const bool usable = knownChip && !eeprom_codec::IsBlank(current) &&
                        eeprom_codec::ChecksumHolds(current) &&
                        eeprom_codec::Decode(chip, current, &fields).empty();
    if (usable) {
        // An image that decodes is edited even when --init is given: only channel A's type
        // changes, and the request's serial is not used. The target begins as a copy of the
        // current words, and Encode puts the fields into it.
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
    // A failed checksum is reported as an image that cannot be decoded. The --size hint appears
    // only for a blank EEPROM, the one case in which ImageWords insists on a size.
    if (!request.init) {
        const bool blank = eeprom_codec::IsBlank(current);
        *refusal = Failed(kEepromUnusable,
                          std::string(blank        ? "the EEPROM is blank"
                                      : !knownChip ? "the image names no chip known here"
                                                   : "the image cannot be decoded") +
                              "; nothing written ('--set-fifo --init" +
                              (blank ? " --size WORDS" : "") + "' writes a complete image)");
        return false;
    }
    if (!knownChip) {
        *refusal = Failed(kEepromUnusable, "name the chip for the new image with --chip ft232h "
                                           "or --chip ft2232h; nothing written");
        return false;
    }
    if (!eeprom_codec::IsAsciiText(request.serial)) {
        *refusal = Failed(kEepromUnusable, "the serial \"" + request.serial +
                                               "\" is not printable ASCII, the only text a "
                                               "serial is written as; nothing written");
        return false;
    }
    size_t words = 0;
    std::string why;
    if (!ImageWords(current, request.eepromWords, &words, &why)) {
        *refusal = Failed(kEepromUnusable, why);
        return false;
    }
    *target = eeprom_codec::MakeBuiltInImage(chip, eeprom_codec::BuiltInImage::Fifo, request.serial,
                                             words);
    // An empty image is how the builder says the serial needs more room than these words offer.
    if (target->empty()) {
        *refusal =
            Failed(kEepromUnusable, "the serial does not fit in the EEPROM; nothing written");
        return false;
    }
    return true;
}

} // namespace

// Refusals found before the backup carry kEepromUnusable, while a failed backup, write or
// read-back carries kChangeFailed. Progress must hold a function, since calling an empty
// std::function throws.
ChangeOutcome SetFifoMode(const OpenedBoard &board, const SetFifoRequest &request,
                          const Image &current, const Progress &progress)
{
    Image target;
    ChangeOutcome outcome;
    if (!TargetImage(board, request, current, &target, &outcome)) {
        return outcome;
    }
    // The default outcome already has status 0, so returning it here reports success with no
    // backup and no words written.
    if (target == current) {
        progress("channel A is already a 245 FIFO: nothing written");
        return outcome;
    }
    BackUpAndWrite(board, request.serial, request.backupFile, current, target, &outcome, progress);
    if (outcome.status == kReady) {
        progress("channel A is now a 245 FIFO: unplug and replug the board, since the chip "
                 "reads its EEPROM at power-up");
    }
    return outcome;
}

// The checks run from the file itself to its match with the board, and each refusal carries
// kChangeFailed. Nothing is backed up or written until the last one has passed.
ChangeOutcome RestoreImage(const OpenedBoard &board, const RestoreRequest &request,
                           const Image &saved, const Image &current, const Progress &progress)
{
    const std::string nothing = "; nothing written";
    size_t words = 0;
    std::string why;
    if (!ImageWords(current, request.eepromWords, &words, &why)) {
        return Failed(kChangeFailed, why);
    }
    // A 128-word file is refused for a 64-word 93C46, for instance. A blank EEPROM needs --size
    // before this comparison can be made.
    if (saved.size() != words) {
        return Failed(kChangeFailed, request.file + " holds " + std::to_string(saved.size()) +
                                         " words, the EEPROM " + std::to_string(words) + nothing);
    }
    if (!eeprom_codec::ChecksumHolds(saved)) {
        return Failed(kChangeFailed, request.file + " fails its checksum" + nothing);
    }
    Chip fileChip = Chip::Ft232h;
    eeprom_codec::Fields fields;
    // The file's chip is told from its own words alone, so that the comparison with the board's
    // chip below tests two independent answers.
    if (!eeprom_codec::ChipOfImage(saved, &fileChip) ||
        !eeprom_codec::Decode(fileChip, saved, &fields).empty()) {
        return Failed(kChangeFailed, request.file +
                                         " is no image of an FT232H or FT2232H that can be read" +
                                         nothing);
    }
    Chip boardChip = Chip::Ft232h;
    if (!BoardChip(board, current, &boardChip)) {
        return Failed(kChangeFailed, "the board's chip cannot be told, neither from how it shows "
                                     "itself nor from its EEPROM" +
                                         nothing);
    }
    if (fileChip != boardChip) {
        return Failed(kChangeFailed, request.file + " is an image of an " +
                                         eeprom_codec::ChipName(fileChip) + ", the board an " +
                                         eeprom_codec::ChipName(boardChip) + nothing);
    }
    // The board's serial is the one its image holds, or, where that cannot
    // be read, the one it was asked for.
    eeprom_codec::Fields boardFields;
    // With a blank board the serial asked for stands in. If none was asked for either, it is
    // empty, and a file that holds a serial then needs --other-serial.
    const std::string boardSerial =
        eeprom_codec::ChecksumHolds(current) &&
                eeprom_codec::Decode(boardChip, current, &boardFields).empty()
            ? boardFields.serial
            : request.serial;
    if (fields.serial != boardSerial) {
        if (!request.otherSerial) {
            return Failed(kChangeFailed,
                          request.file + " holds the serial " + fields.serial + ", the board " +
                              boardSerial + " ('--other-serial' writes it all the same)" + nothing);
        }
        progress("the serial changes from " + boardSerial + " to " + fields.serial +
                 ", as --other-serial allows: after a replug the board answers to --serial " +
                 fields.serial);
    }
    ChangeOutcome outcome;
    if (saved == current) {
        progress("the EEPROM already holds " + request.file + ": nothing written");
        return outcome;
    }
    // The backup is named after the serial in the request, which can differ from the one decoded
    // from the board's image.
    BackUpAndWrite(board, request.serial, request.backupFile, current, saved, &outcome, progress);
    return outcome;
}
