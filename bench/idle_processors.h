// Where the benchmark runs its readers: the two processors it may use that
// were idlest over a short look at the kernel's per-processor counters.
#ifndef FIFO_BENCH_IDLE_PROCESSORS_H
#define FIFO_BENCH_IDLE_PROCESSORS_H

#include <string>

// Pins this process, and so every reader it starts, to the two processors
// of those first allowed that were idlest over a second, looking again for
// a few seconds while two so idle are not found; says which, how idle each
// was, and warns when one was busier than a run that decides its goals can
// bear. Each call looks again among the same processors.
std::string PinToIdleProcessors();

// Rounds of alternated runs, each pinned anew at its start to the two
// processors idlest then, so that work elsewhere on the machine that came
// or went between rounds lands on none of them; summed up in one line.
class IdleRounds {
public:
    void PinRound();
    // How many rounds were pinned, the least idle processor any of them got,
    // and how many rounds had one under what a deciding run can bear.
    std::string Summary() const;

private:
    int rounds_ = 0;
    int unpinned_ = 0;
    int busy_ = 0;
    double leastIdle_ = 100;
};

#endif
