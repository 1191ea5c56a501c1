// The two-thread open and close, built with the thread sanitizer around the
// adapter. Exits 0 when every call succeeded and no handle value came twice.
#include <cstdio>

#include "open_close_cycles.h"

int main()
{
    const open_close_cycles::Outcome outcome = open_close_cycles::FromTwoThreads(10);
    std::printf("failures=%d unique=%d %s\n", outcome.failures, outcome.handlesUnique ? 1 : 0,
                outcome.first.c_str());
    return outcome.failures == 0 && outcome.handlesUnique ? 0 : 1;
}
