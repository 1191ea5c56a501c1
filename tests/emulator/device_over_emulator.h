// The device module and the adapter in this process over an emulated bus:
// each case starts with no device open and ends with it closed.
#ifndef FIFO_TESTS_DEVICE_OVER_EMULATOR_H
#define FIFO_TESTS_DEVICE_OVER_EMULATOR_H

#include <gtest/gtest.h>

#include "fifo_setup/device.h"
#include "testbed.h"
#include "transport_under_test.h"

class DeviceOverEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deviceHandle = nullptr;
        lastStatus = FT_OK;
    }
    void TearDown() override
    {
        if (deviceHandle != nullptr) {
            FT_Close(deviceHandle);
            deviceHandle = nullptr;
        }
    }

    // Opens the device and puts it in synchronous FIFO mode, as every
    // program that streams must: 1 when both went through.
    static int OpenInSyncFifoMode()
    {
        return OpenDevice() == 1 && FT_SetBitMode(deviceHandle, 0xFF, 0x00) == FT_OK &&
                       FT_SetBitMode(deviceHandle, 0xFF, 0x40) == FT_OK
                   ? 1
                   : 0;
    }

    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

#endif
