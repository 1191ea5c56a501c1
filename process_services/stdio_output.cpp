#include <cstdio>

#include "fifo_setup/process_services.h"

// Standard output is the text stream: on Windows it turns each LF into CR LF,
// which the reports rely on. PrepareProcess makes it unbuffered, so the text
// has left the process when fputs returns.
void ReportMessage(const char *text) { std::fputs(text, stdout); }
