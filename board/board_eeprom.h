// A board's EEPROM over the driver: the whole image read word by word, and
// the words that differ written, each call's failure kept for the message.
#ifndef FIFO_EEPROM_BOARD_BOARD_EEPROM_H
#define FIFO_EEPROM_BOARD_BOARD_EEPROM_H

#include <string>
#include <vector>

#include "eeprom_codec.h"
#include "ftd2xx_api.h"

struct EepromFailure {
    FT_STATUS status = FT_OK;
    std::string call; // "FT_ReadEE word 0x05"
};

// Reads as many words as the largest EEPROM holds; one whose upper half
// repeats the lower is a 93C46 seen twice, and is given as its 64 words.
bool ReadImage(FT_HANDLE handle, eeprom_codec::Image *image, EepromFailure *failure);

// Writes the words of target that differ from current, the checksum word
// last, and lists those written. Stops at the first failure.
bool WriteChanged(FT_HANDLE handle, const eeprom_codec::Image &current,
                  const eeprom_codec::Image &target, std::vector<size_t> *written,
                  EepromFailure *failure);

std::string WordList(const std::vector<size_t> &words);

// "WORDS: 64 for a 93C46 EEPROM, ...": the sizes --size takes, for the
// messages that ask for one.
std::string PartSizes();

#endif
