// Typed big-endian values over the byte operations of IStreamX (user mode,
// inside the editor's JVM).
#include "IStreamX.h"

#include <cstring>

void IStreamX::ReadValueBytes(uint8_t* bytes, uint32_t n)
{
    std::memset(bytes, 0, n);
    const uint32_t got = Read(bytes, n);
    // A short read keeps what arrived and zeroes the rest. For example, with n = 4 and Read
    // returning 2 bytes AB CD, bytes 2 and 3 become zero, and ReadInt32 yields 0xABCD0000.
    if (got == kNoCount || got < n) {
        // Whatever Read stored past a failure is not trusted: the value reads
        // as the bytes that did arrive followed by zeros.
        const uint32_t kept = got == kNoCount ? 0 : got;
        std::memset(bytes + kept, 0, n - kept);
        // A failed stream already makes ReadIncomplete true through HasError, so end of data is
        // noted only when no failure accounts for the missing bytes.
        if (!HasError())
            NoteEndOfData();
    }
}

IStreamX& IStreamX::WriteString(const std::string& text)
{
    Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    // This zero byte is what ends ReadString's loop.
    WriteByte(0);
    return *this;
}

IStreamX& IStreamX::WriteBool(bool b)
{
    WriteByte(b ? 1 : 0);
    return *this;
}

IStreamX& IStreamX::WriteDouble(double d)
{
    int64_t bits;
    // memcpy copies the double's 64-bit pattern unchanged, and WriteInt64 then sends it most
    // significant byte first.
    std::memcpy(&bits, &d, sizeof(bits));
    return WriteInt64(bits);
}

IStreamX& IStreamX::WriteFloat(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return WriteInt32(bits);
}

IStreamX& IStreamX::WriteInt64(int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    uint8_t bytes[8];
    // At i = 0 the shift is 56, so 0x0102030405060708 goes out as 01 02 03 04 05 06 07 08.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
    Write(bytes, 8);
    return *this;
}

IStreamX& IStreamX::WriteInt32(int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    uint8_t bytes[4];
    // With v = -2, u is 0xFFFFFFFE and the bytes are FF FF FF FE.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(u >> (24 - 8 * i));
    Write(bytes, 4);
    return *this;
}

IStreamX& IStreamX::ReadString(std::string& text)
{
    text.clear();
    for (;;) {
        const int c = ReadByte();
        if (c < 0) {
            if (!HasError())
                NoteEndOfData();
            break;
        }
        // As a signed character the byte must be greater than zero.
        if (c == 0 || (c & 0x80) != 0)
            break;
        text.push_back(static_cast<char>(c));
    }
    return *this;
}

IStreamX& IStreamX::ReadBool(bool& b)
{
    const int c = ReadByte();
    if (c < 0 && !HasError())
        NoteEndOfData();
    // When c is -1, the result is true.
    b = c != 0;
    return *this;
}

IStreamX& IStreamX::ReadDouble(double& d)
{
    int64_t bits;
    ReadInt64(bits);
    std::memcpy(&d, &bits, sizeof(d));
    return *this;
}

IStreamX& IStreamX::ReadFloat(float& f)
{
    int32_t bits;
    ReadInt32(bits);
    std::memcpy(&f, &bits, sizeof(f));
    return *this;
}

IStreamX& IStreamX::ReadInt64(int64_t& v)
{
    uint8_t bytes[8];
    ReadValueBytes(bytes, 8);
    uint64_t u = 0;
    // Bytes 00 00 01 00 accumulate to u = 256.
    for (int i = 0; i < 8; ++i)
        u = (u << 8) | bytes[i];
    v = static_cast<int64_t>(u);  // two's complement on every target
    return *this;
}

IStreamX& IStreamX::ReadInt32(int32_t& v)
{
    uint8_t bytes[4];
    ReadValueBytes(bytes, 4);
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u = (u << 8) | bytes[i];
    // Bytes FF FF FF FE give u = 0xFFFFFFFE and v = -2.
    v = static_cast<int32_t>(u);
    return *this;
}
