#include "capture_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "board_eeprom.h"
#include "board_serial.h"
#include "eeprom_codec.h"
#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"
#include "platform.h"
#include "stream_check.h"

namespace {

// The one block buffer, and the pattern a loopback sends.
uint8_t gBlock[kMaxBlockSize];
uint8_t gPattern[kMaxBlockSize];

// The runs of one loan: more than a block's packets, so a block is lent
// whole.
const uint32_t kMaxRuns = 1024;
FIFO_RUN gRuns[kMaxRuns];

// How long one read waits for a whole block before it takes what came, as
// ReadWithTimeout waits.
const uint32_t kReadWaitMs = 1000;

// ReadWithTimeout and WriteWhenIdle leave the count untouched when nothing
// moved; no transfer can return this many bytes.
const uint32_t kNothingMoved = 0xFFFFFFFFu;

const uint32_t kProgressEveryMs = 250;

// The shortest run whose rate the millisecond clock measures to a percent.
const uint32_t kMeasurableMs = 100;

// How long the reads after a failure wait for what the driver still holds,
// and how long they go on at most.
const uint32_t kDrainWaitMs = 100;
const uint32_t kDrainForMs = 1000;

// Until the first byte a read waits this long, so that a channel whose
// EEPROM keeps it from streaming is told within the first second.
const uint32_t kFirstDataWaitMs = 250;

// After a failed read: how long the board has to leave the bus to count as
// unplugged, and how often the device list is looked at meanwhile and
// while it is away; each look reads the strings of every board on the bus,
// others that stream included.
const uint32_t kLeaveBusMs = 1000;
const uint32_t kLookEveryMs = 250;

uint8_t PatternByte(uint64_t offset)
{
    return static_cast<uint8_t>((offset * 0x9E3779B97F4A7C15ull) >> 56);
}

struct Output {
    std::FILE *stream = nullptr;
    bool owned = false;
    int error = 0;
    bool stopped = false; // a stop request ended a blocked open or write
    uint64_t written = 0; // bytes that reached it
};

// Opens FILE without emptying it: an existing capture is emptied only once
// the device has opened (EmptyOutput), so a run that cannot open it
// destroys nothing. Opening a named pipe waits for its reader.
bool OpenOutput(const char *file, Output *output)
{
    if (file == nullptr) {
        return true;
    }
    if (std::strcmp(file, "-") == 0) {
        output->stream = stdout;
    } else {
        EnterOutput();
        output->stream = std::fopen(file, "ab");
        const int error = errno;
        LeaveOutput();
        if (output->stream == nullptr) {
            output->stopped = StopRequested();
            output->error = error;
            return false;
        }
        output->owned = true;
    }
    UseBinaryMode(output->stream);
    // Blocks are large: each goes to the system in one write, and an error
    // shows at once.
    std::setvbuf(output->stream, nullptr, _IONBF, 0);
    return true;
}

bool EmptyOutput(Output *output)
{
    if (!output->owned || EmptyIfRegularFile(output->stream)) {
        return true;
    }
    output->error = errno;
    return false;
}

bool WriteOutput(Output *output, const uint8_t *bytes, size_t count)
{
    if (output->stream == nullptr) {
        return true;
    }
    size_t done = 0;
    EnterOutput();
    // A block read before a stop is still written; only a write that a stop
    // cut short (interrupted, or cancelled on Windows) ends early.
    while (done < count) {
        done += std::fwrite(bytes + done, 1, count - done, output->stream);
        if (done == count) {
            break;
        }
        if (StopRequested()) {
            break;
        }
        if (errno != EINTR) {
            output->error = errno;
            break;
        }
        std::clearerr(output->stream);
    }
    LeaveOutput();
    output->written += done;
    output->stopped = done < count && output->error == 0;
    return done == count;
}

// As WriteOutput, for the runs of a loan: gathered into as few system calls
// as they fit, a partial write going on from where it stopped.
bool WriteRunsOut(Output *output, const FIFO_RUN *runs, uint32_t count)
{
    if (output->stream == nullptr) {
        return true;
    }
    uint32_t first = 0;
    uint32_t skip = 0;
    EnterOutput();
    while (first < count) {
        errno = 0;
        const long written = WriteRuns(output->stream, runs + first, count - first, skip);
        if (written > 0) {
            output->written += static_cast<uint64_t>(written);
            uint64_t left = static_cast<uint64_t>(written) + skip;
            while (first < count && left >= runs[first].count) {
                left -= runs[first].count;
                ++first;
            }
            skip = static_cast<uint32_t>(left);
            continue;
        }
        if (StopRequested()) {
            break;
        }
        if (errno != EINTR) {
            output->error = errno != 0 ? errno : EIO;
            break;
        }
    }
    LeaveOutput();
    output->stopped = first < count && output->error == 0;
    return first == count;
}

bool CloseOutput(Output *output)
{
    if (output->stream == nullptr || !output->owned) {
        return true;
    }
    if (std::fclose(output->stream) != 0) {
        output->error = errno;
        return false;
    }
    return true;
}

struct Progress {
    uint32_t startMs = 0;
    uint32_t lastShownMs = 0;
    uint64_t lastShownBytes = 0;
    bool shown = false;
};

double MegabytesPerSecond(uint64_t bytes, uint32_t milliseconds)
{
    return milliseconds == 0
               ? 0.0
               : static_cast<double>(bytes) / 1e6 / (static_cast<double>(milliseconds) / 1000.0);
}

void ShowProgress(Progress *progress, const CaptureOptions &options, uint64_t bytes,
                  const StreamCheck &check, uint32_t now)
{
    const uint32_t elapsed = now - progress->startMs;
    const uint32_t sinceShown = now - progress->lastShownMs;
    char line[160];
    int used =
        std::snprintf(line, sizeof line, "\r%llu bytes  %.1f s  %.2f MB/s now  %.2f MB/s average",
                      static_cast<unsigned long long>(bytes), static_cast<double>(elapsed) / 1000.0,
                      MegabytesPerSecond(bytes - progress->lastShownBytes, sinceShown),
                      MegabytesPerSecond(bytes, elapsed));
    if (options.check != CounterCheck::None && used > 0) {
        used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "  %llu breaks",
                              static_cast<unsigned long long>(check.breaks));
    }
    if (options.byteLimit != 0 && used > 0 && bytes > 0) {
        const double share = static_cast<double>(bytes) / static_cast<double>(options.byteLimit);
        const double left = static_cast<double>(elapsed) / 1000.0 * (1.0 - share) / share;
        used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used),
                              "  %.0f%%  %.0f s left", share * 100.0, left);
    }
    // Padded, so a shorter line covers the longer one before it without a
    // terminal escape sequence that not every console knows.
    std::fprintf(stderr, "%-120s", line);
    progress->lastShownMs = now;
    progress->lastShownBytes = bytes;
    progress->shown = true;
}

