// The project's own calls in a build over the vendor's library, which has
// none: linked into the tools, they tell the caller to read with FT_Read.
// Defined here, not imported, so the tools load with any vendor library.
#define FIFO_DRIVER_BUILDING
#include "ftd2xx_api.h"

extern "C" {

FT_STATUS FT_API FIFO_BorrowRead(FT_HANDLE, uint32_t, FIFO_RUN *, uint32_t, uint32_t *, uint32_t *)
{
    return FT_NOT_SUPPORTED;
}

FT_STATUS FT_API FIFO_ReturnRead(FT_HANDLE) { return FT_NOT_SUPPORTED; }

#if defined(_WIN32)
// The tools declare every call of the API imported, and so call through
// these pointers, the ones an import library would hold.
extern decltype(&FIFO_BorrowRead) const __imp_FIFO_BorrowRead;
extern decltype(&FIFO_ReturnRead) const __imp_FIFO_ReturnRead;
decltype(&FIFO_BorrowRead) const __imp_FIFO_BorrowRead = &FIFO_BorrowRead;
decltype(&FIFO_ReturnRead) const __imp_FIFO_ReturnRead = &FIFO_ReturnRead;
#endif

} // extern "C"
