// ztdevicecontrol.h: ZtDeviceControl, the owner of one Win32 device handle
// with wrappers for synchronous I/O-control requests (user mode, both
// builds). The USB interface's services open the ztoc driver through it;
// the older audio driver's command layer derives from it.
//
// It opens its device one of three ways:
//  - by device-interface class: the first present interface of the class;
//  - by device-interface class on one device: the interface of the class
//    that belongs to the device named by a path (a device-interface path of
//    any class on that device, such as the path a device description
//    holds), so that two devices of one kind never share a handle by
//    accident; no match means no open, never "the first one present";
//  - by a fixed path ("\\.\PCI860"), opened as it is.
//
// Threads: no lock. Open and Close belong to one thread at a time; the
// wrappers may be called from several threads on an open handle. The
// handle is not overlapped, so a request blocks its thread until the
// driver completes it: to interrupt one, open a second ZtDeviceControl on
// the same device and send the interrupting request there. Close must not
// race a request in flight on the same object.
#ifndef ZTDEVICECONTROL_H
#define ZTDEVICECONTROL_H

#include <windows.h>
#include <guiddef.h>

#include <cstdint>

class ZtDeviceControl {
public:
    // Opens the first present interface of the class.
    explicit ZtDeviceControl(const GUID& interfaceClass);
    // Opens the interface of the class on the device that devicePath names
    // (the text is copied). A null or empty path behaves as the constructor
    // above.
    ZtDeviceControl(const GUID& interfaceClass, const char* devicePath);
    // Opens path itself (the text is copied); a null path never opens.
    explicit ZtDeviceControl(const char* path);
    // Closes the handle when it is open.
    virtual ~ZtDeviceControl();

    // true at once when already open; else opens (re-running the interface
    // enumeration) and returns whether the handle is now valid. Every cause
    // of failure (no such device, access refused, out of memory) gives
    // false; the Win32 error is not reported.
    bool Open();
    // false when not open; else CloseHandle and true.
    bool Close();
    bool IsOpen() const { return fHandle != INVALID_HANDLE_VALUE; }
    // Whether the interface this object opens is present now (SetupAPI
    // lists only enabled interfaces: an unplugged device's is gone). True
    // for an object opened by a fixed path, which has nothing to list.
    // Safe while another thread has a request in flight.
    bool IsInterfacePresent() const;

    // One synchronous DeviceIoControl each; false when it fails (on a
    // closed handle it does). Buffers are the caller's; none is kept.
    //
    // No input; *outLength bytes of output; *outLength := bytes returned.
    // A null outLength gives false without a request.
    bool IoctlRead(uint32_t code, void* out, uint32_t* outLength);
    // inLength bytes of input, no output.
    bool IoctlWrite(uint32_t code, const void* in, uint32_t inLength);
    // buffer as input and output, length bytes each; also false when the
    // driver reports more than length bytes.
    bool IoctlInPlace(uint32_t code, void* buffer, uint32_t length);
    // buffer as input and output, *length bytes each; on success
    // *length := bytes returned. False, *length unchanged, when the call
    // fails or the driver reports more than *length bytes; false without a
    // request for a null length.
    bool IoctlInPlaceLen(uint32_t code, void* buffer, uint32_t* length);
    // length bytes in from in, length bytes out to out.
    bool IoctlTransfer(uint32_t code, const void* in, void* out, uint32_t length);
    bool IoctlInOut(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength);
    // No buffers.
    bool IoctlCommand(uint32_t code);

protected:
    HANDLE fHandle;  // Owned; INVALID_HANDLE_VALUE while closed.

private:
    ZtDeviceControl(const ZtDeviceControl&) = delete;
    ZtDeviceControl& operator=(const ZtDeviceControl&) = delete;

    enum OpenMode { kByClass, kByClassOnDevice, kByPath };

    // One DeviceIoControl; *returned := bytes returned.
    bool Call(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength, uint32_t* returned);

    OpenMode fMode;
    GUID fInterfaceClass;  // Used unless fMode is kByPath.
    char* fPath;           // Owned copy; the device (kByClassOnDevice) or file (kByPath) path, else null.
};

#endif  // ZTDEVICECONTROL_H
