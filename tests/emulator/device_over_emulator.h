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

    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

#endif
