/*
 * Reads a board's EEPROM into an image and writes back only the words that changed, with the
 * failing driver call named by its word number in hex. ReadImage hands over an image only when
 * every word was read, and WriteChanged compares such an image with the wanted one to pick its
 * writes. PartSizes and WordList turn part sizes and word numbers into text for messages.
 */
#include "board_eeprom.h"

#include <algorithm>

#include "number_text.h"

std::string PartSizes()
{
    std::string sizes = "WORDS: ";
    bool first = true;
    for (const eeprom_codec::EepromPart &part : eeprom_codec::kEepromParts) {
        sizes += std::string(first ? "" : ", ") + std::to_string(part.words) + " for a " +
                 part.name + (first ? " EEPROM" : "");
        first = false;
    }
    return sizes;
}

bool ReadImage(FT_HANDLE handle, eeprom_codec::Image *image, EepromFailure *failure)
{
    eeprom_codec::Image read(eeprom_codec::kImageWords);
    for (size_t word = 0; word < read.size(); ++word) {
        const FT_STATUS status = FT_ReadEE(handle, static_cast<uint32_t>(word), &read[word]);
        if (status != FT_OK) {
            *failure = {status, "FT_ReadEE word " + number_text::Hex(word, 2)};
            return false;
        }
    }
    // Halves that match show a small part only if the image is not blank: a blank one repeats
    // itself at either size, so it keeps its full length.
    const auto half = read.begin() + eeprom_codec::kSmallImageWords;
    if (!eeprom_codec::IsBlank(read) && std::equal(read.begin(), half, half)) {
        read.resize(eeprom_codec::kSmallImageWords);
    }
    *image = read;
    return true;
}

bool WriteChanged(FT_HANDLE handle, const eeprom_codec::Image &current,
                  const eeprom_codec::Image &target, std::vector<size_t> *written,
                  EepromFailure *failure)
{
    written->clear();
    std::vector<size_t> changed;
    // Stops one short of the end, where the checksum lies. Words past the end of current count as
    // changed, so going from 64 words to 128 writes all of the upper half.
    for (size_t word = 0; word + 1 < target.size(); ++word) {
        if (word >= current.size() || current[word] != target[word]) {
            changed.push_back(word);
        }
    }
    // The checksum last: until it is written the chip sees an image that
    // fails it, never a mix that passes.
    const size_t last = target.size() - 1;
    if (last >= current.size() || current[last] != target[last]) {
        changed.push_back(last);
    }
    for (const size_t word : changed) {
        const FT_STATUS status = FT_WriteEE(handle, static_cast<uint32_t>(word), target[word]);
        if (status != FT_OK) {
            *failure = {status, "FT_WriteEE word " + number_text::Hex(word, 2)};
            return false;
        }
        // Added only once the driver has taken the word, so after a failure the list holds just
        // the words written before it.
        written->push_back(word);
    }
    return true;
}

std::string WordList(const std::vector<size_t> &words)
{
    if (words.empty()) {
        return "none";
    }
    std::string text;
    for (const size_t word : words) {
        text += (text.empty() ? "" : " ") + number_text::Hex(word, 2);
    }
    return text;
}
