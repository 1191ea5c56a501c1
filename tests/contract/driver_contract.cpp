/*
 * Builds a table of driver calls with the status and count that must come back, and plays one row
 * at a time against an attached device. MakeRows writes out the rows with arguments of their own
 * and generates the rest by crossing handle kinds with calls; Rows keeps the result. Run opens the
 * device, fills a Target with sentinels, makes the call through a plain function pointer and turns
 * differences into text. Helpers such as BorrowWithout and DetailWithout fold checks a Row has no
 * field for into the status they return. ListBeforeAnyCreate stands outside the table, since rows
 * about the list end the state it looks at.
 */
#include "driver_contract.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "number_text.h"

namespace driver_contract {

namespace {

// Run fills the whole buffer with this byte before a call, and after a call that should be refused
// it takes a byte of another value as a write.
const uint8_t kPattern = 0xAB;
// Not null, so a null stored into a handle slot by a refused call shows as a write too. It is only
// compared here, and never passed to a driver call as a handle.
FT_HANDLE const kUntouchedHandle = reinterpret_cast<FT_HANDLE>(uintptr_t{0x5A5A5A50});
// The huge transfers: a mebibyte past the adapter's transmit queue.
const uint32_t kHuge = kBufferBytes;
// A read with nothing to come ends after this, on providers that wait.
const uint32_t kShortWaitMs = 20;

using Call = FT_STATUS (*)(const Target &);

// A build over the vendor's library answers the project's own calls from
// the tools themselves, which cannot lend: each of their rows is then
// FT_NOT_SUPPORTED, with nothing written.
#if defined(FIFO_CONTRACT_PROVIDER_CANNOT_LEND)
const bool kProviderLends = false;
#else
const bool kProviderLends = true;
#endif

// Lets one table serve both builds: the status given is expected where the provider lends, and
// FT_NOT_SUPPORTED takes its place where it cannot. The replacement covers refusals as well, so a
// null handle given to a borrow expects FT_INVALID_HANDLE in one build and FT_NOT_SUPPORTED in the
// other.
FT_STATUS LendingRule(FT_STATUS status) { return kProviderLends ? status : FT_NOT_SUPPORTED; }
// The partner of LendingRule for borrows that are accepted: a lending provider must write the
// count, 0 on an idle device, while one that cannot lend must leave the sentinel. Rows for refused
// borrows expect kUntouched in both builds and do not need it.
uint32_t LentCount(uint32_t count) { return kProviderLends ? count : kUntouched; }

// Used in two ways: its value fills list entries and text buffers, and its address is the sentinel
// pointer in a FIFO_RUN. The address belongs to a real object, so it differs from null and from
// memory a provider would lend.
const uint8_t kUntouchedByte = 0x5A;
const uint32_t kRuns = 4;

// FIFO_BorrowRead with one of its outputs missing, the bytes lent in
// *count. FT_OTHER_ERROR, which no provider gives here, tells that a
// refused borrow wrote the runs or the run count, or that one accepted on
// an idle device lent a run.
enum class Missing { None, Runs, RunCount, ByteCount };
FT_STATUS BorrowWithout(const Target &t, uint32_t wanted, uint32_t maxRuns, Missing missing)
{
    FIFO_RUN runs[kRuns];
    // All kRuns entries are filled whatever maxRuns says, so with a maxRuns of 0 a write to the
    // first run is still seen.
    std::fill(std::begin(runs), std::end(runs), FIFO_RUN{&kUntouchedByte, kUntouched});
    uint32_t runsLent = kUntouched;
    const FT_STATUS status =
        FIFO_BorrowRead(t.handle, wanted, missing == Missing::Runs ? nullptr : runs, maxRuns,
                        missing == Missing::RunCount ? nullptr : &runsLent,
                        missing == Missing::ByteCount ? nullptr : t.count);
    // Asked for on both outcomes: an idle device has no bytes to lend, so even an accepted borrow
    // must leave the array alone.
    const bool runsUntouched = std::all_of(std::begin(runs), std::end(runs), [](const FIFO_RUN &r) {
        return r.bytes == &kUntouchedByte && r.count == kUntouched;
    });
    // An accepted borrow must have written a run count of 0, a refused one must have written none.
    // A status of FT_OK with runsLent at 1 therefore becomes FT_OTHER_ERROR. With the run count
    // missing, runsLent keeps its sentinel, so a borrow wrongly accepted is caught here as well.
    // The byte count is left to Run, which compares *t.count with the row.
    const bool outputsAsTheyShouldBe =
        runsUntouched && (status == FT_OK ? runsLent == 0 : runsLent == kUntouched);
    return outputsAsTheyShouldBe ? status : FT_OTHER_ERROR;
}

std::string Hex(uint32_t value) { return number_text::Hex(value, 1); }

// GetStatus with one of its three outputs missing (-1: none), the received
// count in *count. FT_OTHER_ERROR, which no provider gives here, tells that
// a refused call wrote an output, or that an idle device's transmit count
// was not 0.
FT_STATUS StatusWithout(const Target &t, int missing)
{
    // These two outputs have no place in a Row, so they are judged here; the received count goes
    // straight to *t.count for Run to compare.
    uint32_t tx = kUntouched, events = kUntouched;
    const FT_STATUS status =
        FT_GetStatus(t.handle, missing == 0 ? nullptr : t.count, missing == 1 ? nullptr : &tx,
                     missing == 2 ? nullptr : &events);
    // On FT_OK only the transmit count is judged, and the events may hold any value. On a refusal
    // both locals must keep their sentinels, which shows a provider that writes some outputs
    // before it notices that another is missing.
    const bool outputsAsTheyShouldBe =
        status == FT_OK ? tx == 0 : tx == kUntouched && events == kUntouched;
    return outputsAsTheyShouldBe ? status : FT_OTHER_ERROR;
}

// The attached device's entry in the list, as every provider gives it
// while this process holds it open on the row's handle: an FT232H on
// port 2 of bus 1, where the emulated bus and the simulator put the first
// device.
bool IsTheAttachedDevice(const Target &t, uint32_t flags, uint32_t type, uint32_t id,
                         uint32_t locId, const char *serial, const char *description,
                         FT_HANDLE handle)
{
    // The strings are compared by content, through std::string. The handle test needs t.handle to
    // be the handle the device is open on, so this check suits only rows of the Open kind.
    return flags == FT_FLAGS_HISPEED && type == FT_DEVICE_232H && id == 0x04036014 &&
           locId == 0x01020000 && std::string(serial) == t.serial &&
           std::string(description) == "FT232H" && handle == t.handle;
}

bool IsTheAttachedDevice(const Target &t, const FT_DEVICE_LIST_INFO_NODE &node)
{
    // Unpacks the node so that a copied list and a single entry's details are held to the same
    // rule.
    return IsTheAttachedDevice(t, node.Flags, node.Type, node.ID, node.LocId, node.SerialNumber,
                               node.Description, node.ftHandle);
}

FT_DEVICE_LIST_INFO_NODE UntouchedNode()
{
    FT_DEVICE_LIST_INFO_NODE node;
    // Filling the object as raw bytes reaches any padding between the members too, which
    // IsUntouched also looks at.
    std::memset(&node, kUntouchedByte, sizeof node);
    return node;
}

bool IsUntouched(const FT_DEVICE_LIST_INFO_NODE &node)
{
    // Looks at the bytes rather than the members, so a write to any part of the entry counts,
    // whichever field it falls in.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&node);
    return std::all_of(bytes, bytes + sizeof node, [](uint8_t b) { return b == kUntouchedByte; });
}

// FT_GetDeviceInfoList after a fresh FT_CreateDeviceInfoList, whose count
// is in *count; without pDest or its count as asked. FT_OTHER_ERROR, which
// no provider gives here, tells that the one entry was not the attached
// device's, or that a refused copy or the entries past the list were
// written.
FT_STATUS ListCopy(const Target &t, bool withDestination, bool withCount)
{
    // The list is made anew here, while the device is open on the row's handle, so the entry can
    // show that handle. This call also fills *t.count, which is why rows for a refused copy expect
    // a count of 1 and not kUntouched.
    const FT_STATUS created = FT_CreateDeviceInfoList(t.count);
    if (created != FT_OK) {
        return created;
    }
    // One device is expected, so the first slot takes its entry and the other three stand guard
    // behind it.
    FT_DEVICE_LIST_INFO_NODE nodes[4];
    std::fill(std::begin(nodes), std::end(nodes), UntouchedNode());
    // Kept apart from *t.count, so that the number copied can be compared with the number the list
    // was made with.
    uint32_t copied = kUntouched;
    const FT_STATUS status =
        FT_GetDeviceInfoList(withDestination ? nodes : nullptr, withCount ? &copied : nullptr);
    // With one device attached, an accepted copy must give copied as 1, the device in nodes[0] and
    // sentinels in nodes[1] to nodes[3]. A refused copy must leave copied and all four entries as
    // they were, including when the missing argument is the other one.
    const bool copiedAsTheyShouldBe =
        status == FT_OK
            ? copied == *t.count && IsTheAttachedDevice(t, nodes[0]) &&
                  std::all_of(std::begin(nodes) + 1, std::end(nodes), IsUntouched)
            : copied == kUntouched && std::all_of(std::begin(nodes), std::end(nodes), IsUntouched);
    return copiedAsTheyShouldBe ? status : FT_OTHER_ERROR;
}

// FT_GetDeviceInfoDetail of the index-th entry, after a fresh
// FT_CreateDeviceInfoList whose count is in *count, with one of its seven
// outputs missing (-1: none). FT_OTHER_ERROR, which no provider gives here,
// tells that the entry was not the attached device's, or that a refused
// call wrote an output.
FT_STATUS DetailWithout(const Target &t, uint32_t index, int missing)
{
    // As in ListCopy, the fresh list puts its own count in *t.count, so a refusal by the detail
    // call still leaves 1 there. A failure to make the list is returned as it is, and the row then
    // reports that status.
    const FT_STATUS created = FT_CreateDeviceInfoList(t.count);
    if (created != FT_OK) {
        return created;
    }
    uint32_t flags = kUntouched, type = kUntouched, id = kUntouched, locId = kUntouched;
    char serial[16], description[64];
    std::fill(std::begin(serial), std::end(serial), static_cast<char>(kUntouchedByte));
    std::fill(std::begin(description), std::end(description), static_cast<char>(kUntouchedByte));
    FT_HANDLE handle = kUntouchedHandle;
    // The value of missing counts the outputs in the order of the parameters, 0 for the flags up
    // to 6 for the handle; -1 matches none, so all seven are passed.
    const FT_STATUS status = FT_GetDeviceInfoDetail(
        index, missing == 0 ? nullptr : &flags, missing == 1 ? nullptr : &type,
        missing == 2 ? nullptr : &id, missing == 3 ? nullptr : &locId,
        missing == 4 ? nullptr : serial, missing == 5 ? nullptr : description,
        missing == 6 ? nullptr : &handle);
    // Takes the size of the array, since a buffer still full of the sentinel has no terminator to
    // stop at.
    const auto untouched = [](const char *text, size_t size) {
        return std::all_of(text, text + size,
                           [](char c) { return c == static_cast<char>(kUntouchedByte); });
    };
    // For index 1 in a list of one, the call should give FT_DEVICE_NOT_FOUND and all seven locals
    // must still hold their sentinels; one changed field turns the result into FT_OTHER_ERROR,
    // which the row then reports as a wrong status.
    const bool outputsAsTheyShouldBe =
        status == FT_OK
            ? IsTheAttachedDevice(t, flags, type, id, locId, serial, description, handle)
            : flags == kUntouched && type == kUntouched && id == kUntouched &&
                  locId == kUntouched && untouched(serial, sizeof serial) &&
                  untouched(description, sizeof description) && handle == kUntouchedHandle;
    return outputsAsTheyShouldBe ? status : FT_OTHER_ERROR;
}

// A row's call is a plain function pointer and cannot carry a captured value, so the number of the
// missing output is a template argument and each number gets a function of its own.
template <int missing> FT_STATUS DetailOfTheFirstWithout(const Target &t)
{
    return DetailWithout(t, 0, missing);
}

// Every call with arguments it accepts, for the rows about handles.
struct NamedCall {
    // Put after a prefix to name a generated row: NullHandle and Purge give NullHandlePurge.
    const char *name;
    Call call;
};
// Since the arguments are acceptable, the handle is the only ground left for a refusal. An entry
// added here yields three rows, one for each kind of bad handle. The borrow and return calls are
// kept in lendingCalls instead, because their expected status depends on the build.
const NamedCall kEveryCall[] = {
    {"SetBitMode", [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x40); }},
    {"SetLatencyTimer", [](const Target &t) { return FT_SetLatencyTimer(t.handle, 2); }},
    {"SetUSBParameters",
     [](const Target &t) { return FT_SetUSBParameters(t.handle, 65536, 65536); }},
    {"SetResetPipeRetryCount",
     [](const Target &t) { return FT_SetResetPipeRetryCount(t.handle, 50); }},
    {"SetFlowControl",
     [](const Target &t) { return FT_SetFlowControl(t.handle, FT_FLOW_RTS_CTS, 0, 0); }},
    {"SetTimeouts", [](const Target &t) { return FT_SetTimeouts(t.handle, 0, 0); }},
    {"Purge", [](const Target &t) { return FT_Purge(t.handle, FT_PURGE_RX); }},
    {"GetStatus", [](const Target &t) { return StatusWithout(t, -1); }},
    {"Read", [](const Target &t) { return FT_Read(t.handle, t.buffer, 2, t.count); }},
    {"Write", [](const Target &t) { return FT_Write(t.handle, t.buffer, 2, t.count); }},
    {"ReadEE",
     [](const Target &t) {
         // Only gives the call a valid place to write; the value is not looked at, as these rows
         // are about the handle.
         uint16_t word = 0;
         return FT_ReadEE(t.handle, 0, &word);
     }},
    {"WriteEE", [](const Target &t) { return FT_WriteEE(t.handle, 0x7F, 0x1234); }},
    {"EraseEE", [](const Target &t) { return FT_EraseEE(t.handle); }},
    {"Close", [](const Target &t) { return FT_Close(t.handle); }},
};

std::vector<Row> MakeRows()
{
    const HandleKind open = HandleKind::Open;
    // Each initialiser follows the order of Row's fields: name, handle kind, call, expected
    // status, expected count. A count of kUntouched means *t.count must not be written, either
    // because the call was refused or because it has no count to give. The lambdas capture
    // nothing, which is what lets them convert to the function pointer in Row.
    std::vector<Row> rows = {
        // Bit modes: those the vendor documents, with any mask, and no other.
        {"BitModeReset", open, [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x00); },
         FT_OK, kUntouched},
        {"BitModeResetWithMaskZero", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0x00, 0x00); }, FT_OK, kUntouched},
        {"BitModeAsyncBitBang", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x01); }, FT_OK, kUntouched},
        {"BitModeMpsse", open, [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x02); },
         FT_OK, kUntouched},
        {"BitModeSyncBitBang", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x04); }, FT_OK, kUntouched},
        {"BitModeMcuHost", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x08); }, FT_OK, kUntouched},
        {"BitModeFastSerial", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x10); }, FT_OK, kUntouched},
        {"BitModeCbusBitBang", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0x0F, 0x20); }, FT_OK, kUntouched},
        {"BitModeSyncFifo", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x40); }, FT_OK, kUntouched},
        {"BitModeSyncFifoPlusAsyncBitBang", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x41); }, FT_INVALID_PARAMETER,
         kUntouched},
        {"BitModeTwoModesAtOnce", open,
         [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x03); }, FT_INVALID_PARAMETER,
         kUntouched},
        {"BitModeTopBit", open, [](const Target &t) { return FT_SetBitMode(t.handle, 0xFF, 0x80); },
         FT_INVALID_PARAMETER, kUntouched},

        // Latency timer: 2 to 255 ms.
        {"Latency0", open, [](const Target &t) { return FT_SetLatencyTimer(t.handle, 0); },
         FT_INVALID_PARAMETER, kUntouched},
        {"Latency1", open, [](const Target &t) { return FT_SetLatencyTimer(t.handle, 1); },
         FT_INVALID_PARAMETER, kUntouched},
        {"Latency2", open, [](const Target &t) { return FT_SetLatencyTimer(t.handle, 2); }, FT_OK,
         kUntouched},
        {"Latency255", open, [](const Target &t) { return FT_SetLatencyTimer(t.handle, 255); },
         FT_OK, kUntouched},

        // Transfer sizes: multiples of 64 from 64 to 64 KiB, both ways.
        {"SizeZero", open, [](const Target &t) { return FT_SetUSBParameters(t.handle, 0, 64); },
         FT_INVALID_PARAMETER, kUntouched},
        {"SizeNotAMultipleOf64", open,
         [](const Target &t) { return FT_SetUSBParameters(t.handle, 100, 64); },
         FT_INVALID_PARAMETER, kUntouched},
        {"SizePast64KiB", open,
         [](const Target &t) { return FT_SetUSBParameters(t.handle, 65600, 64); },
         FT_INVALID_PARAMETER, kUntouched},
        {"SizeHuge", open,
         [](const Target &t) { return FT_SetUSBParameters(t.handle, 0xFFFFFFC0, 64); },
         FT_INVALID_PARAMETER, kUntouched},
        {"OutSizeNotAMultipleOf64", open,
         [](const Target &t) { return FT_SetUSBParameters(t.handle, 64, 65); },
         FT_INVALID_PARAMETER, kUntouched},
        {"Size64", open, [](const Target &t) { return FT_SetUSBParameters(t.handle, 64, 64); },
         FT_OK, kUntouched},
        {"Size64KiB", open,
         [](const Target &t) { return FT_SetUSBParameters(t.handle, 65536, 65536); }, FT_OK,
         kUntouched},

        // Flow control: one of the four handshakes, any xon and xoff.
        {"FlowNone", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, FT_FLOW_NONE, 0, 0); }, FT_OK,
         kUntouched},
        {"FlowRtsCts", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, FT_FLOW_RTS_CTS, 0, 0); }, FT_OK,
         kUntouched},
        {"FlowDtrDsr", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, FT_FLOW_DTR_DSR, 0, 0); }, FT_OK,
         kUntouched},
        {"FlowXonXoff", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, FT_FLOW_XON_XOFF, 0x11, 0x13); },
         FT_OK, kUntouched},
        {"FlowTwoHandshakesAtOnce", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, 0x0300, 0, 0); },
         FT_INVALID_PARAMETER, kUntouched},
        {"FlowUnknownBit", open,
         [](const Target &t) { return FT_SetFlowControl(t.handle, 0x0001, 0, 0); },
         FT_INVALID_PARAMETER, kUntouched},

        // Timeouts are DWORD milliseconds: every value is a time.
        {"TimeoutsZero", open, [](const Target &t) { return FT_SetTimeouts(t.handle, 0, 0); },
         FT_OK, kUntouched},
        {"TimeoutsTopBit", open,
         [](const Target &t) { return FT_SetTimeouts(t.handle, 0x80000000, 0x80000000); }, FT_OK,
         kUntouched},
        {"TimeoutsLargest", open,
         [](const Target &t) { return FT_SetTimeouts(t.handle, 0xFFFFFFFF, 0xFFFFFFFF); }, FT_OK,
         kUntouched},

        // Pipe retry count: any.
        {"RetryCountZero", open,
         [](const Target &t) { return FT_SetResetPipeRetryCount(t.handle, 0); }, FT_OK, kUntouched},
        {"RetryCountLargest", open,
         [](const Target &t) { return FT_SetResetPipeRetryCount(t.handle, 0xFFFFFFFF); }, FT_OK,
         kUntouched},

        // Purge masks: receive, transmit or both.
        {"PurgeReceive", open, [](const Target &t) { return FT_Purge(t.handle, FT_PURGE_RX); },
         FT_OK, kUntouched},
        {"PurgeTransmit", open, [](const Target &t) { return FT_Purge(t.handle, FT_PURGE_TX); },
         FT_OK, kUntouched},
        {"PurgeBoth", open,
         [](const Target &t) { return FT_Purge(t.handle, FT_PURGE_RX | FT_PURGE_TX); }, FT_OK,
         kUntouched},
        {"PurgeNothing", open, [](const Target &t) { return FT_Purge(t.handle, 0); },
         FT_INVALID_PARAMETER, kUntouched},
        {"PurgeUnknownBit", open, [](const Target &t) { return FT_Purge(t.handle, 4); },
         FT_INVALID_PARAMETER, kUntouched},
        {"PurgeReceiveAndTopBit", open,
         [](const Target &t) { return FT_Purge(t.handle, FT_PURGE_RX | 0x80000000); },
         FT_INVALID_PARAMETER, kUntouched},

        // Status: three outputs, each needed.
        {"StatusOfAnIdleDevice", open, [](const Target &t) { return StatusWithout(t, -1); }, FT_OK,
         0},
        {"StatusWithoutReceived", open, [](const Target &t) { return StatusWithout(t, 0); },
         FT_INVALID_PARAMETER, kUntouched},
        {"StatusWithoutTransmit", open, [](const Target &t) { return StatusWithout(t, 1); },
         FT_INVALID_PARAMETER, kUntouched},
        {"StatusWithoutEvents", open, [](const Target &t) { return StatusWithout(t, 2); },
         FT_INVALID_PARAMETER, kUntouched},

        // Reads and writes: a count written back, a buffer for any bytes,
        // zero and huge counts alike.
        {"ReadZeroWithoutBuffer", open,
         [](const Target &t) { return FT_Read(t.handle, nullptr, 0, t.count); }, FT_OK, 0},
        {"ReadZero", open, [](const Target &t) { return FT_Read(t.handle, t.buffer, 0, t.count); },
         FT_OK, 0},
        {"ReadHugeFromAnIdleDevice", open,
         [](const Target &t) {
             // The timeout is set first so that a provider that waits gives up after 20 ms with 0
             // bytes. If setting it fails, that status is returned in place of the read's and
             // shows up as a difference from FT_OK.
             const FT_STATUS set = FT_SetTimeouts(t.handle, kShortWaitMs, kShortWaitMs);
             return set != FT_OK ? set : FT_Read(t.handle, t.buffer, kHuge, t.count);
         },
         FT_OK, 0},
        {"ReadWithoutCount", open,
         [](const Target &t) { return FT_Read(t.handle, t.buffer, 2, nullptr); },
         FT_INVALID_PARAMETER, kUntouched},
        {"ReadWithoutBuffer", open,
         [](const Target &t) { return FT_Read(t.handle, nullptr, 2, t.count); },
         FT_INVALID_PARAMETER, kUntouched},
        {"ReadHugeWithoutBuffer", open,
         [](const Target &t) { return FT_Read(t.handle, nullptr, 0xFFFFFFFF, t.count); },
         FT_INVALID_PARAMETER, kUntouched},
        {"WriteZeroWithoutBuffer", open,
         [](const Target &t) { return FT_Write(t.handle, nullptr, 0, t.count); }, FT_OK, 0},
        {"WriteTwo", open, [](const Target &t) { return FT_Write(t.handle, t.buffer, 2, t.count); },
         FT_OK, 2},
        {"WriteHuge", open,
         [](const Target &t) { return FT_Write(t.handle, t.buffer, kHuge, t.count); }, FT_OK,
         kHuge},
        {"WriteWithoutCount", open,
         [](const Target &t) { return FT_Write(t.handle, t.buffer, 2, nullptr); },
         FT_INVALID_PARAMETER, kUntouched},
        {"WriteWithoutBuffer", open,
         [](const Target &t) { return FT_Write(t.handle, nullptr, 2, t.count); },
         FT_INVALID_PARAMETER, kUntouched},
        {"WriteHugeWithoutBuffer", open,
         [](const Target &t) { return FT_Write(t.handle, nullptr, 0xFFFFFFFF, t.count); },
         FT_INVALID_PARAMETER, kUntouched},

        // EEPROM words: at an offset a request can carry, read into a word.
        {"EepromReadFirstWord", open,
         [](const Target &t) {
             uint16_t word = 0;
             return FT_ReadEE(t.handle, 0, &word);
         },
         FT_OK, kUntouched},
        {"EepromReadWithoutWord", open,
         [](const Target &t) { return FT_ReadEE(t.handle, 0, nullptr); }, FT_INVALID_PARAMETER,
         kUntouched},
        {"EepromReadPast16Bits", open,
         [](const Target &t) {
             // A Row has no field for the word, so the check is made here. The offset 0x10000 is
             // the first that does not fit in 16 bits: cut down to 16 bits it would become 0, and
             // a provider that did so would read the first word and answer FT_OK.
             uint16_t word = 0x5A5A;
             const FT_STATUS status = FT_ReadEE(t.handle, 0x10000, &word);
             return word == 0x5A5A ? status : FT_OTHER_ERROR;
         },
         FT_INVALID_PARAMETER, kUntouched},
        {"EepromWritePast16Bits", open,
         [](const Target &t) { return FT_WriteEE(t.handle, 0x10000, 0x1234); },
         FT_INVALID_PARAMETER, kUntouched},

        // Opening: by serial number or by description, a device nobody holds.
        {"OpenWithoutSerial", open,
         [](const Target &t) { return FT_OpenEx(nullptr, FT_OPEN_BY_SERIAL_NUMBER, t.opened); },
         FT_INVALID_PARAMETER, kUntouched},
        {"OpenWithoutHandleSlot", open,
         [](const Target &t) { return FT_OpenEx(t.serial, FT_OPEN_BY_SERIAL_NUMBER, nullptr); },
         FT_INVALID_PARAMETER, kUntouched},
        {"OpenByASerialAsDescription", open,
         [](const Target &t) { return FT_OpenEx(t.serial, FT_OPEN_BY_DESCRIPTION, t.opened); },
         FT_DEVICE_NOT_FOUND, kUntouched},
        {"OpenWithNoWay", open, [](const Target &t) { return FT_OpenEx(t.serial, 0, t.opened); },
         FT_NOT_SUPPORTED, kUntouched},
        {"OpenAnotherSerial", open,
         [](const Target &t) {
             // A writable array, because the argument is a pointer to non-const data and a string
             // literal does not convert to that.
             char other[] = "FTNOSUCH";
             return FT_OpenEx(other, FT_OPEN_BY_SERIAL_NUMBER, t.opened);
         },
         FT_DEVICE_NOT_FOUND, kUntouched},
        {"OpenWhileOpen", open,
         [](const Target &t) { return FT_OpenEx(t.serial, FT_OPEN_BY_SERIAL_NUMBER, t.opened); },
         FT_DEVICE_NOT_OPENED, kUntouched},

        // The device list: one entry for the one device, held open here on
        // the row's handle; every output needed; an index past the list
        // finds nothing.
        {"ListCount", open, [](const Target &t) { return FT_CreateDeviceInfoList(t.count); }, FT_OK,
         1},
        {"ListCountWithoutCount", open,
         [](const Target &) { return FT_CreateDeviceInfoList(nullptr); }, FT_INVALID_PARAMETER,
         kUntouched},
        {"ListCopy", open, [](const Target &t) { return ListCopy(t, true, true); }, FT_OK, 1},
        {"ListCopyWithoutDestination", open,
         [](const Target &t) { return ListCopy(t, false, true); }, FT_INVALID_PARAMETER, 1},
        {"ListCopyWithoutCount", open, [](const Target &t) { return ListCopy(t, true, false); },
         FT_INVALID_PARAMETER, 1},
        {"ListDetail", open, [](const Target &t) { return DetailWithout(t, 0, -1); }, FT_OK, 1},
        {"ListDetailPastTheEnd", open, [](const Target &t) { return DetailWithout(t, 1, -1); },
         FT_DEVICE_NOT_FOUND, 1},
        {"ListDetailLastIndex", open,
         [](const Target &t) { return DetailWithout(t, 0xFFFFFFFF, -1); }, FT_DEVICE_NOT_FOUND, 1},
        {"ListDetailPastTheEndWithoutFlags", open,
         [](const Target &t) { return DetailWithout(t, 1, 0); }, FT_INVALID_PARAMETER, 1},

        // The zero-copy read: three outputs and a run at least, each needed;
        // wanting nothing lends nothing at once, and so does an idle device
        // once the read timeout passes. Giving back with nothing lent is no
        // fault.
        {"BorrowNothing", open,
         [](const Target &t) { return BorrowWithout(t, 0, kRuns, Missing::None); },
         LendingRule(FT_OK), LentCount(0)},
        {"BorrowFromAnIdleDevice", open,
         [](const Target &t) {
             // FT_SetTimeouts has to succeed even on a provider that cannot lend; only the borrow
             // after it is expected to answer FT_NOT_SUPPORTED there.
             const FT_STATUS set = FT_SetTimeouts(t.handle, kShortWaitMs, kShortWaitMs);
             return set != FT_OK ? set : BorrowWithout(t, kHuge, kRuns, Missing::None);
         },
         LendingRule(FT_OK), LentCount(0)},
        {"BorrowWithoutRuns", open,
         [](const Target &t) { return BorrowWithout(t, 2, kRuns, Missing::Runs); },
         LendingRule(FT_INVALID_PARAMETER), kUntouched},
        {"BorrowNothingWithoutRuns", open,
         [](const Target &t) { return BorrowWithout(t, 0, kRuns, Missing::Runs); },
         LendingRule(FT_INVALID_PARAMETER), kUntouched},
        {"BorrowWithoutRunCount", open,
         [](const Target &t) { return BorrowWithout(t, 2, kRuns, Missing::RunCount); },
         LendingRule(FT_INVALID_PARAMETER), kUntouched},
        {"BorrowWithoutByteCount", open,
         [](const Target &t) { return BorrowWithout(t, 2, kRuns, Missing::ByteCount); },
         LendingRule(FT_INVALID_PARAMETER), kUntouched},
        {"BorrowIntoNoRun", open,
         [](const Target &t) { return BorrowWithout(t, 2, 0, Missing::None); },
         LendingRule(FT_INVALID_PARAMETER), kUntouched},
        {"ReturnWithNothingLent", open, [](const Target &t) { return FIFO_ReturnRead(t.handle); },
         LendingRule(FT_OK), kUntouched},

        // The handle is looked at before the arguments.
        {"ClosedHandleBeforeBadLatency", HandleKind::Closed,
         [](const Target &t) { return FT_SetLatencyTimer(t.handle, 0); }, FT_INVALID_HANDLE,
         kUntouched},
        {"NullHandleBeforeMissingCount", HandleKind::Null,
         [](const Target &t) { return FT_Read(t.handle, t.buffer, 2, nullptr); }, FT_INVALID_HANDLE,
         kUntouched},
        {"NullHandleBeforeMissingRuns", HandleKind::Null,
         [](const Target &t) { return BorrowWithout(t, 2, kRuns, Missing::Runs); },
         LendingRule(FT_INVALID_HANDLE), kUntouched},
    };
    // Every call refuses a handle that is not open, and touches nothing.
    const struct {
        const char *name;
        HandleKind kind;
    } kinds[] = {{"NullHandle", HandleKind::Null},
                 {"ClosedHandle", HandleKind::Closed},
                 {"HandleNeverGiven", HandleKind::NeverGiven}};
    // Kept apart from kEveryCall so that the loop below can pass the expected status through
    // LendingRule.
    const NamedCall lendingCalls[] = {
        {"BorrowRead", [](const Target &t) { return BorrowWithout(t, 2, kRuns, Missing::None); }},
        {"ReturnRead", [](const Target &t) { return FIFO_ReturnRead(t.handle); }},
    };
    // FT_GetDeviceInfoDetail writes all seven outputs: each one is needed.
    const NamedCall detailsWithout[] = {
        {"Flags", &DetailOfTheFirstWithout<0>},  {"Type", &DetailOfTheFirstWithout<1>},
        {"ID", &DetailOfTheFirstWithout<2>},     {"LocId", &DetailOfTheFirstWithout<3>},
        {"Serial", &DetailOfTheFirstWithout<4>}, {"Description", &DetailOfTheFirstWithout<5>},
        {"Handle", &DetailOfTheFirstWithout<6>},
    };
    // Gives seven rows, ListDetailWithoutFlags to ListDetailWithoutHandle. Their count is 1
    // because DetailWithout makes the list, with its one device, before the refused call.
    for (const NamedCall &call : detailsWithout) {
        rows.push_back({std::string("ListDetailWithout") + call.name, open, call.call,
                        FT_INVALID_PARAMETER, 1});
    }
    // Three kinds times the 14 calls of kEveryCall give 42 rows, and times the two lending calls 6
    // more. Among them is ClosedHandleClose, which closes the same handle a second time and must
    // be refused.
    for (const auto &kind : kinds) {
        for (const NamedCall &call : kEveryCall) {
            rows.push_back({std::string(kind.name) + call.name, kind.kind, call.call,
                            FT_INVALID_HANDLE, kUntouched});
        }
        for (const NamedCall &call : lendingCalls) {
            rows.push_back({std::string(kind.name) + call.name, kind.kind, call.call,
                            LendingRule(FT_INVALID_HANDLE), kUntouched});
        }
    }
    return rows;
}

} // namespace

