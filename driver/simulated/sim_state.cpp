/*
 * Holds the one simulator state and the helpers that read and change it. The environment is read
 * into it once, or Reset replaces it with defaults and shuts the environment out. Arrivals wait in
 * a device's pending list until the clock, real or substituted, reaches them, then move to its
 * receive queue. Recorded calls go to memory, to a trace file or to both, with runs of idle
 * repeats folded into a count. Only the exit handler takes CallLock here.
 */
#include "sim_state.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fifo_sim {

namespace {

uint64_t MonotonicMicroseconds()
{
    using namespace std::chrono;
    // Set on the first call, so times count from the first use of this clock, not from process
    // start.
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now() - start).count());
}

void ReportEnvironmentProblem(const std::string &message)
{
    std::fprintf(stderr, "fifo-sim: %s\n", message.c_str());
}

// How long a run of repeated calls goes on before its count is written, so
// a process killed mid-poll still leaves a trace that says it polled.
const uint64_t kRepeatLineMicroseconds = 10'000'000;

void WriteTraceLine(State &state, uint64_t microseconds, const std::string &line,
                    const char *suffix)
{
    // Flushed per record, so a process killed mid-run leaves whole lines.
    const bool written =
        std::fprintf(state.traceFile, "%llu %s%s\n", static_cast<unsigned long long>(microseconds),
                     line.c_str(), suffix) > 0 &&
        std::fflush(state.traceFile) == 0;
    if (!written && !state.traceFailed) {
        state.traceFailed = true;
        ReportEnvironmentProblem(std::string("cannot write the trace: ") + std::strerror(errno));
    }
    // Moves forward even after a failed write, since RecordCall measures the age of a run of
    // repeats from here.
    state.traceWrittenAt = microseconds;
}

// Writes the open run as the last line plus a count, stamped with the time of its latest repeat.
// Three repeats of a line give that line followed by " (3 more)".
void WriteRepeats(State &state)
{
    if (state.traceRepeats == 0) {
        return;
    }
    const std::string count = " (" + std::to_string(state.traceRepeats) + " more)";
    state.traceRepeats = 0;
    WriteTraceLine(state, state.traceRepeatAt, state.traceLastLine, count.c_str());
}

// Registered after the state was constructed, so at exit it runs before the state is destroyed.
void FinishTraceFile()
{
    const CallLock held;
    State &state = GetState();
    if (state.traceFile != nullptr) {
        WriteRepeats(state);
    }
}

void ReadEnvironment(State &state)
{
    // Set before the work, so a failed trace file or scenario is reported once and not retried on
    // each call.
    state.environmentRead = true;
    if (const char *path = std::getenv("FIFO_SIM_TRACE")) {
        state.traceFile = std::fopen(path, "wb");
        if (state.traceFile == nullptr) {
            ReportEnvironmentProblem("cannot write trace file '" + Printable(path) + "'");
            state.scenarioBroken = true;
        } else {
            // The count of a run of repeats still open when the process ends.
            std::atexit(FinishTraceFile);
        }
    }
    if (const char *scenario = std::getenv("FIFO_SIM_SCENARIO")) {
        std::string error;
        if (!ApplyScenario(scenario, &error)) {
            ReportEnvironmentProblem("FIFO_SIM_SCENARIO: " + error);
            state.scenarioBroken = true;
        }
    }
}

} // namespace

State &GetState()
{
    static State state;
    return state;
}

State &StateForDriverCall()
{
    State &state = GetState();
    if (!state.environmentRead) {
        ReadEnvironment(state);
    }
    return state;
}

uint64_t NowMicroseconds()
{
    const State &state = GetState();
    return state.timeSource != nullptr ? state.timeSource() : MonotonicMicroseconds();
}

FT_STATUS InjectedFailure(Op op)
{
    State &state = GetState();
    // Counted before the faults are searched, so nthCall is 1-based: 3 fails the third call of
    // that op, and 0 fails each one. The first matching fault in the list wins.
    const uint32_t call = ++state.calls[static_cast<int>(op)];
    for (const Fault &fault : state.faults) {
        if (fault.op == op && (fault.nthCall == 0 || fault.nthCall == call)) {
            return fault.status;
        }
    }
    return FT_OK;
}

Device *DeviceForHandle(FT_HANDLE handle)
{
    const uintptr_t token = reinterpret_cast<uintptr_t>(handle);
    // Closed devices have token 0, so without this a null handle would match the first closed one.
    if (token == 0) {
        return nullptr;
    }
    for (Device &device : GetState().devices) {
        if (device.token == token) {
            return &device;
        }
    }
    return nullptr;
}

void DeliverArrivals(Device &device) { DeliverArrivalsUpTo(device, NowMicroseconds()); }

