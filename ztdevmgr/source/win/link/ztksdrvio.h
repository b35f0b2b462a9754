// ztksdrvio.h: ZtKSDrvIO, the kernel-streaming transport of the device
// command set (user mode, both builds). It finds the driver's filter by
// its link name (the device's description) and sends each request as a
// property request of KSPROPSETID_ZtDeviceCommand, whose property id
// stands for the older driver's I/O-control code. It opens the filter for
// every request and closes it afterwards.
//
// Request (544 bytes): property set (16), id (4), flags 1 (4), payload
// (512), reserved (4), payload length 1 to 512 (4, at 540). A large
// request (payload above 512 bytes) is the same head with the payload
// from 544. Reply (524 bytes): payload (512), word A at 512 (sent as 512;
// the driver sets it to the request's payload length when it answered),
// word B at 516 (the answer's length), reserved (4). A large reply (output
// above 512 bytes) carries the answer from 524.
//
// Property ids: 0 commands, exchanges, registers, downloads (0x222010);
// 1 build information (0x222020); 2 / 3 event registration (0x222040 /
// 0x222044); 4 parameter and data requests (0x22200C). Any other code has
// no id: its request fails without being sent.
//
// Threads: any thread. Exchange, ExchangeFixed and ExchangeSeparate build
// their buffers on the stack and open a handle of their own, so they run
// concurrently; ExchangeLarge uses the object's heap buffers and holds
// fLargeLock for the whole exchange (a second large exchange waits for
// it). The look-up is ZtKSFilterIO's, safe beside requests.
#ifndef ZTKSDRVIO_H
#define ZTKSDRVIO_H

#include <cstdint>

#include "ztdmcriticalsection.h"
#include "ztksfilterio.h"

enum : uint32_t {
    kZtKSCmdRequestSize = 544,
    kZtKSCmdReplySize = 524,
    kZtKSCmdPayloadLimit = 512,
    kZtKSCmdPayload = 24,          // Request payload offset.
    kZtKSCmdLengthWord = 540,      // Request payload length.
    kZtKSCmdWordA = 512,           // Reply: the driver's echo of the payload length.
    kZtKSCmdWordB = 516,           // Reply: the answer's length.
    kZtKSCmdRequestSpare = 10240,  // Room a grown large buffer keeps.
};

// The look-up (SetLinkName with at most 255 characters, SetLinkNames,
// Reinit, ClearFound) is ZtKSFilterIO's.
class ZtKSDrvIO : public ZtKSFilterIO {
public:
    ZtKSDrvIO();
    // Copies the name (at most 255 characters) and looks the device up.
    explicit ZtKSDrvIO(const char* name);
    ~ZtKSDrvIO();

    // Variable-length exchange: *length bytes of buffer (1 to 512) out;
    // *length := the answer's length (word B), that many bytes copied
    // back. False when the answer is longer than the request.
    bool Exchange(uint32_t code, uint8_t* buffer, uint32_t* length);
    // Fixed-length exchange of length bytes (1 to 512): the answer is
    // copied back when the driver answered (word A is the payload length);
    // otherwise the buffer keeps the request. True in both cases.
    bool ExchangeFixed(uint32_t code, uint8_t* buffer, uint32_t length);
    // As ExchangeFixed with the answer going to out (untouched when the
    // driver did not answer).
    bool ExchangeSeparate(uint32_t code, const uint8_t* in, uint8_t* out, uint32_t length);
    // Any sizes through the object's heap buffers: inLength bytes in (at
    // least 1), outLength bytes of answer copied to out. Lengths whose
    // buffer sizes would not fit 32 bits are refused.
    bool ExchangeLarge(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength);
    // Property id 0 with the 8 bytes; the answer is dropped.
    bool SendRaw8(const uint8_t data[8]);
    // Only the property id; the answer is dropped.
    bool SendCode(uint32_t code);

    // The property id that stands for code; false when there is none.
    static bool PropertyIdOf(uint32_t code, uint32_t* id);

protected:
    // The fixed-length exchange of length bytes from in, the answer to out
    // (which may be in). *answered := length when the driver answered
    // (word A), else 0, out then keeping what it held. False only when
    // refused or when the request failed.
    bool FixedExchange(uint32_t code, const uint8_t* in, uint8_t* out, uint32_t length, uint32_t* answered);

private:
    ZtKSDrvIO(const ZtKSDrvIO&) = delete;
    ZtKSDrvIO& operator=(const ZtKSDrvIO&) = delete;

    void Construct(const char* name);
    // SendProperty on the device-command set.
    bool Send(uint8_t* request, uint32_t requestSize, uint8_t* reply, uint32_t replySize, uint32_t* returned);
    // reply: kZtKSCmdReplySize bytes.
    bool SendSmall(uint32_t id, const uint8_t* payload, uint32_t length, uint8_t* reply);

    ZtDMCriticalSection fLargeLock;
    // Guarded by fLargeLock:
    uint8_t* fpRequest;  // Owned; null after a failed allocation.
    uint8_t* fpReply;    // Owned; null after a failed allocation.
    uint32_t fRequestCapacity;
    uint32_t fRequestSize;
    uint32_t fReplyCapacity;
    uint32_t fReplySize;
};

#endif  // ZTKSDRVIO_H
