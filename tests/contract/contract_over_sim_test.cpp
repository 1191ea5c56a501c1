// The contract table against the simulated driver, in this process: a
// refused call leaves every setting and queue of the chip as it was.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "device_fixture.h"
#include "device_serial.h"
#include "driver_contract.h"

// Found by argument lookup, beside the row.
namespace driver_contract {
FIFO_PRINT_ROW_AS_NAME(Row)
} // namespace driver_contract

namespace {

char gSerial[] = DEVICE_SERIAL;

class SimChipWatch : public driver_contract::DeviceWatch {
public:
    void Before() override
    {
        chip_ = fifo_sim::Chip(0);
        queued_ = fifo_sim::ReceiveQueued(0);
    }
    std::string Changes() override
    {
        const fifo_sim::ChipState now = fifo_sim::Chip(0);
        std::string changes;
        const auto note = [&](bool same, const char *what) {
            changes += same ? "" : std::string(changes.empty() ? "" : ", ") + what;
        };
        note(now.open == chip_.open, "open");
        note(now.bitMask == chip_.bitMask && now.bitMode == chip_.bitMode, "bit mode");
        note(now.latencyMs == chip_.latencyMs, "latency");
        note(now.inTransferSize == chip_.inTransferSize &&
                 now.outTransferSize == chip_.outTransferSize,
             "transfer sizes");
        note(now.pipeRetryCount == chip_.pipeRetryCount, "pipe retry count");
        note(now.flowControl == chip_.flowControl && now.xon == chip_.xon && now.xoff == chip_.xoff,
             "flow control");
        note(now.readTimeoutMs == chip_.readTimeoutMs && now.writeTimeoutMs == chip_.writeTimeoutMs,
             "timeouts");
        note(fifo_sim::ReceiveQueued(0) == queued_, "receive queue");
        return changes;
    }

private:
    fifo_sim::ChipState chip_;
    size_t queued_ = 0;
};

class ContractOverSimTest : public DeviceFixture,
                            public ::testing::WithParamInterface<driver_contract::Row> {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // A read that waits for its timeout needs a clock that moves alone.
        fifo_sim::SetTimeSource(nullptr);
    }
};

TEST_P(ContractOverSimTest, AnswersAsEveryProviderDoes)
{
    fifo_sim::Attach(gSerial);
    SimChipWatch watch;
    EXPECT_EQ(driver_contract::Run(GetParam(), gSerial, &watch), "");
}

TEST_F(ContractOverSimTest, ListIsEmptyBeforeAnyCreate)
{
    fifo_sim::Attach(gSerial);
    EXPECT_EQ(driver_contract::ListBeforeAnyCreate(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ContractOverSimTest, ::testing::ValuesIn(driver_contract::Rows()),
                         CaseName());

} // namespace
