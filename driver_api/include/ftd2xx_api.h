/* The D2XX driver API as this project uses it: the eighteen operations, their
 * types and the constants the tools pass. Every driver provider (vendor
 * library, libftdi adapter, simulated driver) implements exactly these C
 * symbols, so the tool binds to whichever one the build chose; the two
 * FIFO_ calls at the end are this project's own.
 *
 * Threads, as every provider honours them: any call may come from any
 * thread, and calls may run at the same time, on one handle or on several;
 * a provider serialises what must be. A handle is valid from the FT_OpenEx
 * that gave it until FT_Close is called for it, and a closed handle's value
 * is not given out again. FT_Close may come while another thread's call on
 * the same handle is in progress: that call completes, or returns
 * FT_INVALID_HANDLE, within its own timeout (a wait without a limit ends at
 * the close), and FT_Close frees nothing it still uses and does not wait for
 * ever. A call that begins once FT_Close has begun returns
 * FT_INVALID_HANDLE. */
#ifndef FIFO_SETUP_FTD2XX_API_H
#define FIFO_SETUP_FTD2XX_API_H

#include <stdint.h>

#if defined(_WIN32)
#define FT_API __stdcall
#if defined(FIFO_DRIVER_BUILDING)
#define FT_EXPORT __declspec(dllexport)
#else
#define FT_EXPORT __declspec(dllimport)
#endif
#else
#define FT_API
#define FT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *FT_HANDLE;
typedef uint32_t FT_STATUS;

/* Status values in the vendor's documented numbering. */
#define FT_OK ((FT_STATUS)0)
#define FT_INVALID_HANDLE ((FT_STATUS)1)
#define FT_DEVICE_NOT_FOUND ((FT_STATUS)2)
#define FT_DEVICE_NOT_OPENED ((FT_STATUS)3)
#define FT_IO_ERROR ((FT_STATUS)4)
#define FT_INSUFFICIENT_RESOURCES ((FT_STATUS)5)
#define FT_INVALID_PARAMETER ((FT_STATUS)6)
#define FT_INVALID_BAUD_RATE ((FT_STATUS)7)
#define FT_DEVICE_NOT_OPENED_FOR_ERASE ((FT_STATUS)8)
#define FT_DEVICE_NOT_OPENED_FOR_WRITE ((FT_STATUS)9)
#define FT_FAILED_TO_WRITE_DEVICE ((FT_STATUS)10)
#define FT_EEPROM_READ_FAILED ((FT_STATUS)11)
#define FT_EEPROM_WRITE_FAILED ((FT_STATUS)12)
#define FT_EEPROM_ERASE_FAILED ((FT_STATUS)13)
#define FT_EEPROM_NOT_PRESENT ((FT_STATUS)14)
#define FT_EEPROM_NOT_PROGRAMMED ((FT_STATUS)15)
#define FT_INVALID_ARGS ((FT_STATUS)16)
#define FT_NOT_SUPPORTED ((FT_STATUS)17)
#define FT_OTHER_ERROR ((FT_STATUS)18)

#define FT_OPEN_BY_SERIAL_NUMBER 1u
/* pArg1 is the product description string; a channel of a multi-channel
 * chip is named by the description, a blank and its letter. */
#define FT_OPEN_BY_DESCRIPTION 2u

#define FT_BITMODE_RESET 0x00u
#define FT_BITMODE_SYNC_FIFO 0x40u

#define FT_FLOW_NONE 0x0000u
#define FT_FLOW_RTS_CTS 0x0100u
#define FT_FLOW_DTR_DSR 0x0200u
#define FT_FLOW_XON_XOFF 0x0400u

#define FT_PURGE_RX 1u
#define FT_PURGE_TX 2u

/* The device list's flags: another process (or, under the libftdi adapter,
 * the kernel's serial driver) holds the channel; the chip is high-speed. */
#define FT_FLAGS_OPENED 1u
#define FT_FLAGS_HISPEED 2u

/* The device list's chip types, in the vendor's numbering. */
#define FT_DEVICE_BM 0u
#define FT_DEVICE_AM 1u
#define FT_DEVICE_100AX 2u
#define FT_DEVICE_UNKNOWN 3u
#define FT_DEVICE_2232C 4u
#define FT_DEVICE_232R 5u
#define FT_DEVICE_2232H 6u
#define FT_DEVICE_4232H 7u
#define FT_DEVICE_232H 8u
#define FT_DEVICE_X_SERIES 9u