void DeliverArrivalsUpTo(Device &device, uint64_t microseconds)
{
    if (GetState().receiveFromPurge && !device.receivePurged) {
        return;
    }
    // The subtraction below is unsigned, and an earlier time would wrap to a huge value that makes
    // everything due.
    if (microseconds < device.scheduleBase) {
        return;
    }
    const uint64_t sinceOpen = microseconds - device.scheduleBase;
    auto due = device.pending.begin();
    while (due != device.pending.end()) {
        if (due->microsecondsAfterOpen <= sinceOpen) {
            device.receiveQueue.insert(device.receiveQueue.end(), due->bytes.begin(),
                                       due->bytes.end());
            // The 8-bit counter wraps: a start of 254 and a length of 4 give 254, 255, 0, 1.
            uint8_t next = due->counterStart;
            for (uint32_t index = 0; index < due->counterLength; ++index) {
                device.receiveQueue.push_back(next++);
            }
            due = device.pending.erase(due);
        } else {
            ++due;
        }
    }
}

void RecordCall(Op op, const std::string &line, FT_STATUS result, bool changedNothing)
{
    State &state = GetState();
    const uint64_t now = NowMicroseconds();
    if (state.traceKept) {
        state.trace.push_back(TraceRecord{now, op, line, result});
    }
    if (state.traceFile == nullptr) {
        return;
    }
    if (changedNothing && state.traceLastChangedNothing && line == state.traceLastLine) {
        ++state.traceRepeats;
        state.traceRepeatAt = now;
        // A call repeated once a second after a line written at 0 s reaches this limit at 10 s and
        // writes " (10 more)"; the next count then starts from there.
        if (now - state.traceWrittenAt >= kRepeatLineMicroseconds) {
            WriteRepeats(state);
        }
        return;
    }
    // Must come before traceLastLine is replaced, because the count is written against the old
    // line.
    WriteRepeats(state);
    WriteTraceLine(state, now, line, "");
    state.traceLastLine = line;
    state.traceLastChangedNothing = changedNothing;
}

void Reset()
{
    State &state = GetState();
    // The state holds a bare FILE pointer, so the assignment below would drop the file without
    // closing it or writing its open count.
    if (state.traceFile != nullptr) {
        WriteRepeats(state);
        std::fclose(state.traceFile);
    }
    state = State{};
    // Keeps a later driver call from loading the environment's scenario over what a test sets up.
    state.environmentRead = true;
    state.traceKept = true;
}

void Attach(std::string_view serial)
{
    DeviceProperties properties;
    properties.serial = std::string(serial);
    Attach(properties);
}

void FailCall(Op op, FT_STATUS status, uint32_t nthCall)
{
    GetState().faults.push_back(Fault{op, status, nthCall});
}

void ScheduleReceive(uint32_t millisecondsAfterOpen, std::vector<uint8_t> bytes)
{
    Arrival arrival;
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, which overflows 32
    // bits.
    arrival.microsecondsAfterOpen = static_cast<uint64_t>(millisecondsAfterOpen) * 1000u;
    arrival.bytes = std::move(bytes);
    GetState().schedule.push_back(std::move(arrival));
}

void SetTransmitCount(uint32_t count) { GetState().transmitCount = count; }

void SetLoopback(bool enabled) { GetState().loopback = enabled; }

void SetReceiveFromPurge(bool enabled) { GetState().receiveFromPurge = enabled; }

void SetTimeSource(uint64_t (*microseconds)()) { GetState().timeSource = microseconds; }

void SetTraceKept(bool kept) { GetState().traceKept = kept; }

const std::vector<TraceRecord> &Trace() { return GetState().trace; }

void ClearTrace() { GetState().trace.clear(); }

void SetEepromImage(eeprom_codec::BuiltInImage image) { GetState().eepromImage = image; }

void SetEepromFile(std::string path) { GetState().eepromFile = std::move(path); }

// Returns a copy; an index past the last device throws std::out_of_range.
std::vector<uint16_t> Eeprom(size_t index) { return EepromOf(GetState().devices.at(index)); }

ChipState Chip(size_t index) { return GetState().devices.at(index).chip; }

size_t ReceiveQueued(size_t index)
{
    Device &device = GetState().devices.at(index);
    // Arrivals are brought up to date only for an open device; a closed one reports its queue as
    // it stands.
    if (device.token != 0) {
        DeliverArrivals(device);
    }
    return device.receiveQueue.size();
}

uint64_t OpenedAtMicroseconds(size_t index) { return GetState().devices.at(index).openedAt; }

const char *OpName(Op op)
{
    // Indexed by the Op value, so the names must stay in the enumerators' order.
    static const char *const names[kOpCount] = {
        "FT_OpenEx",
        "FT_SetBitMode",
        "FT_SetLatencyTimer",
        "FT_SetUSBParameters",
        "FT_SetResetPipeRetryCount",
        "FT_SetFlowControl",
        "FT_SetTimeouts",
        "FT_Purge",
        "FT_Close",
        "FT_GetStatus",
        "FT_Write",
        "FT_Read",
        "FT_ReadEE",
        "FT_WriteEE",
        "FT_EraseEE",
        "FIFO_BorrowRead",
        "FIFO_ReturnRead",
        "FT_CreateDeviceInfoList",
        "FT_GetDeviceInfoList",
        "FT_GetDeviceInfoDetail",
    };
    return names[static_cast<int>(op)];
}

} // namespace fifo_sim
