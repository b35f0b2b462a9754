// ztpellarcontrol.h: ZtPellarControl, the controller of the guitar-interface
// family on the maker's older audio driver (user mode, both builds): its own
// services go to the driver "\\.\PCI860" through the command layer
// ZtPLControl; direct MIDI (1) and the meters (5) talk to the device's
// kernel-streaming driver by its link name. It has no driver message
// service, so its direct MIDI sends nothing (kZtDMErrLinkNotFound) and
// receives nothing.
//
// Threads: as ZtPellarControlBase.
#ifndef ZTPELLARCONTROL_H
#define ZTPELLARCONTROL_H

#include <cstdint>

#include "ztpellarcontrolbase.h"
#include "ztplcontrol.h"

class ZtPellarControl : public ZtPellarControlBase {
public:
    // Builds the link name from the product id ("Pellarin" for 0x4750,
    // "Zantro " and the model name for 0x4141, 0x4142, 0x4150 and 0x4151,
    // else empty), then services 1 and 5 for it (a failed allocation leaves
    // the entry empty).
    explicit ZtPellarControl(uint16_t productId);
    // Closes the command layer, then deletes services 1 and 5.
    ~ZtPellarControl() override;

    // Product 0x4750: 0, 1, 2, 3 and 5; every other product: 0 to 6.
    bool IsServiceSupported(uint32_t serviceId) override;

    // Operations nothing in the system calls: kZtDMErrNotImplemented, and
    // a command-layer step that does nothing and fails
    // (kZtDMErrOperationFailed).
    virtual uint32_t ReservedTriple1(uint32_t a, uint32_t b, uint32_t c);
    virtual uint32_t IgnoredPair1(uint32_t a, uint32_t b);
    virtual uint32_t ReservedTriple2(uint32_t a, uint32_t b, uint32_t c);
    virtual uint32_t IgnoredPair2(uint32_t a, uint32_t b);

    // The link name for a product id (kNameSize bytes at name).
    static void BuildLinkName(uint16_t productId, char* name);

protected:
    ZtDeviceCommandSet& Link() override { return fLink; }
    uint32_t OpenLink() override;
    void CloseLink() override;

private:
    ZtPLControl fLink;
};

#endif  // ZTPELLARCONTROL_H
