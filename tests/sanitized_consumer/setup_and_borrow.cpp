// The device module's set-up, then a block written and borrowed back
// straight from the driver, with the program's own C++ strings and vectors
// alive on its side all along: whatever one side allocates, it frees.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fifo_setup/device.h"
#include "fifo_setup/ftd2xx_api.h"
#include "fifo_setup/process_services.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: setup_and_borrow SERIAL\n");
        return 64;
    }
    // The device module opens, configures, purges and releases before the program opens the device
    // itself under the given serial. Only the purge status is kept, for the line printed at the
    // end.
    PrepareProcess();
    if (OpenDevice() != 1) {
        return 1;
    }
    ConfigureDevice();
    const FT_STATUS purged = PurgeReceive();
    ReleaseDevice();

    std::string serial(argv[1]);
    const std::string label = "serial " + serial;
    FT_HANDLE handle = nullptr;
    if (FT_OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle) != FT_OK) {
        return 1;
    }
    std::vector<uint8_t> block(2000);
    // Values wrap at 256, so index 37 holds 259 - 256 = 3. The pattern repeats every 256 bytes, so
    // most lost or misplaced pieces show up in the comparison.
    for (size_t index = 0; index < block.size(); ++index) {
        block[index] = static_cast<uint8_t>(index * 7);
    }
    uint32_t written = 0;
    const FT_STATUS wrote =
        FT_Write(handle, block.data(), static_cast<uint32_t>(block.size()), &written);

    std::vector<FIFO_RUN> runs(16);
    uint32_t runsLent = 0;
    uint32_t bytesLent = 0;
    const FT_STATUS borrowed =
        FIFO_BorrowRead(handle, static_cast<uint32_t>(block.size()), runs.data(),
                        static_cast<uint32_t>(runs.size()), &runsLent, &bytesLent);
    std::vector<uint8_t> back;
    // The bytes are copied out before FIFO_ReturnRead, since the runs point into the driver's
    // memory only while lent. If the borrow fails, nothing is copied and match prints 0.
    for (uint32_t index = 0; borrowed == FT_OK && index < runsLent; ++index) {
        back.insert(back.end(), runs[index].bytes, runs[index].bytes + runs[index].count);
    }
    const FT_STATUS returned = FIFO_ReturnRead(handle);
    const FT_STATUS closed = FT_Close(handle);
    // Once the device is open the exit status is 0 whatever the later calls return, so a caller
    // has to judge the run by this line.
    std::printf("%s: purge=%d write=%d written=%u borrow=%d runs=%u lent=%u match=%d return=%d "
                "close=%d\n",
                label.c_str(), static_cast<int>(purged), static_cast<int>(wrote), written,
                static_cast<int>(borrowed), runsLent, bytesLent, back == block,
                static_cast<int>(returned), static_cast<int>(closed));
    return 0;
}
