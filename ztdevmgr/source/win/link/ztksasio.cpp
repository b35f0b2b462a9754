// ZtKSASIO (Win32 caller; user mode, both builds): the ASIO settings'
// requests as kernel-streaming property requests.

#include "ztksasio.h"

#include <cstring>

#include "ztdmwire.h"
#include "ztkmsgclient.h"

namespace {

using ztdmwire::Get32;
using ztdmwire::Put32;

// Request sizes in bytes. 24 is the header alone and 32 adds one word. 40 carries AccessSetting's
// three words, and its fourth word stays zero. 48 carries CreateBuffers' four words in six. 88 is
// the header plus 64 text bytes: 63 characters and their zero.
enum : uint32_t {
    kRequestNone = 24,
    kRequestValue = 32,
    kRequestSetting = 40,
    kRequestCreate = 48,
    kRequestText = 88,
};

// Word n is read at offset 4n, so word 9 (kZtASIOAddressWord) sits at offset 36, the same place
// the texts start.
uint32_t Word(const uint8_t* reply, uint32_t n)
{
    return Get32(reply + 4 * n);
}

// Words an id answers; 0 for an id GetWords does not serve.
uint32_t WordsOf(uint32_t id)
{
    // The cap on GetWords' count. Because a count of 0 is refused, an id answering 0 here always
    // fails.
    switch (id) {
    case 4:
    case 20:
        return 3;
    case 5:
    case 12:
        return 2;
    default:
        return 0;
    }
}

}  // namespace

// The ASIO requests fail without a trace of their own.
ZtKSASIO::ZtKSASIO() : ZtKSFilterIO(511, nullptr) {}

// A null name leaves the link name unset and does no look-up.
ZtKSASIO::ZtKSASIO(const char* name) : ZtKSFilterIO(511, nullptr)
{
    if (name)
        SetLinkName(name);
}

// Sends id's request through SendProperty on KSPROPSETID_ZtASIO and returns its result, with
// *returned being the bytes the driver answered.
bool ZtKSASIO::Request(uint32_t id, const uint32_t* params, uint32_t paramCount, uint32_t requestSize, uint8_t* reply,
                       uint32_t* returned, const char* text)
{
    // The buffer has the largest form's size and is zeroed, so parameter words not given and the
    // text's tail go out as zero. Only the first requestSize bytes are sent.
    uint8_t request[kRequestText];
    std::memset(request, 0, sizeof(request));
    // The property id goes right after the 16 bytes of the property set.
    Put32(request + 16, id);
    for (uint32_t i = 0; i < paramCount; ++i)
        Put32(request + kZtASIOHeadSize + 4 * i, params[i]);
    // Parameters and text share offset 24; only SetText passes text, and with no parameters.
    // Stopping at 63 characters keeps byte 87 zero, so the sent text always ends.
    for (uint32_t n = 0; text && n < kZtASIOSetTextLimit && text[n]; ++n)
        request[kZtASIOHeadSize + n] = uint8_t(text[n]);
    // Bytes the driver does not write read back as zero.
    std::memset(reply, 0, kZtASIOReplySize);
    *returned = 0;
    return SendProperty(KSPROPSETID_ZtASIO, request, requestSize, reply, kZtASIOReplySize, returned);
}

bool ZtKSASIO::Answered(uint32_t id, const uint32_t* params, uint32_t paramCount, uint32_t requestSize, uint8_t* reply,
                        uint32_t need)
{
    uint32_t returned = 0;
    // need is in bytes: GetWords with count 3 needs returned of at least 12.
    return Request(id, params, paramCount, requestSize, reply, &returned) && returned >= need;
}

// The reply is thrown away and the returned count is not checked, so any successful request
// counts.
bool ZtKSASIO::Send(uint32_t id)
{
    if (id != 1 && id != 6 && id != 7 && id != 15 && id != 16)
        return false;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    return Request(id, nullptr, 0, kRequestNone, reply, &returned);
}

bool ZtKSASIO::SendValue(uint32_t id, uint32_t value)
{
    // Ids 8 and 9 refuse 0 before any request is built.
    const bool nonZero = id == 8 || id == 9;
    if (!nonZero && id != 2 && id != 11 && id != 19 && id != 21)
        return false;
    if (nonZero && value == 0)
        return false;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    return Request(id, &value, 1, kRequestValue, reply, &returned);
}

