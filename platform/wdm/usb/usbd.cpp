// usbd.cpp (host only): the USBD helper routines (usbd.sys): descriptor
// parsing and select-configuration URBs.
#include "../wdm_private.h"

#include <usbdlib.h>

using namespace ztk;

// USBD_ParseDescriptors (usbd)
// See usbdlib.h. Stops at a descriptor whose bLength is 0 or runs past
// totalLength, as a malformed descriptor set must not be walked beyond.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType)
{
    // A null or stray startPosition is not checked against the buffer; only the end bound derived
    // from totalLength limits the walk.
    auto* base = static_cast<UCHAR*>(descriptorBuffer);
    auto* p = static_cast<UCHAR*>(startPosition);
    auto* end = base + totalLength;
    // The two-byte common header must fit before it is read; with totalLength 9 and p at offset 8,
    // 8 + 2 > 9 ends the search with null.
    while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A length below 2 cannot cover the header, and a length of 0 would keep p from ever
        // advancing.
        if (d->bLength < 2 || p + d->bLength > end)
            return nullptr;
        if (d->bDescriptorType == descriptorType)
            return d;
        p += d->bLength;
    }
    return nullptr;
}

// Walks the interface descriptors of one configuration and returns the first one whose five fields
// match, where -1 in any argument matches every value. Returns null when none is found or the set
// is malformed.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol)
{
    if (!configurationDescriptor)
        return nullptr;
    // Starting at the configuration descriptor itself is harmless: its type differs from the
    // interface type, so it is skipped.
    PVOID pos = startPosition ? startPosition : configurationDescriptor;
    for (;;) {
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(USBD_ParseDescriptors(
            configurationDescriptor, configurationDescriptor->wTotalLength, pos, USB_INTERFACE_DESCRIPTOR_TYPE));
        if (!d)
            return nullptr;
        if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
            (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
            (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
            (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
            (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
            return d;
        // Resuming just past the descriptor that failed keeps the next search from returning it
        // again.
        pos = reinterpret_cast<UCHAR*>(d) + d->bLength;
    }
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                            UCHAR interfaceNumber, UCHAR alternateSetting)
{
    // The UCHAR arguments widen to 0..255 and so never equal -1: interface number and alternate
    // setting must always match, while class, subclass and protocol are left open.
    return USBD_ParseConfigurationDescriptorEx(configurationDescriptor, configurationDescriptor, interfaceNumber,
                                               alternateSetting, -1, -1, -1);
}

// USBD_CreateConfigurationRequestEx (usbd)
// See usbdlib.h. Each interface record gets one pipe record per endpoint
// of its descriptor, with MaximumTransferSize preset to the default.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList)
{
    ULONG interfaces = 0, pipes = 0;
    // The list ends at the first entry whose InterfaceDescriptor is null; with no entries, null is
    // returned.
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        ++interfaces;
        pipes += e->InterfaceDescriptor->bNumEndpoints;
    }
    if (interfaces == 0)
        return nullptr;
    // The URB struct already embeds one interface record, which is taken out so that each
    // interface adds its own size, endpoints included.
    size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e)
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
    // Raising the size to a full URB keeps every member of the union inside the allocation.
    if (size < sizeof(URB))
        size = sizeof(URB);
    // Non-paged and zeroed, so the pipe fields not set below start at zero.
    auto* urb = static_cast<PURB>(PoolAllocate(false, size, 0x55534244 /* 'USBD' */, true));
    if (!urb)
        return nullptr;
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        const UCHAR n = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(n));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = n;
        for (UCHAR i = 0; i < n; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // The caller's entry points into the URB, where the select-configuration request writes
        // the pipe results, and is valid only while the URB lives.
        e->Interface = info;
        // Records vary with their endpoint count, so each one begins where the previous one's
        // Length ends.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
    }
    (void)pipes;
    return urb;
}