struct Totals {
    uint64_t bytes = 0;
    StreamCheck check;
    bool loopbackUnequal = false;
    uint64_t loopbackMismatchOffset = 0;
    uint64_t loopbackSent = 0; // what went out of what the loopback was asked
    int failure = kCaptureDone;
    const char *ending = "";
    std::string endingText; // an ending that names a number, when ending is empty
    std::string eeprom;     // why the EEPROM keeps the FIFO still, when nothing came
    bool eepromLooked = false;
    uint32_t reconnects = 0;
    uint32_t awayMs = 0; // in all, from each failed read to the board's open
};

// The board as the capture opened it: the serial asked for, and the name
// that opened it (a dual-channel board's channel A).
struct Board {
    std::string serial;
    std::string name;
    bool open = false;
};

// The --events file: one JSON line per reconnect.
struct Events {
    std::FILE *stream = nullptr;
    int error = 0;
};

// Reads once: a whole block (or what is left of the byte count) when it
// arrives within the read wait; after a wait that timed out, whatever the
// queue holds, so the end of a stream is not left behind. Returns the bytes
// read; -1 when the driver failed.
long ReadSome(uint32_t want)
{
    uint32_t count = kNothingMoved;
    ReadWithTimeout(gBlock, want, &count);
    if (lastStatus != FT_OK) {
        return -1;
    }
    if (count != kNothingMoved) {
        return static_cast<long>(count);
    }
    uint32_t queued = 0;
    uint32_t transmitCount = 0;
    uint32_t events = 0;
    lastStatus = FT_GetStatus(deviceHandle, &queued, &transmitCount, &events);
    if (lastStatus != FT_OK) {
        return -1;
    }
    if (queued == 0) {
        return 0;
    }
    ReadWithTimeout(gBlock, queued < want ? queued : want, &count);
    if (lastStatus != FT_OK) {
        return -1;
    }
    return count == kNothingMoved ? 0 : static_cast<long>(count);
}

