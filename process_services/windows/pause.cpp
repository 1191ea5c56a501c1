/*
 * Pauses the calling thread, turning whole seconds into Sleep's milliseconds: 2 becomes 2000.
 */
#include <windows.h>

#include "fifo_setup/process_services.h"

void PauseSeconds(uint32_t seconds) { Sleep(seconds * 1000u); }
