/*
 * Holds the command line's description as data: the options, the exit statuses and the framing
 * text, joined into one Tool object. ParseOptions reads the arguments against it, and main prints
 * the help text and the usage errors from it. The values themselves are judged in ApplyValue, so a
 * limit stated in the prose here, such as the 128K for a block, has to be kept equal to the one
 * checked there.
 */
#include "option_table.h"
#include "options.h"

namespace {

// Each row gives the short letter, the long name, the value's placeholder, the plain help text and
// a text with roff font marks. A null placeholder goes with an option that takes no value, a short
// letter of 0 with one that has only a long name. Letter in options.cpp turns a row into the
// character ApplyValue switches on, so a new row with a value needs a case there, and a new
// long-only row needs a branch in Letter too.
const command_line::Option kOptions[] = {
    {'n', "bytes", "N", "stop after exactly N bytes", "Stop after exactly \\fIN\\fR bytes."},
    {'t', "seconds", "S", "stop after S seconds", "Stop after \\fIS\\fR seconds."},
    {'b', "block", "SIZE", "bytes per read (default 64K, at most 128K)",
     "Bytes per read, 64K by default, at most 128K."},
    {'c', "check", "MODE",
     "counter8, counter32 or none (default): verify that the\n"
     "stream is a running counter and count its breaks",
     "Verify that the stream is a running counter; the summary gives the number of\n"
     "breaks and the offset of the first."},
    {'l', "loopback", "N", "write N bytes of a pattern and compare what comes back",
     "Write \\fIN\\fR bytes of a pattern and compare what comes back."},
    {'i', "idle", "S", "end when no data came for S seconds (default: never)",
     "End when no data came for \\fIS\\fR seconds."},
    {'s', "serial", "S",
     "the board with serial S (default: the built-in one); a\n"
     "dual-channel board's own serial names its channel A",
     "The board with serial \\fIS\\fR. A dual-channel board's own serial names its\n"
     "channel A, as \\fIS\\fRA does; \\fIS\\fRB names channel B."},
    {0, "reconnect", nullptr,
     "when the board leaves the bus, wait for it to come back\n"
     "with the same serial, set it up again and go on\n"
     "writing the same FILE",
     "When the board leaves the bus (a read fails and the device list no longer\n"
     "shows it within a second), release it, wait for a board with the same serial,\n"
     "open it, set it up again as at the start and go on writing the same\n"
     "\\fIFILE\\fR. Every byte received before the unplug is kept, in order; the\n"
     "counter check starts a new run after each reconnect and does not count it as\n"
     "a break; \\fB\\-\\-bytes\\fR counts the whole capture; \\fB\\-\\-idle\\fR does not count\n"
     "the time away. The summary gives the reconnects and the time away. A read that\n"
     "fails while the board stays on the bus ends the capture with status 3."},
    {0, "reconnect-wait", "S",
     "how long each wait for the board lasts at most, in\n"
     "seconds (default 30); implies --reconnect",
     "How long each wait for the board lasts at most, 30 seconds by default; when it\n"
     "does not come back in time the capture ends with status 3. Implies\n"
     "\\fB\\-\\-reconnect\\fR."},
    {0, "events", "FILE",
     "with --reconnect: one JSON line per reconnect (keys\n"
     "reconnect, time, elapsed_s, bytes, away_s)",
     "With \\fB\\-\\-reconnect\\fR: one JSON line per reconnect, with the keys\n"
     "\\fBreconnect\\fR (its number), \\fBtime\\fR (UTC, ISO 8601, to the millisecond),\n"
     "\\fBelapsed_s\\fR (seconds since the stream began), \\fBbytes\\fR (bytes received\n"
     "before the board left) and \\fBaway_s\\fR (seconds from the failed read to the\n"
     "board's open)."},
    {'q', "quiet", nullptr, "no progress line and no device reports",
     "No progress line and no device reports."},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version"},
};

// The numbers are text and nothing ties them to CaptureStatus, so a value changed or added there
// has to be changed here by hand; kCaptureUsage = 64, for example, is the row "64".
const command_line::ExitStatus kStatuses[] = {
    {"0", "done"},
    {"1", "the device was not opened"},
    {"2", "the counter check found a break, the loopback compared unequal, or\n"
          "it could not send all it was asked before --idle or --seconds"},
    {"3", "a driver read or write failed, or the board did not come back in time"},
    {"4", "the output could not be written"},
    {"5", "no byte came at all (\"nothing received\")"},
    {"64", "usage"},
};

// Takes both tables, so it stays below them.
const command_line::Tool kTool = command_line::MakeTool(
    "fifo-capture", "[FILE]",
    "Configures the FIFO device as fifo-setup does, then streams what it sends to\n"
    "FILE ('-' for standard output; none: count and drop), and releases it.\n",
    kOptions,
    "Sizes take K, M or G (1024, 1024^2, 1024^3); seconds may have decimals.\n"
    "Ctrl+C stops the capture; the device is released and the summary printed.\n"
    "\n"
    "Within its first second with no data it says when the EEPROM keeps channel A\n"
    "from being a 245 FIFO.\n",
    kStatuses);

} // namespace

const command_line::Tool &CaptureTool() { return kTool; }
