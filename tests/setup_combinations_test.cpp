// Every mix of accepted and refused calls over the seven settings, the purge
// and the two release calls, against the report texts the tool must write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "device_serial.h"
#include "run_setup.h"

using fifo_sim::Op;

namespace {

// One driver call of the setup run, with the report it must leave behind either way. The call
// number is needed because the table holds SetBitMode three times: the pair of op and nthCall lets
// a fault hit one of them and leave the other two alone.
struct Step {
    Op op;
    uint32_t nthCall; // which call of op this step is
    const char *successText;
    const char *failureText; // null: the step reports nothing
};

// Rows stand in call order, and a row's index does three jobs: its bit in the refused mask, its
// failure status, and its place among the expected reports. The last three rows report nothing,
// refused or not.
const Step kSteps[] = {
    {Op::SetBitMode, 1, "RST_OK\r\n", "RST FT_SetBitMode FAILED! \r\n"},
    {Op::SetBitMode, 2, "0x00 written to device\r\n", "FT_SetBitMode FAILED! \r\n"},
    {Op::SetLatencyTimer, 1, "Latency is set\r\n", "FT_SetLatencyTime FAILED! \r\n"},
    {Op::SetUSBParameters, 1, "Size is set\r\n", "FT_SetUSBParameters FAILED! \r\n"},
    {Op::SetResetPipeRetryCount, 1, "SetResetPipeRetryCount is set\r\n",
     "FT_SetResetPipeRetryCount FAILED! \r\n"},
    {Op::SetFlowControl, 1, "FLOW Control is set\r\n", "FT_SetFlowControl FAILED! \r\n"},
    {Op::SetTimeouts, 1, "Timeouts is set\r\n", "FT_SetTimeouts FAILED! \r\n"},
    {Op::Purge, 1, nullptr, nullptr},
    {Op::SetBitMode, 3, nullptr, nullptr},
    {Op::Close, 1, nullptr, nullptr},
};
const int kStepCount = sizeof kSteps / sizeof kSteps[0];
// Index of the SetTimeouts row, counted from 0. It has to move with that row, since the check of
// lastStatus uses it.
const int kTimeoutsStep = 6;

// Gives each step its own status, 100 for the first row to 109 for the last, so a value found in
// lastStatus names the call it came from.
FT_STATUS FailureStatusOf(int step) { return 100u + static_cast<FT_STATUS>(step); }

class SetupCombinationsTest : public DeviceFixture {};

TEST_F(SetupCombinationsTest, EveryMixOfRefusalsReportsInPlaceAndExitsZero)
{
    // Ten steps make 1024 masks, from 0 (all accepted) to 1023 (all refused).
    for (uint32_t refused = 0; refused < (1u << kStepCount); ++refused) {
        // The test framework runs SetUp once per test, not per round. Without this call the
        // faults, events and trace of one mask would carry over into the next.
        SetUp();
        fifo_sim::Attach(DEVICE_SERIAL);
        std::vector<std::string> expected = {"FT_Open OK \r\n"};
        for (int step = 0; step < kStepCount; ++step) {
            // Bit number step decides: mask 5 is binary 101, so steps 0 and 2 are refused.
            const bool fails = (refused >> step & 1u) != 0;
            if (fails) {
                fifo_sim::FailCall(kSteps[step].op, FailureStatusOf(step), kSteps[step].nthCall);
            }
            const char *text = fails ? kSteps[step].failureText : kSteps[step].successText;
            if (text != nullptr) {
                expected.push_back(text);
            }
            // The pause follows the first step's report whether that step was accepted or refused.
            if (step == 0) {
                expected.push_back("<pause 1>");
            }
        }

        ASSERT_EQ(RunSetup(0, nullptr), 0) << "refused mask " << refused;
        ASSERT_EQ(fake_services::Events(), expected) << "refused mask " << refused;
        const bool timeoutsRefused = (refused >> kTimeoutsStep & 1u) != 0;
        // Refusals of the other nine steps, even those made after SetTimeouts, must not show in
        // lastStatus.
        ASSERT_EQ(lastStatus, timeoutsRefused ? FailureStatusOf(kTimeoutsStep) : FT_OK)
            << "refused mask " << refused;
        std::vector<Op> calls;
        for (const fifo_sim::TraceRecord &record : fifo_sim::Trace()) {
            calls.push_back(record.op);
        }
        // The list is the same for all masks: a refused call neither stops the later ones nor is
        // tried again.
        ASSERT_THAT(calls, ::testing::ElementsAre(
                               Op::OpenEx, Op::SetBitMode, Op::SetBitMode, Op::SetLatencyTimer,
                               Op::SetUSBParameters, Op::SetResetPipeRetryCount, Op::SetFlowControl,
                               Op::SetTimeouts, Op::Purge, Op::SetBitMode, Op::Close))
            << "refused mask " << refused;
    }
}

} // namespace
