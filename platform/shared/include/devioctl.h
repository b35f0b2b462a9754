// devioctl.h (host only): device types, transfer methods and CTL_CODE,
// shared by user mode (through winioctl.h) and kernel mode (through wdm.h)
// as on Windows, so a driver's public header gives both sides one code.
#pragma once

#ifndef CTL_CODE
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))
#endif
#define DEVICE_TYPE_FROM_CTL_CODE(code) (((uint32_t)(code)&0xffff0000) >> 16)
#define METHOD_FROM_CTL_CODE(code) ((uint32_t)((code)&3))

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3

#define FILE_ANY_ACCESS 0
#define FILE_SPECIAL_ACCESS FILE_ANY_ACCESS
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002

#define FILE_DEVICE_CONTROLLER 0x00000004
#define FILE_DEVICE_DISK 0x00000007
#define FILE_DEVICE_KS 0x0000002f
#define FILE_DEVICE_NULL 0x00000015
#define FILE_DEVICE_SOUND 0x0000001d
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