/* One entry of the device list: one per channel, so a dual-channel chip
 * gives two, named by its serial plus A and B and its description plus
 * " A" and " B". ID is the vendor id in the high 16 bits and the product id
 * in the low 16. A chip whose EEPROM is blank has an empty serial. Where
 * another process holds the channel, only Flags is sure to be filled; a
 * provider may fill the rest. ftHandle is this process's own open handle
 * of the channel, or zero. LocId says where the chip sits on the bus; the
 * libftdi adapter gives the bus number in bits 31-24 and the first three
 * port numbers of its path from the root in bits 23-16, 15-8 and 7-0 (zero
 * where the path ends). */
typedef struct _ft_device_list_info_node {
    uint32_t Flags;
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
} FT_DEVICE_LIST_INFO_NODE;

FT_EXPORT FT_STATUS FT_API FT_OpenEx(void *pArg1, uint32_t flags, FT_HANDLE *pHandle);
FT_EXPORT FT_STATUS FT_API FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);
FT_EXPORT FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency);
FT_EXPORT FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE handle, uint32_t inTransferSize,
                                               uint32_t outTransferSize);
FT_EXPORT FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE handle, uint32_t count);
FT_EXPORT FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon,
                                             uint8_t xoff);
FT_EXPORT FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeout,
                                          uint32_t writeTimeout);
FT_EXPORT FT_STATUS FT_API FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_EXPORT FT_STATUS FT_API FT_Close(FT_HANDLE handle);
FT_EXPORT FT_STATUS FT_API FT_GetStatus(FT_HANDLE handle, uint32_t *rxBytes, uint32_t *txBytes,
                                        uint32_t *eventStatus);
FT_EXPORT FT_STATUS FT_API FT_Write(FT_HANDLE handle, void *buffer, uint32_t bytesToWrite,
                                    uint32_t *bytesWritten);
FT_EXPORT FT_STATUS FT_API FT_Read(FT_HANDLE handle, void *buffer, uint32_t bytesToRead,
                                   uint32_t *bytesReturned);
/* The chip's EEPROM, one 16-bit word at a time, addressed in words. */
FT_EXPORT FT_STATUS FT_API FT_ReadEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t *value);
FT_EXPORT FT_STATUS FT_API FT_WriteEE(FT_HANDLE handle, uint32_t wordOffset, uint16_t value);
FT_EXPORT FT_STATUS FT_API FT_EraseEE(FT_HANDLE handle);

/* The device list: FT_CreateDeviceInfoList looks at the bus anew, keeps
 * what it saw and gives the number of entries; FT_GetDeviceInfoList copies
 * that many entries into pDest, which must hold them, and gives the number
 * again; FT_GetDeviceInfoDetail gives the index-th entry field by field
 * (serial up to 16 bytes and description up to 64, each zero-terminated),
 * FT_DEVICE_NOT_FOUND past the end of the list. Both give the list the
 * last FT_CreateDeviceInfoList kept, which is empty before the first. Every
 * pointer is needed: a null one gives FT_INVALID_PARAMETER and nothing is
 * written. */
FT_EXPORT FT_STATUS FT_API FT_CreateDeviceInfoList(uint32_t *lpdwNumDevs);
FT_EXPORT FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE *pDest,
                                                uint32_t *lpdwNumDevs);
FT_EXPORT FT_STATUS FT_API FT_GetDeviceInfoDetail(uint32_t dwIndex, uint32_t *lpdwFlags,
                                                  uint32_t *lpdwType, uint32_t *lpdwID,
                                                  uint32_t *lpdwLocId, void *lpSerialNumber,
                                                  void *lpDescription, FT_HANDLE *pftHandle);

/* This project's own, beside FT_Read, for readers that stream: no vendor
 * driver has these. FIFO_BorrowRead waits as FT_Read does, until it can lend
 * bytesWanted bytes or fill maxRuns runs, or the read timeout passes (0: no
 * limit), and then lends the caller the bytes received so far, in order, at
 * most bytesWanted of them in at most maxRuns runs, where the driver holds
 * them: nothing is copied. Lent bytes leave the receive queue; they stay
 * valid and untouched until FIFO_ReturnRead gives them all back, a purge
 * included, and end with FT_Close. A borrow while bytes are lent returns
 * FT_OTHER_ERROR and lends nothing. Failures are told as FT_Read tells them:
 * bytes received before a failure are lent first, and the failure comes
 * from the next call that finds nothing. A provider that cannot lend
 * returns FT_NOT_SUPPORTED, and the caller reads with FT_Read instead. */
typedef struct FIFO_RUN {
    const uint8_t *bytes;
    uint32_t count;
} FIFO_RUN;
FT_EXPORT FT_STATUS FT_API FIFO_BorrowRead(FT_HANDLE handle, uint32_t bytesWanted, FIFO_RUN *runs,
                                           uint32_t maxRuns, uint32_t *runsLent,
                                           uint32_t *bytesLent);
FT_EXPORT FT_STATUS FT_API FIFO_ReturnRead(FT_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif
