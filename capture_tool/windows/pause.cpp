/*
 * Waits on Windows by handing the milliseconds to Sleep unconverted.
 */
#include <windows.h>

#include "platform.h"

void PauseMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }
