// Test helper (host only): walks a persistable object and records every
// visited member under its dotted key path ("bodyReso.resoFreq",
// "stringEQ.string_2.gain"), with a pointer to the member.
#ifndef COEFENG_TEST_PERSISTPATHS_H
#define COEFENG_TEST_PERSISTPATHS_H

#include <cstdint>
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

#endif
