// ZtOCPublic.h (kernel and user mode): the interface of the USB interface
// driver ztoc: its device interface class, its I/O-control codes and the
// layouts of their buffers. Declarations only, no code; the device manager
// includes it as well as the driver.
//
// Include it after <wdm.h> (kernel) or <windows.h> and <winioctl.h> (user
// mode), which declare CTL_CODE and the integer types.
//
// Every control is METHOD_BUFFERED with FILE_ANY_ACCESS on a device of type
// FILE_DEVICE_UNKNOWN; the device is opened through the interface only.
#pragma once

#include <guiddef.h>
#include <stddef.h>

// {3D9DBC43-99EC-4041-8B9E-CB314792A884}: every ztoc device object
// registers it, without a reference string.
const GUID GUID_DEVINTERFACE_ZTOC = {0x3D9DBC43, 0x99EC, 0x4041, {0x8B, 0x9E, 0xCB, 0x31, 0x47, 0x92, 0xA8, 0x84}};

// Input: any buffer. Output: none.
#define ZtORCADINDEV_IOCTL_PING CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: up to OutputBufferLength received MIDI bytes; waits for data
// while blocking reads are on.
#define ZtORCADINDEV_IOCTL_READ_DATA CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input: the bytes to send, in transfers of at most 32 bytes.
#define ZtORCADINDEV_IOCTL_WRITE_DATA CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input and output: a ZtORCADINDEV_MEMORY_REQUEST, both at least 16 bytes.
#define ZtORCADINDEV_IOCTL_READ_MEMORY CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define ZtORCADINDEV_IOCTL_WRITE_MEMORY CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: ZtORCADINDEV_DEVICE_INFO, at most 512 bytes.
#define ZtORCADINDEV_IOCTL_GET_DEVICE_INFO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Input: ZtORCADINDEV_PARAMETER.
#define ZtORCADINDEV_IOCTL_SET_PARAMETER CTL_CODE(FILE_DEVICE_UNKNOWN, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Output: the parameter table, at most 8 bytes (two ULONG).
#define ZtORCADINDEV_IOCTL_GET_PARAMETERS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS)
// Wakes a blocked read, turns blocking reads off and empties the FIFO.
#define ZtORCADINDEV_IOCTL_ABORT_READ CTL_CODE(FILE_DEVICE_UNKNOWN, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS)

static_assert(ZtORCADINDEV_IOCTL_PING == 0x222000, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_READ_DATA == 0x222004, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_WRITE_DATA == 0x222008, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_READ_MEMORY == 0x22200C, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_WRITE_MEMORY == 0x222010, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_GET_DEVICE_INFO == 0x222014, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_SET_PARAMETER == 0x222018, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_GET_PARAMETERS == 0x22201C, "I/O-control code");
static_assert(ZtORCADINDEV_IOCTL_ABORT_READ == 0x222020, "I/O-control code");

// Parameter ids of ZtORCADINDEV_PARAMETER.
#define ZtORCADINDEV_PARAM_BLOCKING_READ 0     // value 1: reads wait for data; 0: they return at once
#define ZtORCADINDEV_PARAM_RESERVED 1          // stored in the table; no action, fails
#define ZtORCADINDEV_PARAM_CHANNEL_CONTROL 66  // value 10 starts, 11 stops continuous reading
#define ZtORCADINDEV_CHANNEL_START 10
#define ZtORCADINDEV_CHANNEL_STOP 11

// Most bytes one memory request moves.
#define ZtORCADINDEV_MEMORY_MAX 8

// Memory request, little-endian, 16 bytes. A read fills Data; a write
// supplies it. Only the first Length bytes of Data count.
typedef struct _ZtORCADINDEV_MEMORY_REQUEST {
    USHORT Address;  // In the interface's register space.
    UCHAR Length;    // 0 to 8.
    UCHAR Data[8];
    UCHAR Unused[5];
} ZtORCADINDEV_MEMORY_REQUEST;

// Set-parameter request, 8 bytes.
typedef struct _ZtORCADINDEV_PARAMETER {
    ULONG Id;
    ULONG Value;
} ZtORCADINDEV_PARAMETER;

// Information block, 512 bytes, refreshed by each GET_DEVICE_INFO.
typedef struct _ZtORCADINDEV_DEVICE_INFO {
    UCHAR InfoHead;       // Byte 0 of the interface's information head.
    UCHAR InfoWord[2];    // Bytes 1-2 of the head (u16, little-endian).
    UCHAR InfoId[8];      // The interface's information identifier.
    UCHAR Text[127];      // String descriptor 3 (UTF-16LE, at most 124 bytes) and a 16-bit zero.
    UCHAR Reserved[374];  // Zero.
} ZtORCADINDEV_DEVICE_INFO;

static_assert(sizeof(ZtORCADINDEV_MEMORY_REQUEST) == 16, "memory request layout");
static_assert(offsetof(ZtORCADINDEV_MEMORY_REQUEST, Length) == 2, "memory request layout");
static_assert(offsetof(ZtORCADINDEV_MEMORY_REQUEST, Data) == 3, "memory request layout");
static_assert(sizeof(ZtORCADINDEV_PARAMETER) == 8, "parameter layout");
static_assert(sizeof(ZtORCADINDEV_DEVICE_INFO) == 512, "device information layout");
static_assert(offsetof(ZtORCADINDEV_DEVICE_INFO, Text) == 11, "device information layout");
