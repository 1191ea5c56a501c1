// A fresh simulated driver and fresh process services for each test, with
// the device module's two variables back at their program-start values.
#ifndef FIFO_TESTS_DEVICE_FIXTURE_H
#define FIFO_TESTS_DEVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_process_services.h"
#include "fifo_setup/device.h"
#include "sim_control.h"

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fifo_sim::Reset();
        fake_services::Reset();
        deviceHandle = nullptr;
        lastStatus = FT_OK;
    }

    // The trace lines of one operation, in call order.
    static std::vector<std::string> CallsOf(fifo_sim::Op op)
    {
        std::vector<std::string> lines;
        for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
            if (record.op == op) {
                lines.push_back(record.line);
            }
        }
        return lines;
    }

    static std::vector<std::string> TraceLines()
    {
        std::vector<std::string> lines;
        for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
            lines.push_back(record.line);
        }
        return lines;
    }
};

#endif