// Ends the capture on a failure, with the reason the summary gives.
void Fail(Totals *totals, int failure, const char *ending)
{
    totals->failure = failure;
    totals->ending = ending;
}

// Ends the capture when a write did not reach the output: a stop that cut
// it short, or the output's failure.
void StopOnOutput(const Output *output, Totals *totals)
{
    if (output->stopped) {
        totals->ending = ", stopped by interrupt";
    } else {
        Fail(totals, kCaptureOutputFailed, ", the output could not be written");
    }
}

bool TimeIsUp(const CaptureOptions &options, uint32_t startMs, uint32_t lastDataMs, Totals *totals)
{
    const uint32_t now = ReadMillisecondClock();
    if (StopRequested()) {
        totals->ending = ", stopped by interrupt";
    } else if (options.secondsLimitMs != 0 && now - startMs >= options.secondsLimitMs) {
        totals->ending = ", time limit reached";
    } else if (options.idleLimitMs != 0 && now - lastDataMs >= options.idleLimitMs) {
        totals->ending = ", no data for the idle time";
    } else {
        return false;
    }
    return true;
}

// The bytes of this block, and whether the output took them.
bool Deliver(const uint8_t *bytes, uint32_t count, Output *output, Totals *totals)
{
    FeedStreamCheck(&totals->check, bytes, count);
    totals->bytes += count;
    return WriteOutput(output, bytes, count);
}

// Whether the driver lends is told by the first borrow after each open: a
// driver that cannot answers it FT_NOT_SUPPORTED, and is read with
// ReadWithTimeout from then on. Once a borrow has been answered otherwise,
// FT_NOT_SUPPORTED is a failed read like any other.
enum class Lending { Undecided, Lends, CannotLend };

// Borrows once, waiting as ReadSome does, and writes what was lent, run by
// run through the check, before giving it back. Returns the bytes lent; -1
// when the driver failed (lastStatus says how), -2 when the first borrow
// found that it cannot lend.
long BorrowSome(uint32_t want, Lending *lending, Output *output, Totals *totals, bool *written)
{
    uint32_t runs = 0;
    uint32_t lent = 0;
    lastStatus = FIFO_BorrowRead(deviceHandle, want, gRuns, kMaxRuns, &runs, &lent);
    if (lastStatus == FT_NOT_SUPPORTED && *lending == Lending::Undecided) {
        *lending = Lending::CannotLend;
        return -2;
    }
    *lending = Lending::Lends;
    if (lastStatus != FT_OK) {
        ReportMessage("READ FAILED\r\n");
        return -1;
    }
    for (uint32_t index = 0; index < runs; ++index) {
        FeedStreamCheck(&totals->check, gRuns[index].bytes, gRuns[index].count);
    }
    totals->bytes += lent;
    *written = WriteRunsOut(output, gRuns, runs);
    if (runs != 0) {
        lastStatus = FIFO_ReturnRead(deviceHandle);
    }
    return lastStatus == FT_OK ? static_cast<long>(lent) : -1;
}

