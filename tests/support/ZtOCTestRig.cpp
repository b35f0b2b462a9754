// ZtOCTestRig.cpp (host only, tests): the rig for the ztoc tests.
#include "ZtOCTestRig.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "ZtOCDriver.h"

namespace ztoctest {

uint32_t Win32Error(NTSTATUS status)
{
    // Success maps straight to 0; every other status goes through the system's NT-status-to-Win32
    // table.
    return status == STATUS_SUCCESS ? 0u : uint32_t(RtlNtStatusToDosError(status));
}

uint32_t DriverPoolTag()
{
    // Packs the four characters with the first in the top byte, so in a little-endian dword the
    // space comes first in memory and 'W' last.
    return (uint32_t('W') << 24) | (uint32_t('d') << 16) | (uint32_t('m') << 8) | uint32_t(' ');
}

std::vector<ztm::UsbWireEntry> VendorTraffic(const std::vector<ztm::UsbWireEntry>& wire)
{
    std::vector<ztm::UsbWireEntry> out;
    for (const auto& e : wire)
        if (e.kind == ztm::UsbWireEntry::Kind::Control && e.setup.bRequest == 0x67 &&
            (e.setup.bmRequestType & 0x60) == 0x40)
            out.push_back(e);
    return out;
}

std::vector<ztm::UsbWireEntry> Entries(const std::vector<ztm::UsbWireEntry>& wire, ztm::UsbWireEntry::Kind kind,
                                       uint8_t endpoint)
{
    std::vector<ztm::UsbWireEntry> out;
    for (const auto& e : wire)
        if (e.kind == kind && e.endpoint == endpoint)
            out.push_back(e);
    return out;
}

bool WaitUntil(const std::function<bool()>& pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The predicate is checked before the deadline, so a condition that already holds returns true
    // at once; otherwise it polls every millisecond for up to 10 s.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitForBlockedReader(Rig& rig)
{
    // Counts any thread waiting in the simulated kernel, not only the reader the caller started.
    return WaitUntil([&] { return rig.Kernel().ThreadsWaiting() > 0; });
}

std::shared_ptr<ztm::GuitarUsbInterface> PlugForUserMode(const std::function<void()>& beforePlug)
{
    ztm::Kernel& kernel = ztm::Kernel::Get();
    // Resetting first drops devices and drivers left by earlier tests, so the new interface is the
    // only one.
    kernel.Reset();
    kernel.RegisterUsbDriver(0x0E41, 0x534D, &DriverEntry, "ztoc");
    if (beforePlug)
        beforePlug();
    auto guitar = std::make_shared<ztm::GuitarUsbInterface>();
    // Any state other than Started gives null and drops the new interface.
    return kernel.Plug(guitar) == ztm::PnpState::Started ? guitar : nullptr;
}

uint32_t DriverParameter()
{
    ULONG value = 0;
    // 0xFFFFFFFF doubles as "no driver", so a real parameter of that value cannot be told apart.
    return ZtOCDriver::LoadedParameter(&value) ? uint32_t(value) : 0xFFFFFFFFu;
}

Rig::Rig() : fKernel(&ztm::Kernel::Get())
{
    fKernel->Reset();
    fKernel->RegisterUsbDriver(0x0E41, 0x534D, &DriverEntry, "ztoc");
}

Rig::~Rig()
{
    fKernel->Reset();
}

std::shared_ptr<ztm::GuitarUsbInterface> Rig::NewGuitar()
{
    return std::make_shared<ztm::GuitarUsbInterface>();
}

ztm::PnpState Rig::PlugGuitar()
{
    fGuitar = NewGuitar();
    return fKernel->Plug(fGuitar);
}

ztm::PnpState Rig::Plug(const std::shared_ptr<ztm::GuitarUsbInterface>& device)
{
    // Only the first device plugged into the rig becomes Guitar(); later plugs leave it unchanged.
    if (!fGuitar)
        fGuitar = device;
    return fKernel->Plug(device);
}

std::string Rig::InterfacePath(const std::shared_ptr<ztm::UsbDevice>& device) const
{
    for (const auto& info : fKernel->DeviceInterfaces()) {
        // Compares the 16-byte class GUID so that interfaces of other classes are skipped.
        if (std::memcmp(info.classGuid, &GUID_DEVINTERFACE_ZTOC, 16) != 0)
            continue;
        // A substring match of the device's instance id within the interface's instance id.
        if (device && info.deviceInstanceId.find(device->InstanceId()) == std::string::npos)
            continue;
        return info.devicePath;
    }
    return std::string();
}

std::shared_ptr<ztm::DeviceFile> Rig::Open(uint32_t* error)
{
    uint32_t err = 0;
    const std::string path = InterfacePath();
    // GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE.
    auto file = path.empty() ? nullptr : fKernel->OpenDevice(path, 0xC0000000u, 3u, &err);
    if (path.empty())
        err = 2;  // ERROR_FILE_NOT_FOUND
    if (error)
        *error = err;
    return file;
}

IoResult Rig::Ioctl(ztm::DeviceFile& file, uint32_t code, const void* in, uint32_t inLength, void* out,
                    uint32_t outLength)
{
    IoResult r;
    r.error = file.DeviceIoControl(code, in, inLength, out, outLength, &r.returned);
    return r;
}

IoResult Rig::SetParameter(ztm::DeviceFile& file, uint32_t id, uint32_t value)
{
    const uint32_t request[2] = {id, value};
    return Ioctl(file, ZtORCADINDEV_IOCTL_SET_PARAMETER, request, sizeof(request), nullptr, 0);
}

IoResult Rig::Memory(ztm::DeviceFile& file, bool write, uint16_t address, uint8_t length,
                     ZtORCADINDEV_MEMORY_REQUEST* reply, const uint8_t* data)
{
    ZtORCADINDEV_MEMORY_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.Address = address;
    request.Length = length;
    // At most 8 data bytes are copied, but Length keeps its full value: a length of 12 copies 8
    // bytes and sends 12.
    if (data)
        std::memcpy(request.Data, data, length < 8 ? length : 8);
    ZtORCADINDEV_MEMORY_REQUEST local;
    // A local record stands in when reply is null, so the driver always gets a full-size output
    // buffer.
    ZtORCADINDEV_MEMORY_REQUEST* out = reply ? reply : &local;
    std::memset(out, 0, sizeof(*out));
    return Ioctl(file, write ? ZtORCADINDEV_IOCTL_WRITE_MEMORY : ZtORCADINDEV_IOCTL_READ_MEMORY, &request,
                 sizeof(request), out, sizeof(*out));
}

std::string UsbDevicePath(const std::shared_ptr<ztm::UsbDevice>& device)
{
    for (const auto& info : ztm::Kernel::Get().DeviceInterfaces()) {
        // Takes the first interface of the device whatever its class; device must not be null.
        if (info.deviceInstanceId.find(device->InstanceId()) == std::string::npos)
            continue;
        std::string path = "\\\\?\\" + info.deviceInstanceId;
        // Starting at 4 keeps the backslashes of the "\\?\" prefix; for example
        // "USB\VID_0E41&PID_534D\X" becomes "\\?\USB#VID_0E41&PID_534D#X".
        for (size_t i = 4; i < path.size(); ++i)
            if (path[i] == '\\')
                path[i] = '#';
        // The suffix is the USB device interface class GUID.
        return path + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    }
    return std::string();
}

}  // namespace ztoctest