// For example, id 12 with count 2 needs at least 8 returned bytes and copies words 0 and 1.
bool ZtKSASIO::GetWords(uint32_t id, uint32_t* words, uint32_t count)
{
    if (!words || count == 0 || count > WordsOf(id))
        return false;
    uint8_t reply[kZtASIOReplySize];
    if (!Answered(id, nullptr, 0, kRequestNone, reply, 4 * count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = Word(reply, i);
    return true;
}

bool ZtKSASIO::GetStatusWord(uint32_t* value)
{
    if (!value)
        return false;
    uint8_t reply[kZtASIOReplySize];
    // *value is written before word 1 is checked, so the caller gets word 0 even when this returns
    // false.
    if (!Answered(3, nullptr, 0, kRequestNone, reply, 8))
        return false;
    *value = Word(reply, 0);
    return Word(reply, 1) == 0;
}

bool ZtKSASIO::GetWordAndData(uint32_t* word, uint8_t* data, uint32_t length)
{
    if (!word || (!data && length))
        return false;
    // 36 + 256 = 292, so the copy never reads past the reply. data may be null only when length is
    // 0.
    if (length > kZtASIOTextRoom)
        length = kZtASIOTextRoom;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    // Only a full 292-byte reply is taken.
    if (!Request(10, nullptr, 0, kRequestNone, reply, &returned) || returned != kZtASIOReplySize)
        return false;
    *word = Word(reply, 0);
    if (length)
        std::memcpy(data, reply + kZtASIOTextAt, length);
    return true;
}

bool ZtKSASIO::AccessSetting(uint32_t mode, uint32_t index, uint32_t* value)
{
    if (!value || index >= kZtASIOSettingSlots)
        return false;
    const uint32_t params[3] = {mode, index, *value};
    uint8_t reply[kZtASIOReplySize];
    // Mode 0 reads and needs word 0 (4 bytes); other modes need nothing back. *value is sent as
    // the third word in every mode.
    if (!Answered(14, params, 3, kRequestSetting, reply, mode == 0 ? 4 : 0))
        return false;
    if (mode == 0)
        *value = Word(reply, 0);
    return true;
}

bool ZtKSASIO::SetText(const char* text)
{
    if (!text)
        return false;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    // Text longer than 63 characters is cut without notice.
    return Request(17, nullptr, 0, kRequestText, reply, &returned, text);
}

bool ZtKSASIO::GetText(char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return false;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    // A reply that ends before offset 36 holds no text and fails.
    if (!Request(18, nullptr, 0, kRequestNone, reply, &returned) || returned < kZtASIOTextAt)
        return false;
    // The text ends at its zero, at the bytes the driver returned or at the
    // buffer, whichever comes first.
    const uint32_t available = (returned < kZtASIOReplySize ? returned : kZtASIOReplySize) - kZtASIOTextAt;
    uint32_t n = 0;
    // n + 1 < size keeps one byte for the zero. For example, with size 1 the result is empty, and
    // with returned 40 at most 4 characters are taken.
    for (; n + 1 < size && n < available && reply[kZtASIOTextAt + n]; ++n)
        buffer[n] = char(reply[kZtASIOTextAt + n]);
    buffer[n] = 0;
    return true;
}

bool ZtKSASIO::CreateBuffers(ZtASIOBufferRecord* record)
{
    if (!record)
        return false;
    // Every early return leaves -997, except a missing address, which sets -994.
    record->status = kZtASIOBuffersNotAnswered;
    // 9 + 64 = 73 words fill the 292-byte reply exactly, so every address fits in it.
    if (record->count > kZtASIOMaxBuffers || (record->count && !record->addresses))
        return false;
    const uint32_t params[4] = {record->word11, record->count, record->word5, record->word7};
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    if (!Request(0, params, 4, kRequestCreate, reply, &returned) || returned != kZtASIOReplySize)
        return false;
    const uint32_t bufferWords = Word(reply, 0);
    const uint32_t divisor = Word(reply, 1);
    // Each buffer is cleared over twice word 0 bytes, and word 0 is divided
    // by word 1: sizes that wrap or a zero divisor are not used.
    if (divisor == 0 || bufferWords > 0x7FFFFFFFu)
        return false;
    // All addresses are checked before any is cleared or stored, so a zero address leaves every
    // buffer and record->addresses untouched.
    for (uint32_t i = 0; i < record->count; ++i)
        if (Word(reply, kZtASIOAddressWord + i) == 0) {
            record->status = kZtASIOBufferMissing;
            return false;
        }
    for (uint32_t i = 0; i < record->count; ++i) {
        const uint32_t address = Word(reply, kZtASIOAddressWord + i);
        // Each buffer is cleared over bufferWords * 2 bytes at the driver's address: for
        // bufferWords 512, that is 1024 bytes.
        std::memset(reinterpret_cast<void*>(uintptr_t(address)), 0, size_t(bufferWords) * 2);
        record->addresses[i] = address;
    }
    record->status = kZtASIOBuffersCreated;
    record->bufferWords = bufferWords;
    record->divisor = divisor;
    // For example, 512 / 4 gives 128.
    record->quotient = bufferWords / divisor;
    for (uint32_t i = 0; i < 3; ++i)
        record->answer[i] = Word(reply, 2 + i);
    return true;
}

bool ZtKSASIO::GetBufferAddresses(uint32_t record[6])
{
    if (!record)
        return false;
    uint8_t reply[kZtASIOReplySize];
    uint32_t returned = 0;
    // This is the same id 0 as CreateBuffers, but with the single word record[5] in a 32-byte
    // request.
    if (!Request(0, &record[5], 1, kRequestValue, reply, &returned) || returned != kZtASIOReplySize)
        return false;
    const uint32_t size = Word(reply, 0);
    const uint32_t first = Word(reply, kZtASIOAddressWord);
    const uint32_t second = Word(reply, kZtASIOAddressWord + 1);
    if (size == 0 || first == 0 || second == 0)
        return false;
    // Entries 0 and 1 point 4 bytes past the buffers' addresses, while entries 3 and 4 keep the
    // addresses as given.
    record[0] = first + 4;
    record[1] = second + 4;
    record[2] = size;
    record[3] = first;
    record[4] = second;
    return true;
}
