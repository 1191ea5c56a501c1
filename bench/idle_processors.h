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

#endif