const std::vector<Row> &Rows()
{
    // Built on the first call and kept until the process ends, so the reference handed out stays
    // valid and later calls give the same rows.
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

std::string Run(const Row &row, char *serial, DeviceWatch *watch)
{
    FT_HANDLE open = nullptr;
    FT_HANDLE closed = nullptr;
    // As a program that streams: synchronous FIFO mode from the reset.
    FT_STATUS status = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &open);
    // A stale handle is made by opening and closing once, then opening again. The device is thus
    // open while the row's call uses the old handle, so a provider that only asks whether the
    // device is open would wrongly accept it.
    if (status == FT_OK && row.handle == HandleKind::Closed) {
        closed = open;
        status = FT_Close(closed);
        if (status == FT_OK) {
            status = FT_OpenEx(serial, FT_OPEN_BY_SERIAL_NUMBER, &open);
        }
        // Were the two equal, the handle called closed would in fact be the open one, and the row
        // would test nothing. The device is closed again before returning so that the next row can
        // open it.
        if (status == FT_OK && open == closed) {
            FT_Close(open);
            return "the reopened device got the closed handle again";
        }
    }
    if (status == FT_OK) {
        status = FT_SetBitMode(open, 0xFF, FT_BITMODE_RESET);
    }
    if (status == FT_OK) {
        status = FT_SetBitMode(open, 0xFF, FT_BITMODE_SYNC_FIFO);
    }
    // Since each step above runs only while status is FT_OK, status holds the first failure here.
    // The row's call is then not made, and this message stands as the row's difference.
    if (status != FT_OK) {
        if (open != nullptr) {
            FT_Close(open);
        }
        return "the device did not open in synchronous FIFO mode: status " + std::to_string(status);
    }

    // Real, aligned memory of 32 bytes whose address serves as the handle. A provider that looks
    // behind the pointer finds this pattern and no handle of its own, and a write there is noticed
    // after the call.
    uint64_t neverGiven[4];
    std::fill(std::begin(neverGiven), std::end(neverGiven), uint64_t{0x5A5A5A5A5A5A5A5A});
    // Made afresh for each row, so bytes that an earlier row's read put there cannot be taken for
    // a write by this one.
    std::vector<uint8_t> buffer(kBufferBytes, kPattern);
    // The sentinel tells a count of 0 that was written from one that was not: ReadZero must really
    // store 0, and leaving the variable alone is reported.
    uint32_t count = kUntouched;
    FT_HANDLE opened = kUntouchedHandle;
    Target target{nullptr, serial, &count, buffer.data(), &opened};
    switch (row.handle) {
    case HandleKind::Open:
        target.handle = open;
        break;
    case HandleKind::Null:
        target.handle = nullptr;
        break;
    case HandleKind::Closed:
        target.handle = closed;
        break;
    case HandleKind::NeverGiven:
        target.handle = static_cast<FT_HANDLE>(neverGiven);
        break;
    }
    // Taken from what the row expects, not from what the call answers. A call that should have
    // been refused but gave FT_OK is thus still checked for what it wrote or changed.
    const bool refused = row.expected != FT_OK;
    if (refused && watch != nullptr) {
        // Called after the open and the two mode changes, so that the setup does not count as a
        // change made by the refused call.
        watch->Before();
    }
    status = row.call(target);

    std::string differences;
    // Joins the findings with a semicolon, so one row can report several at once, as in: the
    // buffer was written; a handle was handed out.
    const auto differ = [&](const std::string &what) {
        differences += (differences.empty() ? "" : "; ") + what;
    };
    if (status != row.expected) {
        differ("status " + std::to_string(status) + ", not " + std::to_string(row.expected));
    }
    if (count != row.count) {
        differ("count " + Hex(count) + ", not " + Hex(row.count));
    }
    // These checks hold only for refusals: an accepted read may fill the buffer and an accepted
    // open may hand out a handle.
    if (refused) {
        if (std::any_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b != kPattern; })) {
            differ("the buffer was written");
        }
        if (opened != kUntouchedHandle) {
            differ("a handle was handed out");
        }
        if (std::any_of(std::begin(neverGiven), std::end(neverGiven),
                        [](uint64_t word) { return word != 0x5A5A5A5A5A5A5A5A; })) {
            differ("the memory behind the handle never given was written");
        }
        // Asked before the closing calls below, which could change the device themselves. Without
        // a watch the text stays empty and only the checks in this process count.
        const std::string changes = watch != nullptr ? watch->Changes() : std::string();
        if (!changes.empty()) {
            differ("the device changed: " + changes);
        }
    }
    // Reached when an open that should have failed, such as OpenWhileOpen, was accepted. The extra
    // handle is closed too, so that it does not hold the device when the next row opens it.
    if (status == FT_OK && opened != kUntouchedHandle) {
        FT_Close(opened);
    }
    // The device must be let go here, since the next row opens it again and, as the OpenWhileOpen
    // row has it, an open device cannot be opened a second time.
    FT_Close(open);
    return differences;
}

