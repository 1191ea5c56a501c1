// The driver entry points of the simulated chip. Each call is counted, may be
// made to fail, is validated as the vendor documents, and is traced with its
// arguments as passed.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "escaped_text.h"
#include "provider_limits.h"
#include "sim_state.h"

using fifo_sim::Device;
using fifo_sim::Op;

namespace {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Builds one piece of a trace line. Text past 255 characters is cut, because vsnprintf bounds the
// write and ends it with a zero, so names of unknown length are joined as strings by QuotedText
// instead.
std::string Format(const char *format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string HandleText(FT_HANDLE handle)
{
    return Format("h=0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
}

// Shows a string argument in the trace. It can run before the argument has been checked, so null
// has a form of its own and at most 64 characters are read; a longer text is cut there.
std::string QuotedText(const char *name, const void *pointer)
{
    if (pointer == nullptr) {
        return std::string(name) + "=null";
    }
    const auto *characters = static_cast<const char *>(pointer);
    size_t length = 0;
    while (length < 64 && characters[length] != '\0') {
        ++length;
    }
    return std::string(name) + "=\"" +
           escaped_text::Escaped(std::string_view(characters, length), "\"\\") + "\"";
}

// What a call handed back, for its trace line, and whether it left the
// device as it was (a query, or a transfer that moved no byte).
struct Outputs {
    std::string text;
    bool changedNothing = false;
};

// The common end of the entry points. A read that got 4 of 16 bytes gives a line ending in
// "bytes=16 -> 0 returned=4". It has to run while the CallLock is held, so that the lines come in
// the order of the calls' effects.
FT_STATUS Finish(Op op, const std::string &arguments, FT_STATUS result,
                 const Outputs &outputs = Outputs())
{
    std::string line = std::string(fifo_sim::OpName(op)) +
                       (arguments.empty() ? "" : " " + arguments) + " -> " + std::to_string(result);
    if (!outputs.text.empty()) {
        line += " " + outputs.text;
    }
    // A failed call has no effect.
    fifo_sim::RecordCall(op, line, result, outputs.changedNothing || result != FT_OK);
    return result;
}

// Runs a call on an open device: counts it, applies an injected failure,
// rejects an unknown handle, then arguments that failed their rule (valid),
// and lets apply decide the rest.
template <typename Apply>
FT_STATUS OnDevice(Op op, FT_HANDLE handle, const std::string &arguments, FT_STATUS valid,
                   Apply apply)
{
    // Held until Finish has recorded the call, so apply must not take the lock again. The caller
    // worked out valid before this point, but it counts only once the handle has been found: a bad
    // handle with a bad argument gives FT_INVALID_HANDLE.
    const fifo_sim::CallLock held;
    fifo_sim::StateForDriverCall();
    FT_STATUS result = fifo_sim::InjectedFailure(op);
    Outputs outputs;
    if (result == FT_OK && !fifo_sim::DecidedOffTheBus(op, handle, &result)) {
        Device *device = fifo_sim::DeviceForHandle(handle);
        result = device == nullptr ? FT_INVALID_HANDLE
                 : valid != FT_OK  ? valid
                                   : apply(*device, &outputs);
    }
    return Finish(op, HandleText(handle) + (arguments.empty() ? "" : " " + arguments), result,
                  outputs);
}

// The data of one high-speed packet, as the chip sends it: the most a lent
// run holds, as in a driver that lends the packets where they landed.
const uint32_t kRunBytes = 510;

// A borrow is a read of the receive path: a failure given to FT_Read fails
// it too, besides its own; both calls are counted.
FT_STATUS BorrowFailure()
{
    // Both are asked before either is looked at; stopping at the first failure would leave
    // FT_Read's call uncounted.
    const FT_STATUS own = fifo_sim::InjectedFailure(Op::BorrowRead);
    const FT_STATUS asRead = fifo_sim::InjectedFailure(Op::Read);
    return own != FT_OK ? own : asRead;
}

// Moves what a borrow may lend out of the receive queue into runs of their
// own.
uint32_t Lend(Device &device, uint32_t wanted, FIFO_RUN *runs, uint32_t maxRuns, uint32_t *bytes)
{
    // The smallest of three limits: with 1200 wanted, 1100 queued and 2 runs, 1020 bytes go out as
    // two runs of 510 and 80 stay queued. The product is taken in 64 bits, as a large maxRuns
    // would overflow 32; the result fits 32 because wanted does.
    uint64_t left = std::min<uint64_t>(
        {wanted, device.receiveQueue.size(), static_cast<uint64_t>(maxRuns) * kRunBytes});
    *bytes = static_cast<uint32_t>(left);
    uint32_t made = 0;
    while (left > 0) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(left, kRunBytes));
        const auto end = device.receiveQueue.begin() + static_cast<std::ptrdiff_t>(count);
        // Moving the run into the list keeps its bytes where they are.
        std::vector<uint8_t> run(device.receiveQueue.begin(), end);
        device.receiveQueue.erase(device.receiveQueue.begin(), end);
        // The caller gets a pointer into the run's own storage, good only while the run stays in
        // device.lent: FIFO_ReturnRead and FT_Close both end it.
        runs[made++] = FIFO_RUN{run.data(), count};
        device.lent.push_back(std::move(run));
        left -= count;
    }
    device.lentBytes = *bytes;
    return made;
}

// Between two looks of a borrow that waits: the lock is free meanwhile, so
// other threads' calls go on. A test's own clock moves only as it is read.
void PauseInWait()
{
    // Under a test's clock a sleep would only cost real time, as it is the next look that moves
    // the clock on; otherwise a short sleep keeps the wait from spinning.
    if (fifo_sim::GetState().timeSource != nullptr) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

extern "C" {

FT_STATUS FT_API FT_OpenEx(void *pArg1, uint32_t flags, FT_HANDLE *pHandle)
{
    const fifo_sim::CallLock held;
    fifo_sim::State &state = fifo_sim::StateForDriverCall();
    // Only for these two flags is pArg1 traced as text; with others it may be no readable pointer,
    // so the trace shows a placeholder and does not follow it.
    const bool byName = flags == FT_OPEN_BY_SERIAL_NUMBER || flags == FT_OPEN_BY_DESCRIPTION;
    const std::string arguments =
        (byName && pArg1 != nullptr
             ? QuotedText(flags == FT_OPEN_BY_SERIAL_NUMBER ? "serial" : "description", pArg1)
             : std::string("arg=ptr")) +
        Format(" flags=0x%x", flags);
    FT_STATUS result = fifo_sim::InjectedFailure(Op::OpenEx);
    if (result != FT_OK) {
        return Finish(Op::OpenEx, arguments, result);
    }
    if (state.scenarioBroken) {
        return Finish(Op::OpenEx, arguments, FT_OTHER_ERROR);
    }
    result = provider_limits::CheckOpen(pArg1, flags, pHandle);
    if (result != FT_OK) {
        return Finish(Op::OpenEx, arguments, result);
    }
    const std::string name(static_cast<const char *>(pArg1));
    for (Device &device : state.devices) {
        // PowerUp sets the shown serial and description that the search compares; it returns at
        // once for a device already powered, so it can be repeated for each open.
        fifo_sim::PowerUp(device);
    }
    // A chip with no serial is found by none, not even an empty one; nor
    // is a chip off the bus.
    auto match = std::find_if(state.devices.begin(), state.devices.end(), [&](Device &device) {
        return fifo_sim::Present(device) && flags == FT_OPEN_BY_SERIAL_NUMBER
                   ? !device.shownSerial.empty() && device.shownSerial == name
                   : device.description == name;
    });
    if (match == state.devices.end()) {
        return Finish(Op::OpenEx, arguments, FT_DEVICE_NOT_FOUND);
    }
    // A token other than 0 marks the entry as open, so a second open fails until FT_Close sets it
    // back.
    if (match->token != 0 || match->heldElsewhere) {
        return Finish(Op::OpenEx, arguments, FT_DEVICE_NOT_OPENED);
    }
    match->chip = fifo_sim::ChipState{};
    match->chip.open = true;
    // Each open takes a fresh value, so a handle kept from before a close does not equal the token
    // of a later open.
    match->token = state.nextToken;
    state.nextToken += 0x10;
    match->openedAt = fifo_sim::NowMicroseconds();
    match->scheduleBase = match->openedAt;
    match->receivePurged = false;
    // A copy, so each open plays the whole schedule again, counted from scheduleBase.
    match->pending = state.schedule;
    match->receiveQueue.clear();
    fifo_sim::NoteOpen(*match);
    *pHandle = reinterpret_cast<FT_HANDLE>(match->token);
    return Finish(Op::OpenEx, arguments, FT_OK,
                  Outputs{Format("handle=0x%llx", static_cast<unsigned long long>(match->token))});
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode)
{
    return OnDevice(Op::SetBitMode, handle, Format("mask=0x%02x mode=0x%02x", mask, mode),
                    provider_limits::CheckBitMode(mode),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.bitMask = mask;
                        device.chip.bitMode = mode;
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency)
{
    return OnDevice(Op::SetLatencyTimer, handle, Format("latency=%u", latency),
                    provider_limits::CheckLatency(latency),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.latencyMs = latency;
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, uint32_t inTransferSize,
                                     uint32_t outTransferSize)
{
    return OnDevice(Op::SetUSBParameters, handle,
                    Format("in=%u out=%u", inTransferSize, outTransferSize),
                    provider_limits::CheckTransferSizes(inTransferSize, outTransferSize),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.inTransferSize = inTransferSize;
                        device.chip.outTransferSize = outTransferSize;
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t count)
{
    return OnDevice(Op::SetResetPipeRetryCount, handle, Format("count=%u", count), FT_OK,
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.pipeRetryCount = count;
                        return FT_OK;
                    });
}

// Only the flow control value is checked; xon and xoff are stored as given, whichever mode is
// chosen.
FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                   uint8_t xoff)
{
    return OnDevice(Op::SetFlowControl, handle,
                    Format("flow=0x%04x xon=0x%02x xoff=0x%02x", flowControl, xon, xoff),
                    provider_limits::CheckFlowControl(flowControl),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.flowControl = flowControl;
                        device.chip.xon = xon;
                        device.chip.xoff = xoff;
                        return FT_OK;
                    });
}

// Any values are taken, in milliseconds. FIFO_BorrowRead fetches the read timeout once as its wait
// starts, so a change does not reach a wait in progress; FT_Read and FT_Write do not wait and use
// neither.
FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeout, uint32_t writeTimeout)
{
    return OnDevice(Op::SetTimeouts, handle, Format("read=%u write=%u", readTimeout, writeTimeout),
                    FT_OK, [&](Device &device, Outputs *) -> FT_STATUS {
                        device.chip.readTimeoutMs = readTimeout;
                        device.chip.writeTimeoutMs = writeTimeout;
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE handle, uint32_t mask)
{
    return OnDevice(Op::Purge, handle, Format("mask=0x%x", mask),
                    provider_limits::CheckPurgeMask(mask),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        if ((mask & FT_PURGE_RX) != 0) {
                            // What is due by now goes with the purge, looked
                            // at or not; a schedule that waits for the first
                            // purge starts from it.
                            if (fifo_sim::GetState().receiveFromPurge && !device.receivePurged) {
                                // With rx=5:3 the three bytes now come 5 ms after this purge.
                                // receivePurged, set below, keeps a second purge from moving the
                                // schedule again.
                                device.scheduleBase = fifo_sim::NowMicroseconds();
                            } else {
                                // Moves what is due into the queue first, so that the clear below
                                // drops it; otherwise a later read would still deliver it.
                                fifo_sim::DeliverArrivals(device);
                            }
                            device.receivePurged = true;
                            device.receiveQueue.clear();
                        }
                        if ((mask & FT_PURGE_TX) != 0) {
                            // The count belongs to the whole simulator, not to this device, so
                            // FT_GetStatus reports 0 on other open devices too.
                            fifo_sim::GetState().transmitCount = 0;
                        }
                        return FT_OK;
                    });
}

// Frees the entry for the next FT_OpenEx. A borrow waiting in another thread looks its handle up
// again after each pause, so a close ends that wait. Clearing lent frees the runs, whose pointers
// must not be used afterwards; bytes still queued stay until the next open clears them.
FT_STATUS FT_API FT_Close(FT_HANDLE handle)
{
    return OnDevice(Op::Close, handle, std::string(), FT_OK, [&](Device &device, Outputs *) {
        device.token = 0;
        device.chip.open = false;
        device.lent.clear();
        device.lentBytes = 0;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, uint32_t *rxBytes, uint32_t *txBytes,
                              uint32_t *eventStatus)
{
    return OnDevice(Op::GetStatus, handle, std::string(),
                    provider_limits::CheckStatusOutputs(rxBytes, txBytes, eventStatus),
                    [&](Device &device, Outputs *outputs) -> FT_STATUS {
                        // Without this, bytes whose time has come would be missing from the count.
                        // Lent bytes have left the queue and are not part of rx.
                        fifo_sim::DeliverArrivals(device);
                        *rxBytes = static_cast<uint32_t>(device.receiveQueue.size());
                        *txBytes = fifo_sim::GetState().transmitCount;
                        *eventStatus = 0;
                        *outputs = Outputs{Format("rx=%u tx=%u event=0", *rxBytes, *txBytes), true};
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, uint32_t bytesToWrite,
                          uint32_t *bytesWritten)
{
    return OnDevice(Op::Write, handle, Format("bytes=%u", bytesToWrite),
                    provider_limits::CheckTransfer(buffer, bytesToWrite, bytesWritten),
                    [&](Device &device, Outputs *outputs) -> FT_STATUS {
                        // Without loopback all the bytes count as taken and the buffer is not
                        // read.
                        uint32_t taken = bytesToWrite;
                        if (fifo_sim::GetState().loopback) {
                            // Arrivals due by now go in front of the written bytes and use up room
                            // first.
                            fifo_sim::DeliverArrivals(device);
                            // Lent bytes hold their room until given back.
                            const size_t queued = device.receiveQueue.size() + device.lentBytes;
                            // The test keeps the unsigned subtraction from wrapping should the
                            // queue already be over the limit. A full queue is no error: the write
                            // gives FT_OK with fewer bytes, down to 0, and the caller has to send
                            // the rest again.
                            const size_t room = queued < fifo_sim::kLoopbackQueueLimit
                                                    ? fifo_sim::kLoopbackQueueLimit - queued
                                                    : 0;
                            taken = static_cast<uint32_t>(std::min<size_t>(bytesToWrite, room));
                            const auto *bytes = static_cast<const uint8_t *>(buffer);
                            device.receiveQueue.insert(device.receiveQueue.end(), bytes,
                                                       bytes + taken);
                        }
                        *bytesWritten = taken;
                        *outputs = Outputs{Format("written=%u", *bytesWritten), taken == 0};
                        return FT_OK;
                    });
}

FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, uint32_t bytesToRead,
                         uint32_t *bytesReturned)
{
    return OnDevice(
        Op::Read, handle, Format("bytes=%u", bytesToRead),
        provider_limits::CheckTransfer(buffer, bytesToRead, bytesReturned),
        [&](Device &device, Outputs *outputs) -> FT_STATUS {
            fifo_sim::DeliverArrivals(device);
            // A short read is a success: 8 asked with 3 queued gives 3, and an empty queue gives
            // 0, both at once and with FT_OK, so the caller has to look at bytesReturned.
            const size_t count = std::min<size_t>(bytesToRead, device.receiveQueue.size());
            std::copy_n(device.receiveQueue.begin(), count, static_cast<uint8_t *>(buffer));
            device.receiveQueue.erase(device.receiveQueue.begin(),
                                      device.receiveQueue.begin() +
                                          static_cast<std::ptrdiff_t>(count));
            *bytesReturned = static_cast<uint32_t>(count);
            *outputs = Outputs{Format("returned=%u", *bytesReturned), count == 0};
            return FT_OK;
        });
}

FT_STATUS FT_API FT_ReadEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t *value)
{
    return OnDevice(Op::ReadEE, handle, Format("offset=0x%02x", wordOffset),
                    provider_limits::CheckEepromRead(wordOffset, value),
                    [&](Device &device, Outputs *outputs) -> FT_STATUS {
                        const uint16_t *word = fifo_sim::EepromWord(device, wordOffset);
                        if (word == nullptr) {
                            return FT_INVALID_PARAMETER;
                        }
                        *value = *word;
                        *outputs = Outputs{Format("value=0x%04x", *value), true};
                        return FT_OK;
                    });
}

// Changes the word in memory, then has KeepEeprom write the whole image to the EEPROM file, if one
// is set. PowerUp has already read the identity and returns early while poweredUp is set, so a new
// serial or description is neither shown nor found by FT_OpenEx until that flag is cleared and the
// device powers up again.
FT_STATUS FT_API FT_WriteEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t value)
{
    return OnDevice(Op::WriteEE, handle, Format("offset=0x%02x value=0x%04x", wordOffset, value),
                    provider_limits::CheckEepromOffset(wordOffset),
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        uint16_t *word = fifo_sim::EepromWord(device, wordOffset);
                        if (word == nullptr) {
                            return FT_INVALID_PARAMETER;
                        }
                        *word = value;
                        return fifo_sim::KeepEeprom(device) ? FT_OK : FT_EEPROM_WRITE_FAILED;
                    });
}

FT_STATUS FT_API FT_EraseEE(FT_HANDLE handle)
{
    return OnDevice(Op::EraseEE, handle, std::string(), FT_OK,
                    [&](Device &device, Outputs *) -> FT_STATUS {
                        // EepromOf gives the image channel A's entry keeps, so an erase through
                        // one channel blanks it for the whole chip. The words are overwritten and
                        // not removed, since EepromOf would load an empty vector afresh.
                        std::vector<uint16_t> &eeprom = fifo_sim::EepromOf(device);
                        std::fill(eeprom.begin(), eeprom.end(), uint16_t{0xFFFF});
                        return fifo_sim::KeepEeprom(device) ? FT_OK : FT_EEPROM_ERASE_FAILED;
                    });
}

// Waits as a read waits, up to the read timeout (0: no limit), for the
// bytes wanted or a run of each of maxRuns, then lends what has come.
FT_STATUS FT_API FIFO_BorrowRead(FT_HANDLE handle, uint32_t bytesWanted, FIFO_RUN *runs,
                                 uint32_t maxRuns, uint32_t *runsLent, uint32_t *bytesLent)
{
    const std::string arguments =
        HandleText(handle) + Format(" wanted=%u runs=%u", bytesWanted, maxRuns);
    // Held in an optional because the wait has to let go of the lock and take it again, which a
    // plain CallLock cannot do; this is also why the call does not go through OnDevice.
    std::optional<fifo_sim::CallLock> held;
    held.emplace();
    const auto finish = [&](FT_STATUS result, const Outputs &outputs = Outputs()) {
        return Finish(Op::BorrowRead, arguments, result, outputs);
    };
    fifo_sim::StateForDriverCall();
    // Asked once, before the loop, so a borrow is counted once however often it looks.
    FT_STATUS failure = BorrowFailure();
    if (failure == FT_OK) {
        fifo_sim::DecidedOffTheBus(Op::BorrowRead, handle, &failure);
    }
    if (failure != FT_OK) {
        return finish(failure);
    }
    Device *device = fifo_sim::DeviceForHandle(handle);
    if (device == nullptr) {
        return finish(FT_INVALID_HANDLE);
    }
    const FT_STATUS valid = provider_limits::CheckBorrow(runs, maxRuns, runsLent, bytesLent);
    if (valid != FT_OK) {
        return finish(valid);
    }
    const uint64_t start = fifo_sim::NowMicroseconds();
    // Milliseconds to microseconds in 64 bits: 5000000 ms would overflow 32 once multiplied.
    const uint64_t timeout = static_cast<uint64_t>(device->chip.readTimeoutMs) * 1000u;
    // Caps the wait at what can be lent: with 2000 wanted and 2 runs, 1020 bytes end it, where
    // waiting for 2000 would hold back full runs until the timeout. With 0 wanted the first look
    // is enough.
    const uint64_t enough = std::min<uint64_t>(bytesWanted, uint64_t{maxRuns} * kRunBytes);
    for (;;) {
        // Looked at again after each pause: another thread may have borrowed
        // or closed meanwhile.
        if (!device->lent.empty()) {
            // One loan at a time: earlier runs have to go back through FIFO_ReturnRead first, as
            // Lend sets lentBytes for its own runs alone.
            return finish(FT_OTHER_ERROR);
        }
        fifo_sim::DeliverArrivals(*device);
        // An unplug ends the wait: what came before it is lent at once.
        if (!fifo_sim::Present(*device) || device->receiveQueue.size() >= enough ||
            (timeout != 0 && fifo_sim::NowMicroseconds() - start >= timeout)) {
            break;
        }
        // Let go before the pause, or no other thread could close the device or write the loopback
        // bytes this wait is for.
        held.reset();
        PauseInWait();
        held.emplace();
        // Looked up anew, since the handle may have been closed while the lock was free. The lock
        // is held again by now, so finish records under it.
        device = fifo_sim::DeviceForHandle(handle);
        if (device == nullptr) {
            return finish(FT_INVALID_HANDLE);
        }
    }
    // Only an unplug with nothing left to lend is an error; a timeout with an empty queue goes on
    // and gives FT_OK with no runs.
    if (!fifo_sim::Present(*device) && device->receiveQueue.empty()) {
        return finish(FT_IO_ERROR);
    }
    *runsLent = Lend(*device, bytesWanted, runs, maxRuns, bytesLent);
    return finish(FT_OK, Outputs{Format("lent=%u in=%u", *bytesLent, *runsLent), *bytesLent == 0});
}

// Ends the loan by freeing the runs: their pointers are dead afterwards, and the bytes do not go
// back to the queue. Without a loan it succeeds too and is recorded as having changed nothing.
FT_STATUS FT_API FIFO_ReturnRead(FT_HANDLE handle)
{
    return OnDevice(
        Op::ReturnRead, handle, std::string(), FT_OK,
        [&](Device &device, Outputs *outputs) -> FT_STATUS {
            *outputs =
                Outputs{Format("returned=%llu", static_cast<unsigned long long>(device.lentBytes)),
                        device.lent.empty()};
            // Comes after the outputs, which read both fields. The two are reset together, or
            // FT_Write would go on holding room for bytes no longer lent.
            device.lent.clear();
            device.lentBytes = 0;
            return FT_OK;
        });
}

// The list is what the last FT_CreateDeviceInfoList saw, and empty before
// one, so a caller that sized pDest by that call is never written past.
FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t *lpdwNumDevs)
{
    const fifo_sim::CallLock held;
    fifo_sim::State &state = fifo_sim::StateForDriverCall();
    FT_STATUS result = fifo_sim::InjectedFailure(Op::CreateDeviceInfoList);
    if (result == FT_OK) {
        result = provider_limits::CheckListCount(lpdwNumDevs);
    }
    if (result != FT_OK) {
        return Finish(Op::CreateDeviceInfoList, "", result);
    }
    // Replaced only on success; after a failed call the two functions below go on using the
    // earlier list.
    state.deviceList.entries = fifo_sim::ListDevices();
    *lpdwNumDevs = static_cast<uint32_t>(state.deviceList.entries.size());
    return Finish(Op::CreateDeviceInfoList, "", FT_OK,
                  Outputs{Format("count=%u", *lpdwNumDevs), true});
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest, uint32_t *lpdwNumDevs)
{
    const fifo_sim::CallLock held;
    fifo_sim::State &state = fifo_sim::StateForDriverCall();
    FT_STATUS result = fifo_sim::InjectedFailure(Op::GetDeviceInfoList);
    if (result == FT_OK) {
        result = provider_limits::CheckListCopy(pDest, lpdwNumDevs);
    }
    if (result != FT_OK) {
        return Finish(Op::GetDeviceInfoList, "", result);
    }
    const std::vector<FT_DEVICE_LIST_INFO_NODE> &entries = state.deviceList.entries;
    // Writes as many nodes as the stored list has, whatever the devices are now: after a count of
    // 2, a third device added since does not change the copy. pDest needs room for that many.
    std::copy(entries.begin(), entries.end(), pDest);
    *lpdwNumDevs = static_cast<uint32_t>(entries.size());
    return Finish(Op::GetDeviceInfoList, "", FT_OK,
                  Outputs{Format("count=%u", *lpdwNumDevs), true});
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                        uint32_t *lpdwID, uint32_t *lpdwLocId, void *lpSerialNumber,
                                        void *lpDescription, FT_HANDLE *pftHandle)
{
    const fifo_sim::CallLock held;
    fifo_sim::State &state = fifo_sim::StateForDriverCall();
    const std::string arguments = Format("index=%u", dwIndex);
    FT_STATUS result = fifo_sim::InjectedFailure(Op::GetDeviceInfoDetail);
    if (result == FT_OK) {
        result = provider_limits::CheckListDetail(lpdwFlags, lpdwType, lpdwID, lpdwLocId,
                                                  lpSerialNumber, lpDescription, pftHandle);
    }
    const std::vector<FT_DEVICE_LIST_INFO_NODE> &entries = state.deviceList.entries;
    // Indexes count from 0 in the stored list, so while it is empty even index 0 gives
    // FT_DEVICE_NOT_FOUND.
    if (result == FT_OK && dwIndex >= entries.size()) {
        result = FT_DEVICE_NOT_FOUND;
    }
    if (result != FT_OK) {
        return Finish(Op::GetDeviceInfoDetail, arguments, result);
    }
    const FT_DEVICE_LIST_INFO_NODE &entry = entries[dwIndex];
    *lpdwFlags = entry.Flags;
    *lpdwType = entry.Type;
    *lpdwID = entry.ID;
    *lpdwLocId = entry.LocId;
    // Copies the whole fixed array, not just up to the terminator, so the caller's buffer has to
    // be as large as the node's field even for a short serial; the same holds for the description.
    std::memcpy(lpSerialNumber, entry.SerialNumber, sizeof entry.SerialNumber);
    std::memcpy(lpDescription, entry.Description, sizeof entry.Description);
    *pftHandle = entry.ftHandle;
    return Finish(Op::GetDeviceInfoDetail, arguments, FT_OK,
                  Outputs{Format("flags=0x%x type=%u id=0x%08x loc=0x%08x ", entry.Flags,
                                 entry.Type, entry.ID, entry.LocId) +
                              QuotedText("serial", entry.SerialNumber) + " " +
                              QuotedText("description", entry.Description) + " " +
                              HandleText(entry.ftHandle),
                          true});
}

} // extern "C"
