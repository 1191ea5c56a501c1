// The driver API's entry points in a tool that carries the adapter inside
// it. When a folder of LD_LIBRARY_PATH holds a provider under the file name
// every provider has (the simulated driver, say), the calls go to it, as the
// loader would have bound them to the first such file in those folders;
// else they go to the adapter linked in.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "ftd2xx_api.h"

// Each entry point: its name, its parameters, the arguments passed on.
#define FIFO_DRIVER_ENTRY_POINTS(X)                                                                \
    X(FT_OpenEx, (void *pArg1, uint32_t flags, FT_HANDLE *pHandle), (pArg1, flags, pHandle))       \
    X(FT_SetBitMode, (FT_HANDLE handle, uint8_t mask, uint8_t mode), (handle, mask, mode))         \
    X(FT_SetLatencyTimer, (FT_HANDLE handle, uint8_t latency), (handle, latency))                  \
    X(FT_SetUSBParameters, (FT_HANDLE handle, uint32_t inTransferSize, uint32_t outTransferSize),  \
      (handle, inTransferSize, outTransferSize))                                                   \
    X(FT_SetResetPipeRetryCount, (FT_HANDLE handle, uint32_t count), (handle, count))              \
    X(FT_SetFlowControl, (FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff),      \
      (handle, flowControl, xon, xoff))                                                            \
    X(FT_SetTimeouts, (FT_HANDLE handle, uint32_t readTimeout, uint32_t writeTimeout),             \
      (handle, readTimeout, writeTimeout))                                                         \
    X(FT_Purge, (FT_HANDLE handle, uint32_t mask), (handle, mask))                                 \
    X(FT_Close, (FT_HANDLE handle), (handle))                                                      \
    X(FT_GetStatus, (FT_HANDLE handle, uint32_t * rxBytes, uint32_t * txBytes, uint32_t * events), \
      (handle, rxBytes, txBytes, events))                                                          \
    X(FT_Write, (FT_HANDLE handle, void *buffer, uint32_t bytesToWrite, uint32_t *bytesWritten),   \
      (handle, buffer, bytesToWrite, bytesWritten))                                                \
    X(FT_Read, (FT_HANDLE handle, void *buffer, uint32_t bytesToRead, uint32_t *bytesReturned),    \
      (handle, buffer, bytesToRead, bytesReturned))                                                \
    X(FT_ReadEE, (FT_HANDLE handle, uint32_t wordOffset, uint16_t * value),                        \
      (handle, wordOffset, value))                                                                 \
    X(FT_WriteEE, (FT_HANDLE handle, uint32_t wordOffset, uint16_t value),                         \
      (handle, wordOffset, value))                                                                 \
    X(FT_EraseEE, (FT_HANDLE handle), (handle))                                                    \
    X(FT_CreateDeviceInfoList, (uint32_t * lpdwNumDevs), (lpdwNumDevs))                            \
    X(FT_GetDeviceInfoList, (FT_DEVICE_LIST_INFO_NODE * pDest, uint32_t * lpdwNumDevs),            \
      (pDest, lpdwNumDevs))                                                                        \
    X(FT_GetDeviceInfoDetail,                                                                      \
      (uint32_t dwIndex, uint32_t * lpdwFlags, uint32_t * lpdwType, uint32_t * lpdwID,             \
       uint32_t * lpdwLocId, void *lpSerialNumber, void *lpDescription, FT_HANDLE *pftHandle),     \
      (dwIndex, lpdwFlags, lpdwType, lpdwID, lpdwLocId, lpSerialNumber, lpDescription, pftHandle))

// The project's own, which a provider may lack: then they answer
// FT_NOT_SUPPORTED, as the API lets a provider that cannot lend.
#define FIFO_DRIVER_OWN_ENTRY_POINTS(X)                                                            \
    X(FIFO_BorrowRead,                                                                             \
      (FT_HANDLE handle, uint32_t bytesWanted, FIFO_RUN * runs, uint32_t maxRuns,                  \
       uint32_t * runsLent, uint32_t * bytesLent),                                                 \
      (handle, bytesWanted, runs, maxRuns, runsLent, bytesLent))                                   \
    X(FIFO_ReturnRead, (FT_HANDLE handle), (handle))

