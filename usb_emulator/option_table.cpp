/*
 * Holds the command-line description of fifo-emulate as constant data: its options, its exit
 * statuses, and the one Tool object that joins them with the program's name, usage and summary.
 * Control barely enters here: kOptions and kStatuses are handed to command_line::MakeTool while
 * the program's static objects are set up, and EmulateTool afterwards gives out the result. Limits
 * and defaults, such as 15 boards or a 128-word EEPROM, stand here only as wording, so a change to
 * the behaviour behind them has to be carried into these texts by hand.
 */
#include "option_table.h"

// fifo-emulate's face; command_line.h declares it for the parser.
const command_line::Tool &EmulateTool();

namespace {

// Each row gives the short letter or 0, the long name, the value's form (nullptr when the option
// takes none), the plain help and, in some rows, a longer text in roff markup. Adjacent literals
// join, so losing the comma between the last two texts still compiles and runs them together. In
// the roff text a request such as .I counts only at the start of a line, hence the \n before it.
// The keys listed under board repeat the names of rows below, in both of its texts; a new
// per-board option belongs in all three places.
const command_line::Option kOptions[] = {
    {0, "board", "KEY=VALUE,...",
     "a board on the bus, again for each board: KEY is an\n"
     "option of a board below without its dashes (chip, serial,\n"
     "source, rate, bus, when-full, burst, sink-rate, fault,\n"
     "eeprom, eeprom-size, eeprom-out, replug-after); fault may\n"
     "come again.\n"
     "With --board, those options are not given on their own",
     "Adds a board, again for each board: each \\fIKEY\\fR is the name of a board's\n"
     "option below without its dashes (\\fBchip\\fR, \\fBserial\\fR, \\fBsource\\fR,\n"
     "\\fBrate\\fR, \\fBbus\\fR, \\fBwhen\\-full\\fR, \\fBburst\\fR, \\fBsink\\-rate\\fR,\n"
     "\\fBfault\\fR, which may come again, \\fBeeprom\\fR, \\fBeeprom\\-size\\fR,\n"
     "\\fBeeprom\\-out\\fR and \\fBreplug\\-after\\fR), for example\n"
     "\\fB\\-\\-board chip=ft2232h,serial=FT2BBBBB,eeprom=uart,fault=in:stall@40\\fR.\n"
     "A board with no \\fBserial\\fR has the built-in one. The boards sit on ports 2,\n"
     "3 and on of the root hub, in the order given, with device numbers 2, 3 and\n"
     "on, each with its own node and\n"
     ".I /sys\n"
     "folder; a program opens one by its serial. Up to 15 boards."},
    {0, "chip", "ft232h|ft2232h", "the chip on the bus (default ft232h)",
     "The chip: the single-channel FT232H (the default) or the dual-channel\n"
     "FT2232H, whose channels answer to the serial plus A or B."},
    {0, "serial", "SERIAL",
     "its serial number (default: the one the tools were built\n"
     "with)",
     "The chip's serial number; by default the one the tools were built with."},
    {0, "source", "counter|none|loopback",
     "what the FPGA sends: a running 8-bit counter (default),\n"
     "nothing, or what the host wrote, sent back at the sink's\n"
     "rate"},
    {0, "rate", "BYTES_PER_SECOND|max",
     "the counter's pace (default: as fast as the chip takes\n"
     "it, over a high-speed bus); max: no bus limit either, for\n"
     "measuring a reader"},
    {0, "bus", "high-speed|unlimited",
     "the bus between host and chip: high speed's 13 packets a\n"
     "microframe (default), or none at all"},
    {0, "when-full", "stall|drop",
     "what the source does at a full receive FIFO (default\n"
     "stall)",
     "What the source does when the receive FIFO is full."},
    {0, "burst", "BYTES",
     "the source sends only this many bytes after each receive\n"
     "purge",
     "The source sends only that many bytes, from each receive purge on."},
    {0, "sink-rate", "BYTES_PER_SECOND|max",
     "how fast the far side takes what the host writes\n"
     "(default: as fast as the bus brings it; 0 takes nothing)",
     "How fast the transmit FIFO drains; 0 takes nothing once it is full."},
    {0, "fault", "WHAT:HOW[@N]|replug@MS",
     "a fault, again for more: WHAT is request=0xRR[/0xVVVV],\n"
     "in or out; HOW is hang, stall, eproto, enodev, overflow\n"
     "or unplug; @N the Nth only. replug@MS: the board\n"
     "unplugged comes back MS milliseconds later",
     "Fail the \\fIN\\fR-th matching event, or every one: \\fIWHAT\\fR is\n"
     "\\fBrequest=0x\\fRRR[\\fB/0x\\fRVVVV], \\fBin\\fR or \\fBout\\fR; \\fIHOW\\fR is\n"
     "\\fBhang\\fR, \\fBstall\\fR, \\fBeproto\\fR, \\fBenodev\\fR, \\fBoverflow\\fR or\n"
     "\\fBunplug\\fR (the board leaves the bus, its\n"
     ".I /sys\n"
     "folders and node with it). A fault's count runs over the board's whole\n"
     "life, across replugs. Repeatable."},
    {0, "replug-after", "MS", "the same as --fault replug@MS",
     "After an unplug fault, the board comes back \\fIMS\\fR milliseconds later: at\n"
     "the unplug it leaves\n"
     ".I /sys\n"
     "and\n"
     ".I /dev\n"
     "with a remove event, as the kernel takes a device away, and returns on the\n"
     "same port with the same serial, the bus's next free device number and an\n"
     "add event, powered up again: its EEPROM as it stood, its FIFOs empty, the\n"
     "counter starting anew, the serial driver bound. Needs an unplug fault on the\n"
     "same board."},
    {0, "eeprom", "fifo|uart|blank|FILE",
     "what the board's EEPROM holds: programmed with channel A\n"
     "a 245 FIFO (default) or a UART, erased, or the raw image\n"
     "in FILE",
     "What the board's EEPROM holds at power-up: programmed with channel A a 245\n"
     "FIFO (the default) or a UART, erased, or a raw image of the part's size\n"
     "(256 bytes for the default 128 words)."},
    {0, "eeprom-size", "64|128|256",
     "the EEPROM part's words: a 93C46, a 93C56 (default) or a\n"
     "93C66",
     "The EEPROM part's words: a 93C46 (64), a 93C56 (128, the default) or a 93C66\n"
     "(256). An address past the part's words wraps; the images are laid in its\n"
     "first 128 words, and the chip powers up from those."},
    {0, "eeprom-out", "FILE",
     "writes the EEPROM's raw image as it stands when PROGRAM\n"
     "ends",
     "Write the EEPROM's raw image as it stands when the program ends; with\n"
     "several boards, \\fBeeprom\\-out=\\fR\\fIFILE\\fR of each."},
    {0, "no-scatter-gather", nullptr,
     "a host controller that takes no scatter-gather list: URBs\n"
     "of 16 KiB",
     "A host controller that takes no scatter-gather list, such as EHCI: libusb\n"
     "sends a bulk transfer as URBs of 16 KiB. By default it takes one, as xHCI\n"
     "does, and a transfer is one URB."},
    {0, "transport", "socket|inprocess", "how PROGRAM's ioctls reach the chips (default socket)",
     "How the program's ioctls reach the chip. \\fBsocket\\fR (the default):\n"
     "over umockdev's socket, from any process, so programs the program starts\n"
     "share the one chip. \\fBinprocess\\fR: the chip is loaded into the program\n"
     "and answers its ioctls on the calling thread, with a thread of its own for\n"
     "the chip's time, and it outruns a real chip many times over. A program\n"
     "started by the program gets a chip of its own for each board, and a board's\n"
     "report is that of the last process that opened it and exited normally. A\n"
     "board that comes back after an unplug comes back in the process whose chip\n"
     "saw the unplug. On both, the device node polls ready only when a transfer\n"
     "has completed, as the kernel's does."},
    {0, "report", "FILE",
     "writes what the chip saw, as JSON, when PROGRAM ends\n"
     "(with --board, an array of one object per board)",
     "Write a JSON summary of what the chip saw when the program ends, since the\n"
     "board's last power-up, with \\fBreplugs\\fR, the times it came back. With\n"
     "\\fB\\-\\-board\\fR, an array of one object per board in the order given;\n"
     "over \\fBinprocess\\fR a board no process opened is \\fBnull\\fR there."},
    {'h', "help", nullptr, "this text"},
    {'V', "version", nullptr, "the version"},
};

// The statuses are strings because two rows are formulas, not numbers: a program ended by signal 9
// gives 128 + 9 = 137, and one ended by signal 15 gives 143. The rows also overlap, since the
// first passes on whatever the program returned: a caller who sees 127 can't tell a program that
// could not be run from one that ran and itself exited with 127. Keep the texts in step with the
// codes the tool really returns.
const command_line::ExitStatus kStatuses[] = {
    {"N", "the program's status"},
    {"64", "a usage error of its own, or an output that cannot be written"},
    {"71", "the chip could not be attached or the report not written"},
    {"127", "the program could not be run"},
    {"128+N", "the program was ended by signal N"},
};

// Both tables go in without a count, and neither ends in a marker row, so their length can come
// only from the array type. Keep them true arrays: turned into pointers, they would lose it. They
// must also stay defined above this object, which uses them as it is built. The usage text puts --
// before PROGRAM, by convention the end of the tool's own options, so that dashes among ARGS
// belong to the program.
const command_line::Tool kTool = command_line::MakeTool(
    "fifo-emulate", "-- PROGRAM [ARGS...]",
    "Runs PROGRAM over an emulated FTDI chip below libusb and exits with its status.\n", kOptions,
    "", kStatuses);

} // namespace

// Every call returns the same object, which lives until the program exits, so callers may keep the
// reference and must not free it. kTool is private to this source file, which makes this function
// the way to it from elsewhere. Call it once main has begun: a static initialiser in another
// source file could run before kTool has been built.
const command_line::Tool &EmulateTool() { return kTool; }
