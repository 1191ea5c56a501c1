/*
 * Measures how idle each allowed processor is from two readings of /proc/stat, then binds the
 * calling thread to the two idlest. PinToIdle does the work; PinToIdleProcessors passes on only
 * its report, while IdleRounds calls it once a round and adds up the outcomes for Summary. Threads
 * and processes inherit the binding only when started afterwards, so pinning has to come before
 * the readers start. The processors allowed at the first call are remembered and serve every later
 * one.
 */
#include "idle_processors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Below this share of idle time a processor's other work shows in the
// readers' figures.
const double kIdleEnoughPercent = 90;
// The report prints this count as seconds, so a change of unit here needs a change there.
const auto kLook = std::chrono::seconds(1);
// Looks taken at most, waiting for two processors idle enough.
const int kLooks = 5;

// The kernel's counters only accumulate, so a single reading says little; PinToIdle works on the
// difference between two.
struct Ticks {
    unsigned long long total = 0;
    unsigned long long idle = 0; // idle and waiting on I/O: time nothing ran
};

// Returns an empty map when /proc/stat cannot be opened, since the first getline then fails.
std::map<int, Ticks> ReadTicks()
{
    std::map<int, Ticks> ticks;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        int cpu = -1;
        if (std::sscanf(line.c_str(), "cpu%d ", &cpu) != 1) {
            continue;
        }
        std::istringstream fields(line.substr(line.find(' ')));
        // user nice system idle iowait irq softirq steal; guest time is in
        // user already.
        unsigned long long value = 0;
        Ticks &counted = ticks[cpu];
        for (int field = 0; field < 8 && fields >> value; ++field) {
            counted.total += value;
            if (field == 3 || field == 4) {
                counted.idle += value;
            }
        }
    }
    return ticks;
}

// Read once and kept, because after the first pinning the thread's own affinity is down to the
// chosen processors, and a fresh reading would confine every later look to them. An empty set
// stands for a failed reading.
cpu_set_t FirstAllowed()
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            CPU_ZERO(&set);
        }
        return set;
    }();
    return allowed;
}

// When pinned is false, leastIdlePercent is a mere 0 and no measurement; report then gives the
// reason.
struct Pinning {
    bool pinned = false;
    double leastIdlePercent = 0;
    std::string report;
};

Pinning PinToIdle()
{
    cpu_set_t allowed = FirstAllowed();
    if (CPU_COUNT(&allowed) == 0) {
        return {false, 0, "not pinned: the processors allowed could not be read"};
    }
    struct Idle {
        int cpu;
        double percent;
    };
    std::vector<Idle> idle;
    int looks = 0;
    // The entries are sorted idlest first, so back() is the busier of the two. The size test comes
    // first because back() on an empty vector is undefined.
    auto idleEnough = [&idle] {
        return idle.size() == 2 && idle.back().percent >= kIdleEnoughPercent;
    };
    // Each look blocks the caller for about a second, so a call lasts about five at most and ends
    // early once two processors are idle enough.
    while (looks < kLooks && !idleEnough()) {
        ++looks;
        const std::map<int, Ticks> before = ReadTicks();
        std::this_thread::sleep_for(kLook);
        const std::map<int, Ticks> after = ReadTicks();
        std::vector<Idle> look;
        for (const auto &[cpu, start] : before) {
            const auto end = after.find(cpu);
            // A processor can go offline between the readings and be absent from the second. One
            // whose total did not advance is passed over too, as the share below would divide by
            // zero.
            if (!CPU_ISSET(static_cast<size_t>(cpu), &allowed) || end == after.end() ||
                end->second.total <= start.total) {
                continue;
            }
            // If total rose by 100 ticks and idle by 95, the processor was 95% idle.
            look.push_back({cpu, 100.0 * static_cast<double>(end->second.idle - start.idle) /
                                     static_cast<double>(end->second.total - start.total)});
        }
        // Being stable, the sort leaves equally idle processors in the map's order, lowest number
        // first.
        std::stable_sort(look.begin(), look.end(),
                         [](const Idle &a, const Idle &b) { return a.percent > b.percent; });
        if (look.size() > 2) {
            look.erase(look.begin() + 2, look.end());
        }
        // The look whose second-idlest processor was idlest is kept.
        if (idle.empty() || (!look.empty() && look.back().percent > idle.back().percent)) {
            // For example, a look with 88% and 85% replaces one with 99% and 70%, since 85 is
            // above 70: the busier processor of a pair decides.
            idle = look;
        }
    }
    if (idle.empty()) {
        return {false, 0, "not pinned: /proc/stat gave no processor's counters"};
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    std::string which;
    for (const Idle &chosen : idle) {
        CPU_SET(static_cast<size_t>(chosen.cpu), &pinned);
        char text[64];
        std::snprintf(text, sizeof text, "%d (%.1f%% idle)", chosen.cpu, chosen.percent);
        which += (which.empty() ? "" : " and ") + std::string(text);
    }
    // Process id 0 means the calling thread; threads already running keep the affinity they have.
    if (sched_setaffinity(0, sizeof pinned, &pinned) != 0) {
        return {false, 0, "not pinned: the affinity could not be set"};
    }
    char look[160];
    std::snprintf(look, sizeof look,
                  ", the idlest of the %d allowed over %lld s (look %d of at most %d); every "
                  "reader inherits it",
                  CPU_COUNT(&allowed), static_cast<long long>(kLook.count()), looks, kLooks);
    std::string report = "readers pinned to processors " + which + look;
    // This tests the look that was kept, which need not be the last one taken.
    if (!idleEnough()) {
        char warning[160];
        std::snprintf(warning, sizeof warning,
                      "\n    WARNING: a processor was under %.0f%% idle; other work on it shows in "
                      "the figures, which may not decide",
                      kIdleEnoughPercent);
        report += warning;
    }
    return {true, idle.back().percent, report};
}

} // namespace

std::string PinToIdleProcessors() { return PinToIdle().report; }

void IdleRounds::PinRound()
{
    const Pinning pinning = PinToIdle();
    ++rounds_;
    // A failed pinning still counts as a round but leaves the other figures alone, since its 0%
    // would pass for the least idle processor.
    if (!pinning.pinned) {
        ++unpinned_;
        return;
    }
    leastIdle_ = std::min(leastIdle_, pinning.leastIdlePercent);
    // A round counts as busy when the less idle of its processors is under the limit: 95% and 89%
    // make it busy, 95% and 90% do not.
    if (pinning.leastIdlePercent < kIdleEnoughPercent) {
        ++busy_;
    }
}

std::string IdleRounds::Summary() const
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "each of %d rounds pinned anew to the two idlest processors; the least idle "
                  "chosen %.1f%% idle, %d rounds with one under %.0f%%, %d not pinned",
                  rounds_, leastIdle_, busy_, kIdleEnoughPercent, unpinned_);
    return text;
}