std::string ListBeforeAnyCreate()
{
    FT_DEVICE_LIST_INFO_NODE node = UntouchedNode();
    // Starts as the sentinel, so the 0 asked for below must have been written by the call and not
    // merely left there.
    uint32_t count = kUntouched;
    std::string differences;
    const FT_STATUS copied = FT_GetDeviceInfoList(&node, &count);
    // All three must hold: the call is accepted, it writes a count of 0 and it leaves the entry
    // alone, although a device is attached.
    if (copied != FT_OK || count != 0 || !IsUntouched(node)) {
        differences = "FT_GetDeviceInfoList gave status " + std::to_string(copied) + ", count " +
                      Hex(count) + (IsUntouched(node) ? "" : ", an entry") + ", not an empty list";
    }
    // Plain zeros do here, because only the status of the detail call is judged and not what it
    // leaves in its outputs.
    uint32_t flags = 0, type = 0, id = 0, locId = 0;
    char serial[16] = {}, description[64] = {};
    FT_HANDLE handle = nullptr;
    const FT_STATUS detail =
        FT_GetDeviceInfoDetail(0, &flags, &type, &id, &locId, serial, description, &handle);
    if (detail != FT_DEVICE_NOT_FOUND) {
        // The detail call is made even when the copy above already differed, so both findings can
        // appear, parted by a semicolon as in Run.
        differences += std::string(differences.empty() ? "" : "; ") +
                       "FT_GetDeviceInfoDetail of entry 0 gave status " + std::to_string(detail) +
                       ", not FT_DEVICE_NOT_FOUND";
    }
    return differences;
}

} // namespace driver_contract
