// Test helper (host only): walks a persistable object and records every
// visited member under its dotted key path ("bodyReso.resoFreq",
// "stringEQ.string_2.gain"), with a pointer to the member; and fills every
// member of an object with distinct values.
#ifndef COEFENG_TEST_PERSISTPATHS_H
#define COEFENG_TEST_PERSISTPATHS_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Persistance.h"

struct PersistedMember {
    char kind;  // 'b' bool, 'i' int32, 'f' float, 'd' double
    void* data;
    uint32_t count;
};

// Write mode, so that a parameter set does not reset itself to defaults.
class PersistPaths : public Persistance {
public:
    PersistPaths() : Persistance(kWrite) {}

    std::map<std::string, PersistedMember> members;
    std::vector<std::string> order;  // paths in visiting order

    bool BeginObject(const char* name) override
    {
        fStack.push_back(name);
        return true;
    }
    void EndObject() override { fStack.pop_back(); }
    void PersistInt(const char* n, int32_t* v) override { Add(n, 'i', v, 1); }
    void PersistFloat(const char* n, float* v) override { Add(n, 'f', v, 1); }
    void PersistDouble(const char* n, double* v) override { Add(n, 'd', v, 1); }
    void PersistBool(const char* n, bool* v) override { Add(n, 'b', v, 1); }
    void PersistIntArray(const char* n, int32_t* v, uint32_t c) override { Add(n, 'i', v, c); }
    void PersistFloatArray(const char* n, float* v, uint32_t c) override { Add(n, 'f', v, c); }
    void PersistDoubleArray(const char* n, double* v, uint32_t c) override { Add(n, 'd', v, c); }
    void PersistBoolArray(const char* n, bool* v, uint32_t c) override { Add(n, 'b', v, c); }
    void PersistObject(const char* name, IPersistanceObject* object) override
    {
        fStack.push_back(name);
        object->Persist(*this);
        fStack.pop_back();
    }

private:
    void Add(const char* name, char kind, void* data, uint32_t count)
    {
        std::string path;
        for (const auto& s : fStack)
            path += s + ".";
        path += name;
        members[path] = {kind, data, count};
        order.push_back(path);
    }

    std::vector<std::string> fStack;
};

// Fills every member of an object with a distinct, non-default value.
inline void Scramble(IPersistanceObject& object, uint32_t seed)
{
    PersistPaths paths;
    object.Persist(paths);
    uint32_t x = seed;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    for (const auto& path : paths.order) {
        const PersistedMember& m = paths.members[path];
        for (uint32_t k = 0; k < m.count; ++k) {
            switch (m.kind) {
            case 'b':
                static_cast<bool*>(m.data)[k] = (next() >> 7) & 1;
                break;
            case 'i':
                static_cast<int32_t*>(m.data)[k] = static_cast<int32_t>(next());
                break;
            case 'f': {
                uint32_t bits = next() & 0xBFFFFFFFu;  // finite: exponent never all ones
                std::memcpy(&static_cast<float*>(m.data)[k], &bits, 4);
                break;
            }
            case 'd': {
                uint64_t bits = (uint64_t(next()) << 32 | next()) & 0xBFFFFFFFFFFFFFFFull;
                std::memcpy(&static_cast<double*>(m.data)[k], &bits, 8);
                break;
            }
            }
        }
    }
}

#endif
