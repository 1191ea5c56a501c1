#include <cstdio>

#include "fifo_setup/process_services.h"
#include "reports.h"

namespace {

bool gShown = true;

} // namespace

void SetDeviceReportsShown(bool shown) { gShown = shown; }

// Stands in for the process services' ReportMessage, which writes to
// standard output.
void ReportMessage(const char *text)
{
    if (gShown) {
        std::fputs(text, stderr);
    }
}