// After a failed read the driver still hands out, through FT_Read, what it
// received before the failure: a device that vanished leaves its last bytes
// there. Each read waits briefly, so a device still sending does not hold
// the capture; a driver that keeps failing gives nothing.
void KeepWhatCameBefore(const CaptureOptions &options, Output *output, Totals *totals)
{
    (void)FT_SetTimeouts(deviceHandle, kDrainWaitMs, 0);
    const uint32_t startMs = ReadMillisecondClock();
    while (options.byteLimit == 0 || totals->bytes < options.byteLimit) {
        uint32_t want = options.blockSize;
        if (options.byteLimit != 0 && options.byteLimit - totals->bytes < want) {
            want = static_cast<uint32_t>(options.byteLimit - totals->bytes);
        }
        uint32_t count = 0;
        if (FT_Read(deviceHandle, gBlock, want, &count) != FT_OK || count == 0 ||
            !Deliver(gBlock, count, output, totals) || count < want ||
            ReadMillisecondClock() - startMs >= kDrainForMs) {
            return;
        }
    }
}

// A run that got nothing looks at the EEPROM: a channel that is no 245 FIFO
// takes every setting and streams nothing, which nothing else would show.
// Looks once; the summary gives what it found.
void ExplainNoData(Totals *totals)
{
    if (totals->bytes != 0 || totals->failure != kCaptureDone || totals->eepromLooked) {
        return;
    }
    totals->eepromLooked = true;
    eeprom_codec::Image image;
    EepromFailure failure;
    if (!ReadImage(deviceHandle, &image, &failure)) {
        return;
    }
    const std::string why = eeprom_codec::WhyChannelAIsNoFifo(image);
    if (!why.empty()) {
        totals->eeprom = why + ": run 'fifo-eeprom --set-fifo' and replug the board";
    }
}

// Says at once, on standard error, why nothing streams when the EEPROM is
// the reason, as the summary says it again.
void TellWhyNoData(bool progressShown, Totals *totals)
{
    ExplainNoData(totals);
    if (!totals->eeprom.empty()) {
        std::fprintf(stderr, "%sfifo-capture: no data yet; %s\n", progressShown ? "\n" : "",
                     totals->eeprom.c_str());
    }
}

// Sets the read wait of the driver that lends. One that takes no timeouts
// answers FT_NOT_SUPPORTED and so cannot lend a block at a time. Any other
// failure is the device's, and false (lastStatus says how): a read that
// cannot lend would find it only after polling the status for a second.
bool WaitEachRead(uint32_t milliseconds, Lending *lending)
{
    lastStatus = FT_SetTimeouts(deviceHandle, milliseconds, 0);
    if (lastStatus == FT_NOT_SUPPORTED) {
        *lending = Lending::CannotLend;
    }
    return lastStatus == FT_OK || lastStatus == FT_NOT_SUPPORTED;
}

