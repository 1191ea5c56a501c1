// Internal state of the simulated driver, shared by its control API, its
// scenario reader, its trace and its driver entry points.
#ifndef FIFO_SIM_STATE_H
#define FIFO_SIM_STATE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "eeprom_codec.h"
#include "sim_control.h"
#include "sim_plug.h"

namespace fifo_sim {

// Bytes that reach the receive queue at a time after the open: given ones,
// or a run of the scenario's counter, made only when it arrives.
struct Arrival {
    uint64_t microsecondsAfterOpen = 0;
    std::vector<uint8_t> bytes;
    uint8_t counterStart = 0;
    uint32_t counterLength = 0;
};

// What a scenario may schedule in all, so a process's receive queue stays
// within a size a test machine holds.
const uint64_t kScenarioByteLimit = uint64_t{64} << 20;
// What a loopback write may bring the receive queue to: a write that finds
// less room takes what fits and counts only that, as a chip whose FIFO is
// full takes no more, so a program that writes and never reads stays
// within it.
const size_t kLoopbackQueueLimit = size_t{4} << 20;

struct Device {
    std::string serial;
    // The chip and which of its channels this entry is; the channels of one
    // chip stand next to each other, channel A first, and share its EEPROM.
    ChipKind kind = ChipKind::Ft232h;
    int channel = 0;
    bool eepromGiven = false;
    eeprom_codec::BuiltInImage image = eeprom_codec::BuiltInImage::Fifo;
    bool heldElsewhere = false;
    ChipState chip;
    uintptr_t token = 0; // the handle while open, 0 when closed
    uint64_t openedAt = 0;
    // What the arrival times count from: the open, or with rx-from-purge the
    // first receive purge, before which nothing arrives.
    uint64_t scheduleBase = 0;
    bool receivePurged = false;
    std::vector<Arrival> pending; // not yet arrived, for this open
    std::deque<uint8_t> receiveQueue;
    // What FIFO_BorrowRead lent, until FIFO_ReturnRead or FT_Close: each run
    // an allocation of its own, freed then, so that a caller reading past a
    // run or after giving it back is caught by the address sanitizer.
    std::vector<std::vector<uint8_t>> lent;
    size_t lentBytes = 0;
    std::vector<uint16_t> eeprom; // made at the first EEPROM call
    // What the chip shows from its EEPROM as it powered up, at the first
    // open in the process: a blank or unreadable image leaves no serial and
    // the chip's own description, as on silicon.
    bool poweredUp = false;
    std::string shownSerial;
    std::string description;
    uint32_t usbId = 0; // vendor id high, product id low, as it enumerates
    PlugState plug;     // on channel A's entry, for the whole chip
};

// The device list the last FT_CreateDeviceInfoList made; empty before one.
struct DeviceList {
    std::vector<FT_DEVICE_LIST_INFO_NODE> entries;
};

struct Fault {
    Op op;
    FT_STATUS status;
    uint32_t nthCall;
};

const int kOpCount = static_cast<int>(Op::GetDeviceInfoDetail) + 1;

struct State {
    std::vector<Device> devices;
    DeviceList deviceList;
    std::vector<Fault> faults;
    std::vector<Arrival> schedule;
    uint32_t transmitCount = 0;
    bool loopback = false;
    bool receiveFromPurge = false;
    eeprom_codec::BuiltInImage eepromImage = eeprom_codec::BuiltInImage::Fifo;
    // The EEPROM part's words: 64 a 93C46, 128 a 93C56, 256 a 93C66.
    size_t eepromWords = eeprom_codec::kImageWords;
    std::string eepromFile;
    uint32_t calls[kOpCount] = {};
    uintptr_t nextToken = 0x1000;
    uint64_t (*timeSource)() = nullptr;
    // Only a test that steers the simulator in-process reads the trace in
    // memory; a process's trace goes to its file alone.
    bool traceKept = false;
    std::vector<TraceRecord> trace;
    std::FILE *traceFile = nullptr;
    bool traceFailed = false; // said once on standard error
    // A run of calls that repeat the line before them and change nothing
    // goes to the file as one line with a count, so a polling program's
    // trace stays small: the last line written, and the run since.
    std::string traceLastLine;
    bool traceLastChangedNothing = false;
    uint64_t traceRepeats = 0;
    uint64_t traceRepeatAt = 0;
    uint64_t traceWrittenAt = 0;
    bool environmentRead = false;
    bool scenarioBroken = false;
    PlugSchedule plug;
};

// Held by every driver call for its length, so calls from several threads
// run one at a time, as the driver API's contract allows. Each platform has
// its own lock.
class CallLock {
public:
    CallLock();
    ~CallLock();
    CallLock(const CallLock &) = delete;
    CallLock &operator=(const CallLock &) = delete;
};

// The one simulator state; the first driver call in a process reads the
// scenario and trace variables into it.
State &GetState();
State &StateForDriverCall();

uint64_t NowMicroseconds();

// Counts the call and returns the injected failure for it, or FT_OK.
FT_STATUS InjectedFailure(Op op);

Device *DeviceForHandle(FT_HANDLE handle);

// Moves arrivals that are due into the receive queue.
void DeliverArrivals(Device &device);
// The same for the arrivals due by a time on the simulator's time source.
void DeliverArrivalsUpTo(Device &device, uint64_t microseconds);

// The device's EEPROM, made from the scenario or read from its file, and
// kept there after a change; false when the file cannot be written.
std::vector<uint16_t> &EepromOf(Device &device);
// The word a read or write at offset reaches, or null where the device has
// no EEPROM: the part takes only the address bits it has, so offsets past
// its size wrap.
uint16_t *EepromWord(Device &device, uint32_t offset);
void PowerUp(Device &device);
void AttachTo(State *state, const DeviceProperties &properties);
// The value of a device= item; false with why when it is malformed.
bool ParseDeviceItem(std::string_view value, DeviceProperties *properties, std::string *why);
// The entries of every attached channel as the bus shows them now.
std::vector<FT_DEVICE_LIST_INFO_NODE> ListDevices();
bool KeepEeprom(const Device &device);

// Keeps the call in the in-memory trace and writes it to the trace file;
// changedNothing marks a call that left the device as it was.
void RecordCall(Op op, const std::string &line, FT_STATUS result, bool changedNothing);

} // namespace fifo_sim

#endif
