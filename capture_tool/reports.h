// The device link's reports go to standard error in fifo-capture, so that
// standard output can carry data; --quiet silences them.
#ifndef FIFO_CAPTURE_REPORTS_H
#define FIFO_CAPTURE_REPORTS_H

void SetDeviceReportsShown(bool shown);

#endif
