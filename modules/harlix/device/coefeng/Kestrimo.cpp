// JNI entry points of modules.harlix.device.coefeng.Kestrimo (user mode,
// inside the editor's JVM; both builds). The object or class argument is
// ignored. The library holds one engine, constructed when it is loaded and
// destroyed when it is unloaded (its pickup and body definitions first).
//
// Field IDs are cached per Java class: the class they were resolved from is
// kept (as a weak reference, so the editor's class can still be unloaded)
// and an object of another class makes the natives resolve again, since an
// ID of one class must never be used on an object of another. A field the
// class lacks (or has with another type) keeps the record's default; the
// error of its lookup is cleared at once, so that no JNI call runs with an
// exception pending, and the first such error is thrown again just before
// the native returns, where the editor sees it.
//
// Threads: the editor may call the natives from any of its threads at once
// (for example load definitions on a worker thread while the UI thread
// builds). Every native runs whole under one library-wide lock, gLock,
// which guards the engine, its definition maps, the field-ID caches and the
// block-mask filter.
#include <windows.h>
#include <jni.h>

#include <algorithm>
#include <cstring>

#include "HCEDescriptionFields.h"
#include "HCEEngine.h"
#include "JStreamX.h"

namespace {

// The library-wide lock of the natives: a CRITICAL_SECTION (the cross
// build's runtime has no std::mutex). A namespace-scope object, so it is
// initialised while the library loads, before any native can be called,
// and deleted when it unloads, after the last one returned.
//
// The load natives hold it while they call into Java (the stream's read()).
// That is safe here: the natives take no other lock of ours, so there is no
// lock order to break, and a stream whose read() calls back into Kestrimo
// does so on the same thread, where the critical section is re-entrant. A
// read() that waits for another thread calling Kestrimo would deadlock;
// the editor's streams read bytes and call nothing back.
class LibraryLock {
public:
    LibraryLock() { InitializeCriticalSection(&fSection); }
    ~LibraryLock() { DeleteCriticalSection(&fSection); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    void Enter() { EnterCriticalSection(&fSection); }
    void Leave() { LeaveCriticalSection(&fSection); }

private:
    CRITICAL_SECTION fSection;
};

// Declared before the engine: constructed first, destroyed last.
LibraryLock gLock;

// Holds gLock for the length of one native call.
class NativeCall {
public:
    NativeCall() { gLock.Enter(); }
    ~NativeCall() { gLock.Leave(); }
    NativeCall(const NativeCall&) = delete;
    NativeCall& operator=(const NativeCall&) = delete;
};

// Library lifetime: constructed at load, destroyed at unload. Guarded by
// gLock, as are the caches below.
HCEEngine gEngine;

// Field IDs resolved from one class.
template <size_t N>
struct FieldCache {
    jweak cls = nullptr;  // Owned weak global reference; null until resolved.
    jfieldID ids[N] = {};
};

FieldCache<kHCENumDescriptionFields> gDescriptionFields;
FieldCache<kHCENumPickupDefaultsFields> gPickupDefaultsFields;

// Collects the first Java exception of a native call; later ones are
// dropped. Clear() leaves none pending; Rethrow() raises the first again.
class FirstException {
public:
    explicit FirstException(JNIEnv* env) : fEnv(env) {}
    FirstException(const FirstException&) = delete;
    FirstException& operator=(const FirstException&) = delete;
    ~FirstException()
    {
        if (fFirst)
            fEnv->DeleteLocalRef(fFirst);
    }

    void Clear()
    {
        jthrowable t = fEnv->ExceptionOccurred();
        if (!t)
            return;
        fEnv->ExceptionClear();
        if (!fFirst) {
            fFirst = t;
        } else {
            fEnv->DeleteLocalRef(t);
        }
    }

