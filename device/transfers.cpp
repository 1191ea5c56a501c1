#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

namespace {

const uint32_t kReadWaitMilliseconds = 1000;

} // namespace

void WriteWhenIdle(const void *data, uint32_t bytesToWrite, uint32_t *bytesWritten)
{
    uint32_t receiveCount = 0;
    uint32_t transmitCount = 0;
    uint32_t eventStatus = 0;
    lastStatus = FT_GetStatus(deviceHandle, &receiveCount, &transmitCount, &eventStatus);
    if (lastStatus != FT_OK || transmitCount != 0) {
        return;
    }
    // The driver only reads the block; its signature predates const.
    lastStatus = FT_Write(deviceHandle, const_cast<void *>(data), bytesToWrite, bytesWritten);
    if (lastStatus != FT_OK) {
        ReportMessage("WRITE FAILED\r\n");
    }
}

void ReadWithTimeout(void *buffer, uint32_t bytesWanted, uint32_t *bytesRead)
{
    const uint32_t start = ReadMillisecondClock();
    // A failed query does not end the wait, but a wait that times out after
    // one keeps its failure: a device that vanished, or a fault that cost
    // data, is not taken for a quiet device by a later query.
    FT_STATUS failedQuery = FT_OK;
    for (;;) {
        uint32_t receiveCount = 0;
        uint32_t transmitCount = 0;
        uint32_t eventStatus = 0;
        lastStatus = FT_GetStatus(deviceHandle, &receiveCount, &transmitCount, &eventStatus);
        if (lastStatus == FT_OK && receiveCount >= bytesWanted) {
            lastStatus = FT_Read(deviceHandle, buffer, bytesWanted, bytesRead);
            if (lastStatus != FT_OK) {
                ReportMessage("READ FAILED\r\n");
            }
            return;
        }
        if (lastStatus != FT_OK) {
            failedQuery = lastStatus;
        }
        // Unsigned difference: a wait that spans the 2^32 ms wrap still
        // lasts its full time.
        const uint32_t elapsed = ReadMillisecondClock() - start;
        if (elapsed > kReadWaitMilliseconds) {
            lastStatus = lastStatus != FT_OK ? lastStatus : failedQuery;
            return;
        }
    }
}
