// In-memory byte stream (user mode; used by tests and tools): reads from the
// bytes it holds, from the start, and appends what is written.
//
// Threads: one caller at a time.
#ifndef ZT_MEMORYSTREAMX_H
#define ZT_MEMORYSTREAMX_H

#include <cstddef>
#include <vector>

#include "IStreamX.h"

class MemoryStreamX : public IStreamX {
public:
    MemoryStreamX() = default;
    explicit MemoryStreamX(std::vector<uint8_t> bytes) : fBytes(std::move(bytes)) {}
    MemoryStreamX(const uint8_t* bytes, size_t count) : fBytes(bytes, bytes + count) {}

    int ReadByte() override;
    bool WriteByte(uint8_t b) override;
    void Flush() override {}
    uint32_t Read(uint8_t* buffer, uint32_t count) override;
    uint32_t Write(const uint8_t* buffer, uint32_t count) override;

    int32_t Length() override { return static_cast<int32_t>(fBytes.size()); }
    bool Seek(uint32_t position) override;
    int32_t Position() override { return static_cast<int32_t>(fPos); }

    const std::vector<uint8_t>& Bytes() const { return fBytes; }

private:
    std::vector<uint8_t> fBytes;
    size_t fPos = 0;  // next byte to read; writes append at the end
};

#endif