    // Last JNI call of a native: nothing may follow it but the return.
    void Rethrow()
    {
        if (fFirst)
            fEnv->Throw(fFirst);
    }

private:
    JNIEnv* fEnv;                 // Borrowed; the calling thread's environment.
    jthrowable fFirst = nullptr;  // Owned local reference.
};

// Makes cache hold the IDs of obj's class, resolving them when the class is
// not the one they were resolved from. A field the class lacks gets a null
// ID; the lookup's error goes to errors.
template <size_t N, class NameAt>
void ResolveFields(JNIEnv* env, jobject obj, FieldCache<N>& cache, NameAt nameAt, FirstException& errors)
{
    jclass cls = env->GetObjectClass(obj);
    if (!cls) {
        errors.Clear();
        return;
    }
    // A weak reference whose class is gone compares equal to null only.
    if (cache.cls && env->IsSameObject(cache.cls, cls)) {
        env->DeleteLocalRef(cls);
        return;
    }
    if (cache.cls)
        env->DeleteWeakGlobalRef(cache.cls);
    cache.cls = nullptr;
    for (size_t i = 0; i < N; ++i) {
        const char* name;
        const char* sig;
        nameAt(i, name, sig);
        cache.ids[i] = env->GetFieldID(cls, name, sig);
        if (!cache.ids[i])
            errors.Clear();
    }
    cache.cls = env->NewWeakGlobalRef(cls);
    if (!cache.cls)
        errors.Clear();  // resolved again on the next call
    env->DeleteLocalRef(cls);
}

void DescriptionFieldAt(size_t i, const char*& name, const char*& sig)
{
    name = kHCEDescriptionFields[i].name;
    sig = kHCEDescriptionFields[i].Signature();
}

void PickupDefaultsFieldAt(size_t i, const char*& name, const char*& sig)
{
    name = kHCEPickupDefaultsFields[i].name;
    sig = kHCEPickupDefaultsFields[i].sig;
}

// Reads the description's fields into d (missing ones keep their defaults)
// and returns the block-mask filter: m_block_mask, or -1 when missing.
jint ReadDescription(JNIEnv* env, jobject obj, HCEPatchDescription& d)
{
    jint mask = -1;
    for (size_t i = 0; i < kHCENumDescriptionFields; ++i) {
        const jfieldID id = gDescriptionFields.ids[i];
        if (!id)
            continue;
        const HCEDescriptionField& f = kHCEDescriptionFields[i];
        if (f.sig == 'Z') {
            const bool v = env->GetBooleanField(obj, id) == 1;
            HCEStoreDescriptionField(d, f, &v);
        } else if (f.sig == 'I') {
            const int32_t v = env->GetIntField(obj, id);
            if (f.offset == HCEDescriptionField::kNotInRecord) {
                mask = v;
            } else {
                HCEStoreDescriptionField(d, f, &v);
            }
        } else {
            const float v = env->GetFloatField(obj, id);
            HCEStoreDescriptionField(d, f, &v);
        }
    }
    return mask;
}

template <class Load>
jboolean LoadDefinition(JNIEnv* env, jobject in, Load load)
{
    if (!in)
        return JNI_FALSE;
    try {
        // A stream without read methods leaves its lookup error pending and
        // reads nothing; the load then fails.
        JStreamX stream(env, in);
        return load(stream) ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        return JNI_FALSE;  // no memory for the model or its map entry
    }
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeInitForDevice(JNIEnv*, jclass,
                                                                                           jint deviceModel)
{
    NativeCall hold;
    return gEngine.InitForDevice(deviceModel) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeLoadBodyDef(JNIEnv* env, jclass,
                                                                                         jobject in, jint bodyModelID)
{
    NativeCall hold;
    return LoadDefinition(env, in, [&](IStreamX& s) { return gEngine.LoadBodyDef(s, bodyModelID); });
}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeLoadPickupDef(JNIEnv* env, jclass,
                                                                                           jobject in,
                                                                                           jint pickupModelID)
{
    NativeCall hold;
    return LoadDefinition(env, in, [&](IStreamX& s) { return gEngine.LoadPickupDef(s, pickupModelID); });
}

JNIEXPORT void JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeClearAllDefs(JNIEnv*, jclass)
{
    NativeCall hold;
    gEngine.ClearAllDefs();
}

JNIEXPORT jboolean JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeGetPickupDefaults(JNIEnv* env, jclass,
                                                                                               jint bodyModelID,
                                                                                               jobject out)
{
    NativeCall hold;
    const ZtHTBodyModel* body = gEngine.FindBody(bodyModelID);
    if (!body || !out)
        return JNI_FALSE;

    FirstException errors(env);
    ResolveFields(env, out, gPickupDefaultsFields, PickupDefaultsFieldAt, errors);
    const jfieldID* ids = gPickupDefaultsFields.ids;
    const jboolean has[3] = {JNI_TRUE, static_cast<jboolean>(body->has_middle ? JNI_TRUE : JNI_FALSE), JNI_TRUE};
    const ZtHTPickupPlacement* records[3] = {&body->bridge, &body->middle, &body->neck};
    for (int k = 0; k < 3; ++k) {
        if (ids[kHasBridge + k])
            env->SetBooleanField(out, ids[kHasBridge + k], has[k]);
    }
    for (int k = 0; k < 3; ++k) {
        if (ids[kBridgePos + k])
            env->SetFloatField(out, ids[kBridgePos + k], records[k]->position);
    }
    for (int k = 0; k < 3; ++k) {
        if (ids[kBridgeAngle + k])
            env->SetFloatField(out, ids[kBridgeAngle + k], records[k]->angle);
    }
    errors.Rethrow();
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_modules_harlix_device_coefeng_Kestrimo_nativeCreateHWPatch(JNIEnv* env, jclass,
                                                                                       jbyteArray out,
                                                                                       jobject description)
{
    NativeCall hold;
    if (!out || !description)
        return;

    FirstException errors(env);
    ResolveFields(env, description, gDescriptionFields, DescriptionFieldAt, errors);
    HCEPatchDescription d;
    gEngine.SetBlockMaskFilter(ReadDescription(env, description, d));

    try {
        ZtHarlixHWPatch image;  // cleared
        gEngine.BuildHWPatch(image, d);
        uint8_t bytes[ZtHarlixHWPatch::kImageBytes];
        image.Serialize(bytes);
        const jsize length = env->GetArrayLength(out);
        const jsize count = std::min<jsize>(length, static_cast<jsize>(ZtHarlixHWPatch::kImageBytes));
        // Bytes of a longer array past the image keep their values.
        if (count > 0)
            env->SetByteArrayRegion(out, 0, count, reinterpret_cast<const jbyte*>(bytes));
    } catch (...) {
        // No memory for the build: the array is left as it was.
    }
    errors.Rethrow();
}

}  // extern "C"
