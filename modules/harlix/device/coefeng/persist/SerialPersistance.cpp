// Serial persistence over an IStreamX (user mode, inside the editor's JVM).
#include "SerialPersistance.h"

#include <cmath>

// The serial form has no keys to look for, so every member is visited and the reader stays in step
// with the writer.
bool SerialPersistance::BeginObject(const char*)
{
    return true;
}

void SerialPersistance::PersistInt(const char*, int32_t* v)
{
    // The name is ignored: only the order of calls fixes where each value lies in the stream.
    if (IsWriting())
        fStream->WriteInt32(*v);
    else
        fStream->ReadInt32(*v);
}

void SerialPersistance::PersistFloat(const char*, float* v)
{
    if (IsWriting())
        fStream->WriteFloat(*v);
    else {
        fStream->ReadFloat(*v);
        // The read value is still stored in *v; the flag is never cleared, so one bad number marks
        // the whole visit.
        if (!std::isfinite(*v))
            fNonFinite = true;
    }
}

void SerialPersistance::PersistDouble(const char*, double* v)
{
    if (IsWriting())
        fStream->WriteDouble(*v);
    else {
        fStream->ReadDouble(*v);
        if (!std::isfinite(*v))
            fNonFinite = true;
    }
}

void SerialPersistance::PersistBool(const char*, bool* v)
{
    if (IsWriting())
        fStream->WriteBool(*v);
    else
        fStream->ReadBool(*v);
}

void SerialPersistance::PersistIntArray(const char* name, int32_t* v, uint32_t count)
{
    // Each element is written as a separate value with no count before it, so the reader must pass
    // the same count the writer did or every later value shifts.
    for (uint32_t i = 0; i < count; ++i)
        PersistInt(name, &v[i]);
}

void SerialPersistance::PersistFloatArray(const char* name, float* v, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        PersistFloat(name, &v[i]);
}

void SerialPersistance::PersistDoubleArray(const char* name, double* v, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        PersistDouble(name, &v[i]);
}

void SerialPersistance::PersistBoolArray(const char* name, bool* v, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        PersistBool(name, &v[i]);
}

void SerialPersistance::PersistObject(const char*, IPersistanceObject* object)
{
    // A null object writes nothing, so the reader must also pass null at that point or its
    // sequence diverges.
    if (object)
        object->Persist(*this);
}
