// ztksasio.h: ZtKSASIO, the transport of the ASIO settings of the maker's
// kernel-streaming audio driver (user mode, both builds). It finds the
// driver's filter by name as ZtKSDrvIO does (ZtKSFilterIO; a single name
// keeps at most 511 characters) and sends each request as a property
// request of KSPROPSETID_ZtASIO:
//   request: property set (16), id (4), flags 1 (4), then the id's
//            parameters (u32 values), 24, 32, 40, 48 or 88 bytes in all;
//   reply:   292 bytes, cleared before the request; answers are u32 words
//            (word n at offset 4n) and texts from offset 36.
// An answer is taken only from the bytes the driver returned: a reply too
// short for the words or the text a request takes fails the request, and a
// text ends at the returned count when the driver did not end it.
//
// Threads: any thread. Every request builds its request and reply on the
// stack and opens a handle of its own; the look-up is ZtKSFilterIO's, safe
// beside requests.
#ifndef ZTKSASIO_H
#define ZTKSASIO_H

#include <cstdint>

#include "ztksfilterio.h"

enum : uint32_t {
    kZtASIOReplySize = 292,
    kZtASIOHeadSize = 24,
    kZtASIOTextAt = 36,                                             // Texts in the reply.
    kZtASIOTextRoom = 256,                                          // Bytes of reply from kZtASIOTextAt.
    kZtASIOSetTextLimit = 63,                                       // Characters request 17 carries.
    kZtASIOSettingSlots = 33,                                       // Indices request 14 takes.
    kZtASIOAddressWord = 9,                                         // First buffer address in a buffer-creation reply.
    kZtASIOMaxBuffers = kZtASIOReplySize / 4 - kZtASIOAddressWord,  // 64 addresses fit the reply.
};

// The buffer-creation record of CreateBuffers (the caller's words 0 to 12).
struct ZtASIOBufferRecord {
    uint32_t* addresses;  // Word 0: count entries, the buffers' addresses (out).
    uint32_t answer[3];   // Words 1-3 (out): reply words 2 to 4.
    uint32_t count;       // Word 4 (in): buffers to create.
    uint32_t word5;       // Words 5, 7 and 11 (in): sent with the request.
    uint32_t word6;       // Not used.
    uint32_t word7;
    uint32_t bufferWords;  // Word 8 (out): reply word 0.
    uint32_t divisor;      // Word 9 (out): reply word 1.
    uint32_t quotient;     // Word 10 (out): word 8 / word 9.
    uint32_t word11;
    uint32_t status;  // Word 12 (out): kZtASIOBuffersCreated or a failure below.
};

enum : uint32_t {
    kZtASIOBuffersCreated = 0x3F4847A0,
    // -997: not sent (count above 64), the request failed, or the reply
    // is not 292 bytes or its sizes cannot be used.
    kZtASIOBuffersNotAnswered = 0xFFFFFC1B,
    kZtASIOBufferMissing = 0xFFFFFC1E,  // -994: a buffer address of 0.
};

class ZtKSASIO : public ZtKSFilterIO {
public:
    ZtKSASIO();
    // Copies the name (at most 511 characters) and looks the device up.
    explicit ZtKSASIO(const char* name);

    // Ids 1, 6, 7, 15 and 16: no parameters, nothing taken.
    bool Send(uint32_t id);
    // Ids 2, 11, 19 and 21, and 8 and 9, which refuse 0: one value.
    bool SendValue(uint32_t id, uint32_t value);
    // Ids 4 (3 words), 5 (2), 12 (2: sample rate, word size) and 20 (3:
    // the current buffer record): words 0 to count - 1 of the answer;
    // count above the id's words is refused.
    bool GetWords(uint32_t id, uint32_t* words, uint32_t count);
    // Id 3: word 0; succeeds only when the driver's word 1 is 0.
    bool GetStatusWord(uint32_t* value);
    // Id 10: word 0, and length bytes of the reply's text (at most 256).
    bool GetWordAndData(uint32_t* word, uint8_t* data, uint32_t length);
    // Id 14: mode, index (below 33, else refused) and value; with mode 0
    // *value := word 0 of the answer.
    bool AccessSetting(uint32_t mode, uint32_t index, uint32_t* value);
    // Id 17: the text, at most 63 characters and its terminating zero.
    bool SetText(const char* text);
    // Id 18: the driver's text into buffer (size bytes, at least 1): at
    // most size - 1 characters and a terminating zero.
    bool GetText(char* buffer, uint32_t size);

    // Id 0 with the record's words 11, 4, 5 and 7 (48 bytes); a count above
    // the 64 addresses a reply holds is refused without a request. The
    // reply must be 292 bytes, its divisor (word 1) must not be 0 and twice
    // its word 0 must fit 32 bits: otherwise the status is -997 and nothing
    // is written. Each
    // buffer's (word 0 x 2) bytes are cleared and its address stored.
    bool CreateBuffers(ZtASIOBufferRecord* record);
    // Id 0 with record[5] (32 bytes); needs 292 bytes and non-zero words 0,
    // 9 and 10; then record[0..4] := word 9 + 4, word 10 + 4, word 0,
    // word 9, word 10.
    bool GetBufferAddresses(uint32_t record[6]);

private:
    // Sends id with paramCount values (or text, at most 63 characters and
    // its zero) in a request of requestSize bytes; the reply
    // (kZtASIOReplySize) is cleared first. *returned: the bytes the driver
    // answered.
    bool Request(uint32_t id, const uint32_t* params, uint32_t paramCount, uint32_t requestSize, uint8_t* reply,
                 uint32_t* returned, const char* text = nullptr);
    // As Request with the answer needing at least need bytes.
    bool Answered(uint32_t id, const uint32_t* params, uint32_t paramCount, uint32_t requestSize, uint8_t* reply,
                  uint32_t need);
};

#endif  // ZTKSASIO_H
