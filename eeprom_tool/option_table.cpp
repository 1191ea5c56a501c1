/*
 * Describes the command line of fifo-eeprom as data: its options, exit statuses and surrounding
 * text. EepromTool hands out the one description, which ParseOptions parses by and main prints the
 * help and usage line from, so an option added here is known to both. What an option does is
 * decided in options.cpp, where Take matches it by its long name; a change to a name or a new row
 * needs the matching branch there.
 */
#include "options.h"

namespace {

// Each row gives the short letter (0 for none), the long name, the value's name (null where the
// option takes none), the help text and, in all but the last two rows, a longer text. The longer
// text uses roff markup with its backslashes doubled for C++: \\fI starts italics, \\fB bold, \\fR
// goes back to roman, and \\- is a literal minus. The help texts are plain and broken by hand with
// \n. help and version have no branch in Take; they reach main as parse outcomes of their own.
const command_line::Option kOptions[] = {
    {'s', "serial", "S",
     "the device with serial S (default: the built-in one); a\n"
     "dual-channel board's own serial names its channel A",
     "The device with serial \\fIS\\fR. A serial is printable ASCII: the EEPROM\n"
     "holds its strings as UTF-16, but this tool writes and compares them as ASCII\n"
     "only, so other text (an accented letter, a control character) is refused\n"
     "with one line and status 64 before any device is opened."},
    {0, "set-fifo", nullptr,
     "make channel A a 245 FIFO, every other setting kept:\n"
     "backs the image up first, writes only what changes",
     "Makes channel A a 245 FIFO and keeps every other setting. The image as it\n"
     "was is first written to a backup file, then only the words that change are\n"
     "written, the checksum last, and the image is read back; success is said only\n"
     "when what was read back is what was meant. A board already set is not\n"
     "written. A blank EEPROM, or one that cannot be decoded, is refused."},
    {0, "backup", "FILE",
     "where --set-fifo and --restore back up (default: named\n"
     "after the serial and the time, in the current folder);\n"
     "a file that exists is never replaced",
     "Where \\fB\\-\\-set\\-fifo\\fR and \\fB\\-\\-restore\\fR back up; by default\n"
     "\\fBfifo-eeprom-\\fISERIAL\\fB-\\fIYYYYMMDD\\fB-\\fIHHMMSS\\fB.bin\\fR in the\n"
     "current folder, or, where a backup of that second is there already, the\n"
     "same name with \\fB-2\\fR, \\fB-3\\fR and so on before \\fB.bin\\fR. A backup\n"
     "is only ever created, never written over a file: a \\fIFILE\\fR that exists\n"
     "is refused, and nothing is written to the EEPROM."},
    {0, "init", nullptr,
     "with --set-fifo: write a complete image when the\n"
     "EEPROM is blank or cannot be read as one",
     "With \\fB\\-\\-set\\-fifo\\fR: writes a complete image for the chip, with\n"
     "the serial given by \\fB\\-\\-serial\\fR (by default the built-in one), when\n"
     "the EEPROM is blank or cannot be decoded. The image is as large as the\n"
     "EEPROM: a blank one needs \\fB\\-\\-size\\fR, else it is refused."},
    {0, "chip", "CHIP",
     "ft232h or ft2232h, for --init where the board does\n"
     "not tell it",
     "The chip, for \\fB\\-\\-init\\fR on an EEPROM that does not tell it, where\n"
     "the board was not opened by its description."},
    {0, "size", "WORDS",
     "64, 128 or 256: the EEPROM's size (a 93C46, 93C56 or\n"
     "93C66), for --init or --restore where it is blank",
     "The EEPROM's size in 16-bit words: 64 for a 93C46, 128 for a 93C56, 256 for\n"
     "a 93C66 (whose first 128 words the chip reads as its image). A 93C46 answers\n"
     "a read past its 64 words with the word 64 below, so a programmed EEPROM\n"
     "tells its size; a blank one reads all ones at every address whatever its\n"
     "size, and \\fB\\-\\-init\\fR or \\fB\\-\\-restore\\fR writes it only with\n"
     "\\fB\\-\\-size\\fR. Where the EEPROM tells its size, a \\fB\\-\\-size\\fR\n"
     "that differs is refused."},
    {0, "restore", "FILE",
     "write a backup back and verify it: only an image of\n"
     "the EEPROM's size and the board's chip and serial,\n"
     "its checksum good; backs up what it writes over",
     "Writes a backup back, only where it fits the board: the file must hold as\n"
     "many words as the EEPROM, its checksum must hold, and its chip must be the\n"
     "board's; its serial must be the board's (the one the EEPROM holds, or, where\n"
     "it holds none that can be read, the one asked for) unless\n"
     "\\fB\\-\\-other\\-serial\\fR is given. Otherwise nothing is written, with\n"
     "status 4 and the reason. Before it writes, the image the board holds is\n"
     "backed up as \\fB\\-\\-set\\-fifo\\fR does; only the words that differ are\n"
     "written, the checksum last, and every word of the EEPROM is read back."},
    {0, "other-serial", nullptr, "with --restore: write an image of another serial",
     "With \\fB\\-\\-restore\\fR: writes an image whose serial differs from the\n"
     "board's, and says so; after a replug the board answers to the file's serial."},
    {0, "dump", "FILE", "write the raw image to FILE, which must not exist",
     "Writes the raw image: its words, little-endian. A \\fIFILE\\fR that exists is\n"
     "refused."},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version"},
};

// Text only: the numbers the program returns are the constants its code names, so a changed status
// must be changed here too. One row can cover several endings: ReportBoard gives kEepromUnusable
// for a blank image, an unknown chip, an undecodable image and a failed checksum alike, and
// RunEeprom gives it when the read fails.
const command_line::ExitStatus kStatuses[] = {
    {"0", "ready (or the change done and read back)"},
    {"1", "no device could be opened"},
    {"2", "channel A is not a 245 FIFO"},
    {"3", "the EEPROM is blank, unreadable, fails its checksum or is of a chip\n"
          "not known"},
    {"4", "a write, the backup or the read-back failed, or --restore refused\n"
          "the file"},
    {"64", "usage"},
};

// Must stay below the two arrays: definitions in one file are initialised in order, so both are
// ready when MakeTool is called. They also last for the whole run, as kTool does. The texts here
// are plain, without the markup of the longer option texts.
const command_line::Tool kTool = command_line::MakeTool(
    "fifo-eeprom", "",
    "Reads the FIFO device's EEPROM, prints its settings and says whether the board\n"
    "is ready for synchronous FIFO mode; or changes it so that it is.\n",
    kOptions,
    "A board with a blank EEPROM shows no serial: when no device has it, the board\n"
    "is opened by the description an unprogrammed chip shows.\n"
    "The chip reads its EEPROM at power-up: replug the board after a change.\n"
    "A serial is printable ASCII: other text is refused.\n",
    kStatuses);

} // namespace

// Returns a reference to the one table, not a copy. Call it from main onwards, as main and
// ParseOptions do: the order in which different files initialise their globals is not fixed.
const command_line::Tool &EepromTool() { return kTool; }
