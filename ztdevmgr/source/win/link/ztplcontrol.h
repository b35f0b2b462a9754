// ztplcontrol.h: ZtPLControl, the command layer of the maker's older audio
// driver, reached through the device "\\.\PCI860" (user mode, both
// builds). It sends the device command set (ztdevicecommandset.h) as
// synchronous I/O controls, each request in a buffer that also takes the
// answer, and owns a message queue whose worker runs the driver event
// notifier (ztpleventnotifier.h).
//
// I/O controls: 0x222010 commands, exchanges and register requests (input
// and output the same buffer; a separate output for DownloadData);
// 0x22200C parameter and data requests (4-byte status out); 0x222020
// build information (68 bytes out); 0x222040 / 0x222044 event
// registration; 0x22204C proxy device.
//
// Threads: no lock of its own; the controllers hold their link lock around
// every call. The notifier's loop, and the callback, run on the queue's
// worker; StopEventNotification may come from any thread.
#ifndef ZTPLCONTROL_H
#define ZTPLCONTROL_H

#include <cstdint>

#include "ztdevicecommandset.h"
#include "ztdevicecontrol.h"
#include "ztdmthreadmsgqueue.h"
#include "ztpleventnotifier.h"

// The message that runs the notifier's loop on the queue's worker.
enum : uint32_t {
    kZtPLMsgEventLoop = 1125,
    kZtPLMsgEventLoopKey = 0x2345,
};

class ZtPLControl : public ZtDeviceControl, public ZtDeviceCommandSet {
public:
    // Not opened yet; the queue's worker is started and the notifier made.
    ZtPLControl();
    // Stops the notifier's loop, then the queue's worker (waiting until it
    // has ended, so no callback outlives the notifier), deletes the
    // notifier and closes the device.
    ~ZtPLControl() override;

    // Opens the device when not open (1 when it cannot be), then sends the
    // proxy code for productId, whose result is ignored; 0.
    uint32_t OpenForProduct(uint16_t productId);
    // 0 when a handle was open, 1 when none was.
    uint32_t Close();

    // The five event handles, in that order, with 0x222040; 0/1.
    uint32_t RegisterEvents(void* stop, void* event1, void* event2, void* event3, void* event4);
    uint32_t UnregisterEvents();
    // Null callback -> 4; no notifier -> 1; else stores the callback and
    // posts the loop to the queue; 0.
    uint32_t StartEventNotification(ZtPLEventCallback callback, void* context);
    void StopEventNotification();

protected:
    bool SendFixed(uint32_t code, uint8_t* buffer, uint32_t length, uint32_t* answered) override;
    bool SendVariable(uint32_t code, uint8_t* buffer, uint32_t* length) override;
    bool SendSeparate(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength) override;

private:
    static void QueueHandler(void* context, uint32_t message, uint32_t param1, uint32_t param2);

    ZtDMThreadMsgQueue fQueue;
    ZtPLEventNotifier* fpNotifier;  // Owned; null when its allocation failed.
};

#endif  // ZTPLCONTROL_H
