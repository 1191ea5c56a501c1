// What fifo-list's exit status says.
#ifndef FIFO_LIST_TOOL_LIST_STATUS_H
#define FIFO_LIST_TOOL_LIST_STATUS_H

const int kSomeReady = 0;  // at least one board is ready to stream
const int kNoBoard = 1;    // the driver lists no board at all
const int kNoneReady = 2;  // boards, but none of them ready
const int kListFailed = 3; // the driver's device list could not be read
const int kUsage = 64;

#endif
