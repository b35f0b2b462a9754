// The persistence visitor of the coefficient engine (user mode, inside the
// editor's JVM): a persistable object visits each of its members with a
// Persistance, which either writes the member out or reads it back in.
//
// Threads: none of its own; one visit at a time.
#ifndef ZT_PERSISTANCE_H
#define ZT_PERSISTANCE_H

#include <cstdint>

class Persistance;

// An object that can be written and read member by member.
class IPersistanceObject {
public:
    virtual void Persist(Persistance& p) = 0;

protected:
    ~IPersistanceObject() = default;  // never deleted through this interface
};

// Visitor over an object's members. A persistable object calls
// BeginObject(key); when it returns true it visits its members and calls
// EndObject, otherwise it skips them. Names are keys for keyed forms; the
// serial form ignores them.
class Persistance {
public:
    enum Mode : uint8_t { kRead = 0, kWrite = 1 };

    explicit Persistance(Mode mode) : fMode(mode) {}
    virtual ~Persistance() = default;

    Mode GetMode() const { return fMode; }
    bool IsWriting() const { return fMode == kWrite; }

    virtual bool BeginObject(const char* name) = 0;
    virtual void EndObject() = 0;
    virtual void PersistInt(const char* name, int32_t* v) = 0;
    virtual void PersistFloat(const char* name, float* v) = 0;
    virtual void PersistDouble(const char* name, double* v) = 0;
    virtual void PersistBool(const char* name, bool* v) = 0;
    virtual void PersistIntArray(const char* name, int32_t* v, uint32_t count) = 0;
    virtual void PersistFloatArray(const char* name, float* v, uint32_t count) = 0;
    virtual void PersistDoubleArray(const char* name, double* v, uint32_t count) = 0;
    virtual void PersistBoolArray(const char* name, bool* v, uint32_t count) = 0;
    virtual void PersistObject(const char* name, IPersistanceObject* object) = 0;

protected:
    Mode fMode;
};

#endif
