// ztdevicecapabilities.h: ZtDeviceCapabilities, the capability record of a
// product (user mode, both builds). The device manager builds one while it
// describes a device; only the known-device flag decides anything: a
// product whose record clears it gets no description.
//
// Threads: a plain value.
#ifndef ZTDEVICECAPABILITIES_H
#define ZTDEVICECAPABILITIES_H

#include <cstdint>

class ZtDeviceCapabilities {
public:
    // Defaults: product 0, known, 48000 Hz, no model.
    ZtDeviceCapabilities();

    // Fills the record for a USB product id: the known-device flag stays
    // set only for the products the manager describes.
    void FillForProduct(uint16_t productId);

    bool IsKnownDevice() const { return fKnownDevice != 0; }

    uint16_t fProductId;
    uint8_t fKnownDevice;         // 1: a device the manager describes.
    uint32_t fDefaultSampleRate;  // Hz.
    // The product's model id with its halves swapped: member in the upper
    // 16 bits, family in the lower.
    uint32_t fProductCode;
};

#endif  // ZTDEVICECAPABILITIES_H