std::string Decimal(double value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// The wall-clock time in UTC, to the millisecond, as JSON's usual form.
std::string UtcNow()
{
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto milliseconds =
        duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[40] = "";
    if (const std::tm *utc = std::gmtime(&seconds)) {
        char whole[24];
        std::strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", utc);
        std::snprintf(text, sizeof text, "%s.%03dZ", whole, static_cast<int>(milliseconds));
    }
    return text;
}

bool RecordReconnect(Events *events, const Totals &totals, uint32_t elapsedMs, uint32_t awayMs)
{
    if (events->stream == nullptr) {
        return true;
    }
    const std::string line = "{\"reconnect\": " + std::to_string(totals.reconnects) +
                             ", \"time\": \"" + UtcNow() +
                             "\", \"elapsed_s\": " + Decimal(elapsedMs / 1000.0, 3) +
                             ", \"bytes\": " + std::to_string(totals.bytes) +
                             ", \"away_s\": " + Decimal(awayMs / 1000.0, 3) + "}\n";
    if (std::fputs(line.c_str(), events->stream) < 0 || std::fflush(events->stream) != 0) {
        events->error = errno;
        return false;
    }
    return true;
}

// The stops that also end a wait for the board.
bool StoppedWhileAway(const CaptureOptions &options, uint32_t startMs, Totals *totals)
{
    if (StopRequested()) {
        totals->ending = ", stopped by interrupt";
    } else if (options.secondsLimitMs != 0 &&
               ReadMillisecondClock() - startMs >= options.secondsLimitMs) {
        totals->ending = ", time limit reached";
    } else {
        return false;
    }
    return true;
}

// After a failed read: lets the device go and, when the board left the
// bus, waits for it to come back by the same name, opens it and sets it up
// as at the start. False when the capture ends instead, with its reason in
// the totals: the board stayed (the read simply failed), did not come back
// within the wait, or a stop or the time limit came first.
bool Reconnect(const CaptureOptions &options, Board *board, uint32_t startMs, Totals *totals,
               Events *events)
{
    const uint32_t lostMs = ReadMillisecondClock();
    ReleaseDevice();
    board->open = false;
    bool gone = false;
    for (;;) {
        if (StoppedWhileAway(options, startMs, totals)) {
            return false;
        }
        const uint32_t now = ReadMillisecondClock();
        const bool listed = Listed(ListDevices(), board->name);
        if (!listed) {
            gone = true;
        } else if (!gone && now - lostMs >= kLeaveBusMs) {
            Fail(totals, kCaptureDriverFailed, ", the driver's read failed");
            return false;
        }
        if (gone && listed && OpenDeviceBySerial(board->name.c_str()) == 1) {
            board->open = true;
            break;
        }
        if (gone && now - lostMs >= options.reconnectWaitMs) {
            Fail(totals, kCaptureDriverFailed, "");
            totals->endingText = ", the board did not come back within " +
                                 Decimal(options.reconnectWaitMs / 1000.0, 1) + " s";
            return false;
        }
        PauseMilliseconds(kLookEveryMs);
    }
    const uint32_t awayMs = ReadMillisecondClock() - lostMs;
    ConfigureDevice();
    (void)PurgeReceive();
    ++totals->reconnects;
    totals->awayMs += awayMs;
    // The board's stream begins anew: its first value starts a new run.
    RestartStreamCheck(&totals->check);
    if (!RecordReconnect(events, *totals, ReadMillisecondClock() - startMs, awayMs)) {
        Fail(totals, kCaptureOutputFailed, ", the events could not be written");
        return false;
    }
    return true;
}

void Stream(const CaptureOptions &options, Board *board, uint32_t startMs, Output *output,
            Totals *totals, Events *events)
{
    Progress progress;
    progress.startMs = ReadMillisecondClock();
    progress.lastShownMs = progress.startMs;
    uint32_t lastDataMs = progress.startMs;
    const bool showProgress = !options.quiet && StandardErrorIsTerminal();
    // A driver that lends waits the read wait itself, in one call a block;
    // shorter until the first byte or the EEPROM's word on why none comes.
    bool shortWait = true;
    Lending lending = Lending::Undecided;
    bool waitSet = WaitEachRead(kFirstDataWaitMs, &lending);
    while (options.byteLimit == 0 || totals->bytes < options.byteLimit) {
        if (TimeIsUp(options, progress.startMs, lastDataMs, totals)) {
            break;
        }
        uint32_t want = options.blockSize;
        if (options.byteLimit != 0 && options.byteLimit - totals->bytes < want) {
            want = static_cast<uint32_t>(options.byteLimit - totals->bytes);
        }
        bool written = true;
        long got = !waitSet ? -1
                   : lending != Lending::CannotLend
                       ? BorrowSome(want, &lending, output, totals, &written)
                       : -2;
        if (got == -2) {
            got = ReadSome(want);
            if (got > 0) {
                written = Deliver(gBlock, static_cast<uint32_t>(got), output, totals);
            }
        }
        if (got < 0) {
            KeepWhatCameBefore(options, output, totals);
            if (!options.reconnect) {
                Fail(totals, kCaptureDriverFailed, ", the driver's read failed");
                break;
            }
            if (progress.shown) {
                std::fputs("\n", stderr);
                progress.shown = false;
            }
            if (!Reconnect(options, board, startMs, totals, events)) {
                break;
            }
            // A board opened anew: its first borrow tells again.
            lending = Lending::Undecided;
            waitSet = WaitEachRead(shortWait ? kFirstDataWaitMs : kReadWaitMs, &lending);
            // The time away is no idle time.
            lastDataMs = ReadMillisecondClock();
            continue;
        }
        const uint32_t now = ReadMillisecondClock();
        if (got > 0) {
            lastDataMs = now;
            if (!written) {
                StopOnOutput(output, totals);
                break;
            }
        }
        if (shortWait && (totals->bytes > 0 || now - progress.startMs >= kFirstDataWaitMs)) {
            if (totals->bytes == 0) {
                TellWhyNoData(progress.shown, totals);
            }
            shortWait = false;
            if (lending != Lending::CannotLend) {
                waitSet = WaitEachRead(kReadWaitMs, &lending);
            }
        }
        if (showProgress && now - progress.lastShownMs >= kProgressEveryMs) {
            ShowProgress(&progress, options, totals->bytes, totals->check, now);
        }
    }
    if (progress.shown) {
        std::fputs("\n", stderr);
    }
}

// Sends the pattern a block at a time, each when the transmit queue is
// empty, and reads it back before the next.
void Loopback(const CaptureOptions &options, Output *output, Totals *totals)
{
    const uint32_t startMs = ReadMillisecondClock();
    uint32_t lastDataMs = startMs;
    uint64_t sent = 0;
    while (totals->bytes < options.loopbackBytes) {
        if (TimeIsUp(options, startMs, lastDataMs, totals)) {
            return;
        }
        if (sent == totals->bytes) {
            uint32_t chunk = options.blockSize;
            if (options.loopbackBytes - sent < chunk) {
                chunk = static_cast<uint32_t>(options.loopbackBytes - sent);
            }
            for (uint32_t index = 0; index < chunk; ++index) {
                gPattern[index] = PatternByte(sent + index);
            }
            uint32_t written = kNothingMoved;
            WriteWhenIdle(gPattern, chunk, &written);
            if (lastStatus != FT_OK) {
                Fail(totals, kCaptureDriverFailed, ", the driver's write failed");
                return;
            }
            if (written == kNothingMoved) {
                continue; // the transmit queue is still busy
            }
            sent += written;
            totals->loopbackSent = sent;
        }
        const uint32_t outstanding = static_cast<uint32_t>(sent - totals->bytes);
        uint32_t count = kNothingMoved;
        ReadWithTimeout(gBlock, outstanding, &count);
        if (lastStatus != FT_OK) {
            Fail(totals, kCaptureDriverFailed, ", the driver's read failed");
            return;
        }
        if (count != outstanding) {
            totals->loopbackUnequal = true;
            totals->loopbackMismatchOffset = totals->bytes;
            totals->ending = ", the written bytes did not come back in time";
            return;
        }
        lastDataMs = ReadMillisecondClock();
        for (uint32_t index = 0; index < count; ++index) {
            if (gBlock[index] != PatternByte(totals->bytes + index)) {
                totals->loopbackUnequal = true;
                totals->loopbackMismatchOffset = totals->bytes + index;
                break;
            }
        }
        totals->bytes += count;
        if (!WriteOutput(output, gBlock, count)) {
            StopOnOutput(output, totals);
            return;
        }
        if (totals->loopbackUnequal) {
            return;
        }
    }
}

// A loopback that ended, not by a stop or a failure, before it could send
// all it was asked.
bool LoopbackCameShort(const CaptureOptions &options, const Totals &totals)
{
    return options.loopbackBytes != 0 && !totals.loopbackUnequal &&
           totals.failure == kCaptureDone && totals.bytes < options.loopbackBytes &&
           !StopRequested();
}

void PrintSummary(const CaptureOptions &options, const Totals &totals, uint32_t elapsedMs,
                  const Output &output)
{
    char result[128] = "";
    if (options.loopbackBytes != 0) {
        if (totals.loopbackUnequal) {
            std::snprintf(result, sizeof result, "; loopback UNEQUAL at byte %llu",
                          static_cast<unsigned long long>(totals.loopbackMismatchOffset));
        } else if (totals.failure == kCaptureDone && totals.bytes == options.loopbackBytes) {
            std::snprintf(result, sizeof result, "; loopback equal");
        } else if (LoopbackCameShort(options, totals)) {
            std::snprintf(result, sizeof result,
                          "; loopback INCOMPLETE: %llu of %llu bytes went out",
                          static_cast<unsigned long long>(totals.loopbackSent),
                          static_cast<unsigned long long>(options.loopbackBytes));
        }
    } else if (totals.bytes == 0) {
        // No byte came: no check has passed, however the capture ended.
        std::snprintf(result, sizeof result, "; nothing received");
    } else if (options.check != CounterCheck::None) {
        const char *name = options.check == CounterCheck::Counter8 ? "counter8" : "counter32";
        if (totals.check.breaks == 0) {
            std::snprintf(result, sizeof result, "; %s: no break", name);
        } else {
            std::snprintf(result, sizeof result, "; %s: %llu break%s, first at byte %llu", name,
                          static_cast<unsigned long long>(totals.check.breaks),
                          totals.check.breaks == 1 ? "" : "s",
                          static_cast<unsigned long long>(totals.check.firstBreakOffset));
        }
    }
    char outputError[96] = "";
    if (totals.failure == kCaptureOutputFailed && output.error != 0) {
        std::snprintf(outputError, sizeof outputError, " (%s)", std::strerror(output.error));
    }
    // The count is what reached the output; what was read besides is said.
    const uint64_t shown = options.file != nullptr ? output.written : totals.bytes;
    char unwritten[64] = "";
    if (shown != totals.bytes) {
        std::snprintf(unwritten, sizeof unwritten, " of %llu read",
                      static_cast<unsigned long long>(totals.bytes));
    }
    // A rate only where the run was long enough to measure one, for
    // captures and loopbacks alike.
    char rate[48] = "";
    if (elapsedMs >= kMeasurableMs) {
        std::snprintf(rate, sizeof rate, ", %.2f MB/s", MegabytesPerSecond(shown, elapsedMs));
    }
    std::string reconnects;
    if (options.reconnect) {
        reconnects = "; " + std::to_string(totals.reconnects) +
                     (totals.reconnects == 1 ? " reconnect, " : " reconnects, ") +
                     Decimal(totals.awayMs / 1000.0, 2) + " s away";
    }
    const std::string eeprom = totals.eeprom.empty() ? "" : "; " + totals.eeprom;
    std::fprintf(stderr, "fifo-capture: %llu bytes%s in %.2f s%s%s%s%s%s%s\n",
                 static_cast<unsigned long long>(shown), unwritten,
                 static_cast<double>(elapsedMs) / 1000.0, rate, result, reconnects.c_str(),
                 totals.endingText.empty() ? totals.ending : totals.endingText.c_str(), outputError,
                 eeprom.c_str());
}

// Opens the board by the name its serial gives in the device list; says
// why, where the list tells it, when none opened.
bool OpenBoardBySerial(Board *board)
{
    board->name = ChannelName(ListDevices(), board->serial);
    if (OpenDeviceBySerial(board->name.c_str()) == 1) {
        board->open = true;
        return true;
    }
    std::fprintf(stderr, "fifo-capture: the device was not opened\n");
    std::fputs(WhyNotOpened(ListDevices(), board->serial, "fifo-capture").c_str(), stderr);
    return false;
}

bool OpenEvents(const char *file, Events *events)
{
    if (file == nullptr) {
        return true;
    }
    // JSON lines end in a line feed alone, on Windows too.
    events->stream = std::fopen(file, "wb");
    events->error = errno;
    return events->stream != nullptr;
}

bool CloseEvents(Events *events)
{
    if (events->stream == nullptr) {
        return true;
    }
    const bool closed = std::fclose(events->stream) == 0;
    events->stream = nullptr;
    return closed;
}

} // namespace

