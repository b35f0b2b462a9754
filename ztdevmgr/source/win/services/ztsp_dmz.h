// ztsp_dmz.h: ZtSP_DMZ, the thirteen values a signal-processing instance of
// the maker's kernel-streaming driver answers when it is created (user
// mode, both builds). What they mean lies in the driver.
#ifndef ZTSP_DMZ_H
#define ZTSP_DMZ_H

#include <cstdint>

class ZtSP_DMZ {
public:
    static const uint8_t kValueCount = 13;

    ZtSP_DMZ() { Clear(); }
    virtual ~ZtSP_DMZ() {}

    void Clear()
    {
        for (uint32_t& value : fValues)
            value = 0;
    }
    // Stores value when index is below 13.
    void SetValue(uint8_t index, uint32_t value)
    {
        if (index < kValueCount)
            fValues[index] = value;
    }
    // 0 for an index of 13 or more.
    uint32_t GetValue(uint8_t index) const { return index < kValueCount ? fValues[index] : 0; }

private:
    uint32_t fValues[kValueCount];
};

#endif  // ZTSP_DMZ_H
