// usbdlib.h (host only): the USBD helper routines and URB-building macros
// a function driver uses; the routines are platform_wdm's stand-in for
// usbd.sys. Plain C, so a driver may include it inside extern "C" { }.
#pragma once

#include "wdm.h"
#include "usb.h"

// The declarations and macros up to ZTK_EXTERN_C_END get C linkage under C++ and plain
// declarations under C.
ZTK_EXTERN_C_BEGIN

typedef struct _USBD_INTERFACE_LIST_ENTRY {
    // The caller fills this from the configuration descriptor, for example with
    // USBD_ParseConfigurationDescriptorEx, and the list's last entry has it NULL.
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;  // Set by USBD_CreateConfigurationRequestEx.
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// The select-configuration URB already holds one interface record, and each interface record holds
// one pipe record, so only the extra interfaces and the pipes beyond one per interface are added:
// 2 interfaces with 5 pipes give the URB plus 1 interface record plus 3 pipe records.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                                   \
    (sizeof(struct _URB_SELECT_CONFIGURATION) + ((totalInterfaces)-1) * sizeof(USBD_INTERFACE_INFORMATION) + \
     ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))
// The select-interface URB already holds one pipe record, so 3 pipes add 2 pipe records to its
// size.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes) \
    (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes)-1) * sizeof(USBD_PIPE_INFORMATION))
// An interface record already holds one pipe record, so 4 endpoints give the record plus 3 more
// pipe records.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                              \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - \
     sizeof(USBD_PIPE_INFORMATION))

// Builds a select-configuration URB for the listed interfaces (list ends
// with a NULL InterfaceDescriptor) from pool tagged 'USBD' (free with
// ExFreePool); each entry's Interface points into the URB. NULL on
// allocation failure.
NTKERNELAPI PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                   PUSBD_INTERFACE_LIST_ENTRY interfaceList);
// Finds an interface descriptor in a configuration descriptor at or after
// startPosition; -1 in a criterion matches anything. NULL when none.
NTKERNELAPI PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol);
// The interface number and alternate setting are UCHAR here, so the -1 that matches anything in
// the Ex form cannot be passed for them.
NTKERNELAPI PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, UCHAR interfaceNumber, UCHAR alternateSetting);
// The next descriptor of descriptorType at or after startPosition within
// totalLength bytes of descriptorBuffer, or NULL.
NTKERNELAPI PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                                         LONG descriptorType);

// Each builder sets only the fields it names and leaves the rest of the URB as it was, so an
// uninitialised URB keeps stray values elsewhere. urb is expanded on every line and so is
// evaluated many times; pass an expression without side effects. length is the URB's own size,
// cast to USHORT.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer, transferBufferMDL, \
                                               transferBufferLength, transferFlags, link)                  \
    do {                                                                                                   \
        (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                               \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                        \
        (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                                       \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);                   \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                         \
        (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                               \
        (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                                 \
        (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                                \
    } while (0)

// The function code is fixed to a device request, so descriptorType, descriptorIndex and
// languageId go to the device itself; the data lands in transferBuffer or the MDL,
// transferBufferLength bytes at most.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                            \
    do {                                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                                   \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                            \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                      \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                            \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                  \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                  \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                          \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                          \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                   \
    } while (0)

// op picks the function code, so one macro serves every status target; the URB length is fixed and
// the transfer length is set to sizeof(USHORT), so the buffer must hold at least two bytes.
#define UsbBuildGetStatusRequest(urb, op, index, transferBuffer, transferBufferMDL, link) \
    do {                                                                                  \
        (urb)->UrbHeader.Function = (op);                                                 \
        (urb)->UrbHeader.Length = sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST);         \
        (urb)->UrbControlGetStatusRequest.TransferBufferLength = sizeof(USHORT);          \
        (urb)->UrbControlGetStatusRequest.TransferBufferMDL = (transferBufferMDL);        \
        (urb)->UrbControlGetStatusRequest.TransferBuffer = (transferBuffer);              \
        (urb)->UrbControlGetStatusRequest.Index = (index);                                \
        (urb)->UrbControlGetStatusRequest.UrbLink = (link);                               \
    } while (0)

// A feature request moves no data, so the macro takes no buffer or length and fills only the
// selector, index and link.
#define UsbBuildFeatureRequest(urb, op, featureSelector, index, link)          \
    do {                                                                       \
        (urb)->UrbHeader.Function = (op);                                      \
        (urb)->UrbHeader.Length = sizeof(struct _URB_CONTROL_FEATURE_REQUEST); \
        (urb)->UrbControlFeatureRequest.FeatureSelector = (featureSelector);   \
        (urb)->UrbControlFeatureRequest.Index = (index);                       \
        (urb)->UrbControlFeatureRequest.UrbLink = (link);                      \
    } while (0)

// Only the header and configuration descriptor are set; the interface records after them must
// already be filled in, as USBD_CreateConfigurationRequestEx does.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor)           \
    do {                                                                                   \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;                     \
        (urb)->UrbHeader.Length = (USHORT)(length);                                        \
        (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
    } while (0)

// Interface.Length is length less the URB header and one pointer-sized configuration handle, so
// length must be the whole URB's size, for example from GET_SELECT_INTERFACE_REQUEST_SIZE.
#define UsbBuildSelectInterfaceRequest(urb, length, configurationHandle, interfaceNumber, alternateSetting)           \
    do {                                                                                                              \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;                                                    \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                                   \
        (urb)->UrbSelectInterface.Interface.AlternateSetting = (alternateSetting);                                    \
        (urb)->UrbSelectInterface.Interface.InterfaceNumber = (interfaceNumber);                                      \
        (urb)->UrbSelectInterface.Interface.Length = (USHORT)((length) - sizeof(struct _URB_HEADER) - sizeof(PVOID)); \
        (urb)->UrbSelectInterface.ConfigurationHandle = (configurationHandle);                                        \
    } while (0)

// cmd supplies the function code, so the same macro builds vendor and class requests;
// transferFlags is the fourth argument but is stored last, and since the arguments are all
// integers, swapping two of them still compiles.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value, index, transferBuffer, \
                              transferBufferMDL, transferBufferLength, link)                                        \
    do {                                                                                                            \
        (urb)->UrbHeader.Function = (cmd);                                                                          \
        (urb)->UrbHeader.Length = (USHORT)(length);                                                                 \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                          \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                                \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                      \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);                               \
        (urb)->UrbControlVendorClassRequest.Request = (request);                                                    \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                                        \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                                        \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                        \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                       \
    } while (0)

// Closes the block opened by ZTK_EXTERN_C_BEGIN above.
ZTK_EXTERN_C_END