// The linked adapter's entry points, renamed in its build (linked_names.h).
#define FIFO_DECLARE_LINKED(name, parameters, arguments)                                           \
    extern "C" decltype(::name) fifo_linked_##name;
FIFO_DRIVER_ENTRY_POINTS(FIFO_DECLARE_LINKED)
FIFO_DRIVER_OWN_ENTRY_POINTS(FIFO_DECLARE_LINKED)

namespace {

struct Provider {
#define FIFO_PROVIDER_SLOT(name, parameters, arguments) decltype(&::name) name;
    FIFO_DRIVER_ENTRY_POINTS(FIFO_PROVIDER_SLOT)
    FIFO_DRIVER_OWN_ENTRY_POINTS(FIFO_PROVIDER_SLOT)
};

// The loader's own search of LD_LIBRARY_PATH: its folders in order, split at
// ':' or ';', an empty folder the current one, and none at all when the
// variable is empty or the run is a secure one (set-user-ID, say).
void *ProviderOnLibraryPath()
{
    const char *folders = secure_getenv("LD_LIBRARY_PATH");
    if (folders == nullptr || *folders == '\0') {
        return nullptr;
    }
    for (const char *folder = folders;; ++folder) {
        const int length = static_cast<int>(std::strcspn(folder, ":;"));
        char path[PATH_MAX];
        const int written = length == 0
                                ? std::snprintf(path, sizeof path, "./%s", FIFO_DRIVER_FILE_NAME)
                                : std::snprintf(path, sizeof path, "%.*s/%s", length, folder,
                                                FIFO_DRIVER_FILE_NAME);
        // A file the loader cannot map (another machine's, say) is passed
        // over, as the loader passes over it; so is a path too long to open.
        if (written > 0 && static_cast<size_t>(written) < sizeof path) {
            if (void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
                return library;
            }
        }
        folder += length;
        if (*folder == '\0') {
            return nullptr;
        }
    }
}

// A provider lacking an entry point ends the program, as the loader ends one
// whose library lacks a symbol it binds.
template <typename Function> Function EntryPoint(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s: symbol lookup error: %s\n", program_invocation_name, dlerror());
        _exit(127);
    }
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// What one of the project's own entry points does in a provider without it.
template <typename Function> struct Unsupported;
template <typename... Parameters> struct Unsupported<FT_STATUS(FT_API *)(Parameters...)> {
    static FT_STATUS FT_API Answer(Parameters...) { return FT_NOT_SUPPORTED; }
};

template <typename Function> Function OptionalEntryPoint(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) {
        return &Unsupported<Function>::Answer;
    }
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

Provider Chosen()
{
    Provider provider;
    void *library = ProviderOnLibraryPath();
    if (library == nullptr) {
#define FIFO_LINKED_SLOT(name, parameters, arguments) provider.name = fifo_linked_##name;
        FIFO_DRIVER_ENTRY_POINTS(FIFO_LINKED_SLOT)
        FIFO_DRIVER_OWN_ENTRY_POINTS(FIFO_LINKED_SLOT)
    } else {
#define FIFO_LOADED_SLOT(name, parameters, arguments)                                              \
    provider.name = EntryPoint<decltype(&::name)>(library, #name);
        FIFO_DRIVER_ENTRY_POINTS(FIFO_LOADED_SLOT)
#define FIFO_OPTIONAL_SLOT(name, parameters, arguments)                                            \
    provider.name = OptionalEntryPoint<decltype(&::name)>(library, #name);
        FIFO_DRIVER_OWN_ENTRY_POINTS(FIFO_OPTIONAL_SLOT)
    }
    return provider;
}

const Provider &TheProvider()
{
    static const Provider provider = Chosen();
    return provider;
}

} // namespace

extern "C" {

#define FIFO_FORWARD(name, parameters, arguments)                                                  \
    FT_STATUS FT_API name parameters { return TheProvider().name arguments; }
FIFO_DRIVER_ENTRY_POINTS(FIFO_FORWARD)
FIFO_DRIVER_OWN_ENTRY_POINTS(FIFO_FORWARD)

} // extern "C"
