/*
 * Hands out links from a fixed static array: a claim marks the first unused slot and resets state
 * in it, and freeing clears the mark but leaves the rest for the next claim.
 */
#include "adapter_link.h"

namespace fifo_libftdi {

namespace {

const int kLinkCount = 8;
Link links[kLinkCount];

} // namespace

Link *LinkForHandle(FT_HANDLE handle)
{
    for (Link &link : links) {
        // The handle is compared by address before anything is read through it, so a foreign one
        // gives null.
        if (handle == static_cast<FT_HANDLE>(&link)) {
            return link.used ? &link : nullptr;
        }
    }
    return nullptr;
}

Link *ClaimLink()
{
    for (Link &link : links) {
        if (!link.used) {
            link.used = true;
            link.inFlight = false;
            link.discardInFlight = false;
            link.deviceLost = false;
            link.transferFailed = false;
            link.inTransferSize = 4096;
            link.receivedStart = 0;
            link.receivedCount = 0;
            return &link;
        }
    }
    return nullptr;
}

void FreeLink(Link *link) { link->used = false; }

} // namespace fifo_libftdi
