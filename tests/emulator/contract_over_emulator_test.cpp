// The contract table against the libftdi adapter over the emulated chip: a
// refused call sends the chip no request and no byte.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "device_serial.h"
#include "driver_contract.h"
#include "testbed.h"
#include "transport_under_test.h"

// Found by argument lookup, beside the row.
namespace driver_contract {
FIFO_PRINT_ROW_AS_NAME(Row)
} // namespace driver_contract

namespace {

char gSerial[] = DEVICE_SERIAL;

class ChipRequestWatch : public driver_contract::DeviceWatch {
public:
    explicit ChipRequestWatch(const fifo_emulator::EmulatedChip &chip) : chip_(chip) {}
    void Before() override
    {
        requests_ = chip_.VendorRequests().size();
        written_ = chip_.Written(0).count;
    }
    std::string Changes() override
    {
        std::string changes;
        if (chip_.VendorRequests().size() != requests_) {
            changes = "a vendor request reached the chip";
        }
        if (chip_.Written(0).count != written_) {
            changes += std::string(changes.empty() ? "" : ", ") + "bytes reached the chip";
        }
        return changes;
    }

private:
    const fifo_emulator::EmulatedChip &chip_;
    size_t requests_ = 0;
    uint64_t written_ = 0;
};

class ContractOverEmulatorTest : public ::testing::TestWithParam<driver_contract::Row> {
protected:
    fifo_emulator::Testbed bus_{TransportUnderTest()};
};

TEST_P(ContractOverEmulatorTest, AnswersAsEveryProviderDoes)
{
    ChipRequestWatch watch(bus_.Attach(fifo_emulator::SingleChannelChip(gSerial)));
    EXPECT_EQ(driver_contract::Run(GetParam(), gSerial, &watch), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ContractOverEmulatorTest,
                         ::testing::ValuesIn(driver_contract::Rows()), CaseName());

} // namespace