int RunCapture(const CaptureOptions &options)
{
    InstallStopRequest();
    if (options.file != nullptr && std::strcmp(options.file, "-") == 0 &&
        !options.standardOutputOpen) {
        // The data would go to the null device in its place, and be lost.
        std::fprintf(stderr, "fifo-capture: cannot write the data: standard output is closed\n");
        return kCaptureOutputFailed;
    }
    Output output;
    Totals totals;
    totals.check.mode = options.check;
    if (!OpenOutput(options.file, &output)) {
        if (output.stopped) {
            // Stopped while FILE waited for its reader: the device was never opened.
            totals.ending = ", stopped by interrupt";
            PrintSummary(options, totals, 0, output);
            return kCaptureNoData;
        }
        std::fprintf(stderr, "fifo-capture: cannot write '%s': %s\n", options.file,
                     std::strerror(output.error));
        return kCaptureOutputFailed;
    }
    Board board;
    board.serial = options.serial;
    if (!OpenBoardBySerial(&board)) {
        CloseOutput(&output);
        return kCaptureNotOpened;
    }
    Events events;
    if (!EmptyOutput(&output) || !OpenEvents(options.eventsFile, &events)) {
        ReleaseDevice();
        const bool eventsFailed = output.error == 0;
        std::fprintf(stderr, "fifo-capture: cannot write '%s': %s\n",
                     eventsFailed ? options.eventsFile : options.file,
                     std::strerror(eventsFailed ? events.error : output.error));
        return kCaptureOutputFailed;
    }
    ConfigureDevice();
    (void)PurgeReceive();
    const uint32_t startMs = ReadMillisecondClock();
    if (options.loopbackBytes != 0) {
        Loopback(options, &output, &totals);
    } else {
        Stream(options, &board, startMs, &output, &totals, &events);
    }
    const uint32_t elapsedMs = ReadMillisecondClock() - startMs;
    if (board.open) {
        ExplainNoData(&totals);
        ReleaseDevice();
    }
    if (!CloseOutput(&output) && totals.failure == kCaptureDone) {
        Fail(&totals, kCaptureOutputFailed, ", the output could not be written");
    }
    if (!CloseEvents(&events) && totals.failure == kCaptureDone) {
        Fail(&totals, kCaptureOutputFailed, ", the events could not be written");
    }
    PrintSummary(options, totals, elapsedMs, output);
    if (totals.failure != kCaptureDone) {
        return totals.failure;
    }
    if (options.file != nullptr && output.written != totals.bytes) {
        return kCaptureOutputFailed; // a stop cut the output short
    }
    if (totals.loopbackUnequal || totals.check.breaks != 0 || LoopbackCameShort(options, totals)) {
        return kCaptureMismatch;
    }
    return options.loopbackBytes == 0 && totals.bytes == 0 ? kCaptureNoData : kCaptureDone;
}
