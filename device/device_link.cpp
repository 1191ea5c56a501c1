/*
 * Opens the device by serial number, sets it up and closes it, sharing deviceHandle and lastStatus
 * with the block transfers. Opening must come first, since the other calls work on the handle it
 * fills. Opening and set-up record driver results in lastStatus and report them; purging and
 * release leave lastStatus alone.
 */
#include "device_serial.h"
#include "fifo_setup/device.h"
#include "fifo_setup/process_services.h"

namespace {

// Records the driver's result, then reports the step's outcome.
void RecordAndReport(FT_STATUS status, const char *successText, const char *failureText)
{
    lastStatus = status;
    ReportMessage(lastStatus == FT_OK ? successText : failureText);
}

} // namespace

int OpenDevice()
{
    static const char serial[] = DEVICE_SERIAL;
    return OpenDeviceBySerial(serial);
}

int OpenDeviceBySerial(const char *serial)
{
    // The driver takes the serial as a non-const pointer but only reads it.
    lastStatus = FT_OpenEx(const_cast<char *>(serial), FT_OPEN_BY_SERIAL_NUMBER, &deviceHandle);
    if (lastStatus != FT_OK) {
        ReportMessage("FT_Open failed \r\n");
        return 0;
    }
    ReportMessage("FT_Open OK \r\n");
    return 1;
}

// A failed step does not stop the ones after it, so on return lastStatus holds the result of
// FT_SetTimeouts alone; earlier failures show only in the reports.
void ConfigureDevice()
{
    RecordAndReport(FT_SetBitMode(deviceHandle, 0xFF, FT_BITMODE_RESET), "RST_OK\r\n",
                    "RST FT_SetBitMode FAILED! \r\n");
    PauseSeconds(1);
    RecordAndReport(FT_SetBitMode(deviceHandle, 0xFF, FT_BITMODE_SYNC_FIFO),
                    "0x00 written to device\r\n", "FT_SetBitMode FAILED! \r\n");
    RecordAndReport(FT_SetLatencyTimer(deviceHandle, 2), "Latency is set\r\n",
                    "FT_SetLatencyTime FAILED! \r\n");
    RecordAndReport(FT_SetUSBParameters(deviceHandle, 0x10000, 0x10000), "Size is set\r\n",
                    "FT_SetUSBParameters FAILED! \r\n");
    RecordAndReport(FT_SetResetPipeRetryCount(deviceHandle, 50),
                    "SetResetPipeRetryCount is set\r\n", "FT_SetResetPipeRetryCount FAILED! \r\n");
    RecordAndReport(FT_SetFlowControl(deviceHandle, FT_FLOW_RTS_CTS, 0x00, 0x00),
                    "FLOW Control is set\r\n", "FT_SetFlowControl FAILED! \r\n");
    // Zero sets no time limit in the driver; ReadWithTimeout keeps its own and reads only once
    // enough bytes are queued.
    RecordAndReport(FT_SetTimeouts(deviceHandle, 0, 0), "Timeouts is set\r\n",
                    "FT_SetTimeouts FAILED! \r\n");
}

FT_STATUS PurgeReceive() { return FT_Purge(deviceHandle, FT_PURGE_RX); }

void ReleaseDevice()
{
    (void)FT_SetBitMode(deviceHandle, 0x00, FT_BITMODE_RESET);
    (void)FT_Close(deviceHandle);
}
