// The faults a test can plan for the chip: what a rule applies to, how
// the chip then fails, and the errno a host sees for it.
#ifndef FIFO_EMULATOR_FAULTS_H
#define FIFO_EMULATOR_FAULTS_H

#include <cerrno>
#include <cstdint>

namespace fifo_emulator {

// What a fault rule applies to: a vendor request by its code (and value),
// or the bulk transfers of one direction.
enum class Target { VendorRequest, BulkIn, BulkOut };
enum class How { Hang, Stall, Eproto, Enodev, Overflow, Unplug };

struct FaultRule {
    Target target;
    uint8_t request = 0; // for VendorRequest
    int value = -1;      // for VendorRequest: -1 matches any value
    uint32_t nth = 0;    // the nth matching event, from 1; 0: every one
    How how = How::Stall;
};

// The errno a URB that meets the fault completes with.
inline int ErrnoOf(How how)
{
    switch (how) {
    case How::Stall:
        return EPIPE;
    case How::Eproto:
        return EPROTO;
    case How::Overflow:
        return EOVERFLOW;
    default:
        return ENODEV;
    }
}

} // namespace fifo_emulator

#endif
