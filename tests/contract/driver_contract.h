// What every provider of the driver API answers for each call and argument:
// one table of calls x arguments x expected status, run against each
// provider by a runner of its own. A new rule is a row; a new provider is
// one more runner of the same rows.
#ifndef FIFO_TESTS_DRIVER_CONTRACT_H
#define FIFO_TESTS_DRIVER_CONTRACT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ftd2xx_api.h"

namespace driver_contract {

// The handle a row's call is given: the device opened as a streaming
// program opens it, none, one closed before the device was opened again,
// or the address of memory no provider gave out.
enum class HandleKind { Open, Null, Closed, NeverGiven };

// What a call writes back in *count, when the call wrote nothing there.
const uint32_t kUntouched = 0xDEADBEEF;
// Large enough for the huge counts; the rows move no more than this.
const uint32_t kBufferBytes = 4u << 20;

struct Target {
    FT_HANDLE handle;  // of the row's kind
    char *serial;      // of the attached device, open on the Open handle
    uint32_t *count;   // the count the call writes back: moved, or received
    uint8_t *buffer;   // kBufferBytes, for the call to fill or send
    FT_HANDLE *opened; // where FT_OpenEx puts a handle
};

struct Row {
    std::string name;
    HandleKind handle;
    FT_STATUS (*call)(const Target &target);
    FT_STATUS expected;
    uint32_t count; // *count after the call
};

const std::vector<Row> &Rows();

// A provider's own view of the device, for what a refused call must leave
// as it was.
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
    virtual void Before() = 0;
    // What changed on the device since Before, or "" when nothing did.
    virtual std::string Changes() = 0;
};

// Runs a row against the device with this serial, attached and not open:
// opens it, makes the call with a handle of the row's kind, and closes
// what it opened. Returns every way the outcome differed from the row, ""
// when none did: the status, the count, and for a refused call the
// buffer, the handle slot, the memory behind a handle never given, and
// the device as the watch (when given) sees it.
std::string Run(const Row &row, char *serial, DeviceWatch *watch);

// What the device list gives in a process that has not called
// FT_CreateDeviceInfoList yet, with a device attached: an empty list, so
// no copy is made into memory no call sized. "" when it does, else how it
// differed.
std::string ListBeforeAnyCreate();

} // namespace driver_contract

#endif
