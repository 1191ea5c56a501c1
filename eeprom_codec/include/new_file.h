// A file created for writing only where none is: a backup never takes the
// place of one already made.
#ifndef FIFO_EEPROM_NEW_FILE_H
#define FIFO_EEPROM_NEW_FILE_H

#include <cstdio>
#include <string>

// Opened for binary writing, or null with errno set (EEXIST where the path
// is taken).
std::FILE *CreateNewFile(const std::string &path);

#endif
