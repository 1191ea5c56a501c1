// When the chip is next due is a property of its state, not of when it is
// looked at: a paced source looked at anywhere between two of its bytes
// gives the same instant its room runs out, so the host's calls never find
// the chip due sooner than its clock last reckoned and wake the clock for
// nothing.
#include <gtest/gtest.h>

#include <linux/usbdevice_fs.h>

#include <chrono>
#include <memory>
#include <vector>

#include "event_log.h"
#include "fifo_side.h"

namespace {

using namespace fifo_emulator;

class Client : public Opener {
public:
    bool Open() const override { return true; }
};

TEST(FifoSideTest, APacedSourceIsDueAtTheSameInstantWhereverTheLooksFall)
{
    Stream stream;
    stream.source = Source::Counter;
    stream.rate = 40000000; // a byte every 25 ns
    stream.bus = Bus::Unlimited;
    Tally tally;
    EventLog log;
    BusTime bus(Bus::Unlimited);
    UrbOutcomes outcomes;
    FifoSide fifo(stream, 1024, tally, log, bus, outcomes);
    fifo.SetClocked(true);
    const Clock::time_point start = Clock::now();
    fifo.Start(start);

    std::vector<uint8_t> buffer(65536);
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_BULK;
    urb.endpoint = 0x81;
    urb.buffer = buffer.data();
    urb.buffer_length = static_cast<int>(buffer.size());
    PendingUrb pending;
    pending.memory.urb = &urb;
    pending.memory.buffer = buffer.data();
    pending.client = std::make_shared<Client>();
    pending.timerFrom = start;
    pending.submittedAt = start;
    fifo.In().Push(std::move(pending));

    // Looks 7,919 ns apart, within the first transfer: each falls at another
    // point between two bytes.
    std::vector<Clock::time_point> dues;
    for (int look = 1; look <= 40; ++look) {
        const Clock::time_point at = start + std::chrono::nanoseconds(7919 * look);
        fifo.Advance(at);
        dues.push_back(fifo.NextDue(at));
    }
    ASSERT_GT(tally.produced, 0u) << "the source made nothing between the looks";
    ASSERT_LT(dues.front(), Clock::time_point::max());
    long long widest = 0;
    for (const Clock::time_point due : dues) {
        const long long apart = std::chrono::nanoseconds(due - dues.front()).count();
        widest = std::max(widest, apart < 0 ? -apart : apart);
    }
    EXPECT_LE(widest, 2) << "the due instant moved with where the looks fell, by up to " << widest
                         << " ns";
}

} // namespace
