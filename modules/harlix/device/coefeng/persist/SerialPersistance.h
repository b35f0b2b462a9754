// Serial persistence (user mode, inside the editor's JVM): the visited values
// in visiting order over an IStreamX, big-endian, with no names, tags, counts
// or padding. A reader must visit exactly the writer's sequence.
//
// Threads: one visit at a time, on the thread that owns the stream.
#ifndef ZT_SERIALPERSISTANCE_H
#define ZT_SERIALPERSISTANCE_H

#include "IStreamX.h"
#include "Persistance.h"

class SerialPersistance : public Persistance {
public:
    SerialPersistance(IStreamX& stream, Mode mode) : Persistance(mode), fStream(&stream) {}

    // Never skips members: the serial form has no keys to look for.
    bool BeginObject(const char* name) override;
    void EndObject() override {}
    void PersistInt(const char* name, int32_t* v) override;
    void PersistFloat(const char* name, float* v) override;
    void PersistDouble(const char* name, double* v) override;
    void PersistBool(const char* name, bool* v) override;
    void PersistIntArray(const char* name, int32_t* v, uint32_t count) override;
    void PersistFloatArray(const char* name, float* v, uint32_t count) override;
    void PersistDoubleArray(const char* name, double* v, uint32_t count) override;
    void PersistBoolArray(const char* name, bool* v, uint32_t count) override;
    void PersistObject(const char* name, IPersistanceObject* object) override;

    // In read mode: some value did not arrive as written (end of data or a
    // failed stream), or a float or double read is not finite (NaN or an
    // infinity, which no stored object holds: the data is corrupt); the
    // object read is then not to be trusted.
    bool ReadIncomplete() const { return fStream->ReadIncomplete() || fNonFinite; }

private:
    IStreamX* fStream;        // Borrowed; outlives this.
    bool fNonFinite = false;  // A non-finite number was read.
};

#endif
