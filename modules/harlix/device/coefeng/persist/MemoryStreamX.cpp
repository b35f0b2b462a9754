// In-memory byte stream (user mode; used by tests and tools).
#include "MemoryStreamX.h"

#include <algorithm>
#include <cstring>

// A byte comes back as 0..255, so -1 can only mean end of data; the end is also recorded through
// NoteEndOfData before returning.
int MemoryStreamX::ReadByte()
{
    if (fPos >= fBytes.size()) {
        NoteEndOfData();
        return -1;
    }
    return fBytes[fPos++];
}

bool MemoryStreamX::WriteByte(uint8_t b)
{
    fBytes.push_back(b);
    return true;
}

uint32_t MemoryStreamX::Read(uint8_t* buffer, uint32_t count)
{
    // std::min keeps avail at 0 rather than wrapping if fPos ever lies past the end; e.g. 10
    // bytes, fPos 7, count 5 gives avail 3 and n 3.
    const size_t avail = fBytes.size() - std::min(fPos, fBytes.size());
    const size_t n = std::min<size_t>(count, avail);
    if (n > 0)
        std::memcpy(buffer, fBytes.data() + fPos, n);
    // fPos moves only by what was copied (7 becomes 10 above), and the short read of 3 for 5 is
    // noted as end of data.
    fPos += n;
    if (n < count)
        NoteEndOfData();
    return static_cast<uint32_t>(n);
}

uint32_t MemoryStreamX::Write(const uint8_t* buffer, uint32_t count)
{
    fBytes.insert(fBytes.end(), buffer, buffer + count);
    return count;
}

bool MemoryStreamX::Seek(uint32_t position)
{
    // Seeking exactly to the end is allowed and the next read reports end of data; writes still
    // append at the end whatever fPos is.
    if (position > fBytes.size())
        return false;
    fPos = position;
    return true;
}
