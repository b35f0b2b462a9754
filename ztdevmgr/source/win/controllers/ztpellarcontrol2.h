// ztpellarcontrol2.h: ZtPellarControl2, the controller of the guitar-
// interface family on the maker's kernel-streaming audio driver, and of
// every product no other controller claims (user mode, both builds). Its
// own services go through the command layer ZtKSDeviceCommands to the
// device found by its link name; direct MIDI (1), meters (5), the
// signal-processing factory (7), ASIO (8), debug (9) and driver messages
// (11) are kernel-streaming services on the same name. Direct MIDI sends
// its output as driver messages through service 11.
//
// Threads: as ZtPellarControlBase; the kernel-event operations run without
// the link lock.
#ifndef ZTPELLARCONTROL2_H
#define ZTPELLARCONTROL2_H

#include <guiddef.h>

#include <cstdint>

#include "ztksdevicecommands.h"
#include "ztpellarcontrolbase.h"

class ZtPellarControl2 : public ZtPellarControlBase {
public:
    // Builds the link name, then services 11, 9, 1, 5, 8 and 7 for it, in
    // this order (a failed allocation leaves the entry empty); direct MIDI
    // (but the guitar's) sends through the driver message service.
    ZtPellarControl2(uint16_t productId, uint32_t appId);
    // Closes the command layer, then deletes the kernel-streaming services
    // (the driver message service closed first).
    ~ZtPellarControl2() override;

    // Products 0x4750, 0x4144, 0x4145, 0x4147 and 0x4153: 0, 1, 2, 3, 5, 7,
    // 8, 9 and 11. Others: 0 to 9 and 11, without 1 for 0x414A-0x414D,
    // 0x4156 and 0x4157 and without 6 for 0x4141 and 0x4150.
    bool IsServiceSupported(uint32_t serviceId) override;
    // The link name for a product id (kNameSize bytes at name): "Zantro "
    // and the model name, the model name alone for 0x4750.
    static void BuildLinkName(uint16_t productId, char* name);
    // Direct MIDI's property set for an application id.
    static const GUID& DirectMidiSet(uint32_t appId);
    // Products whose service 1 talks to a guitar behind a modeller.
    static bool UsesHarlixMidi(uint16_t productId);

    // --- ZtSelvoService -------------------------------------------------------
    // A failed request (a null output included): kZtDMErrOperationFailed.
    uint32_t GetInfoWord24(uint16_t* value) override;
    uint32_t GetInfoWord25(uint16_t* value) override;

    // --- ZtStudioVelkConfigService ---------------------------------------------
    uint32_t GetConfigC3(uint8_t* value) override;
    uint32_t SetConfig3F(uint8_t value) override;
    // record: 2 bytes.
    uint32_t GetConfigC4(uint8_t* record) override;

    // --- ZtKEvService -----------------------------------------------------------
    // block: kZtCmdEventBlockSize bytes. Without the link lock; a failing
    // request (a null block included): kZtDMErrOperationFailed.
    uint32_t SetEventBlock22(uint32_t a, uint32_t* block) override;
    uint32_t GetEventBlock20(uint32_t a, uint32_t* block) override;
    uint32_t SetEventBlock23(uint32_t a, uint32_t* block) override;
    uint32_t GetEventBlock21(uint32_t a, uint32_t* block) override;

protected:
    ZtDeviceCommandSet& Link() override { return fLink; }
    ZtKSDeviceCommands* KsLink() override { return &fLink; }
    uint32_t OpenLink() override;
    void CloseLink() override;

private:
    ZtKSDeviceCommands fLink;
};

#endif  // ZTPELLARCONTROL2_H
