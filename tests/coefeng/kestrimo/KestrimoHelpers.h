// Test helper (host only), free of gtest so that the builder's benchmark
// shares it with the JVM tests: an engine of this process with the
// definition fixtures loaded, a ByteArrayInputStream over bytes, and a Java
// description object filled from an HCEPatchDescription record.
#ifndef COEFENG_TEST_KESTRIMOHELPERS_H
#define COEFENG_TEST_KESTRIMOHELPERS_H

#include <jni.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "EngineCases.h"
#include "HCEDescriptionFields.h"
#include "HCEEngine.h"
#include "MemoryStreamX.h"

namespace kestrimotest {

// An engine with every fixture definition loaded (failures ignored: the
// engine tests check each load themselves), initialised for the device
// model or for none.
inline std::unique_ptr<HCEEngine> EngineWithFixtures(bool device)
{
    auto e = std::make_unique<HCEEngine>();
    for (const auto& def : enginecases::Definitions()) {
        MemoryStreamX s(def.bytes);
        if (def.body) {
            e->LoadBodyDef(s, def.id);
        } else {
            e->LoadPickupDef(s, def.id);
        }
    }
    e->InitForDevice(device ? HCEEngine::kDeviceModel : 0);
    return e;
}

// A local reference to a java.io.ByteArrayInputStream over a copy of bytes.
inline jobject NewInputStream(JNIEnv* env, const std::vector<uint8_t>& bytes)
{
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    jclass cls = env->FindClass("java/io/ByteArrayInputStream");
    jobject in = env->NewObject(cls, env->GetMethodID(cls, "<init>", "([B)V"), array);
    env->ExceptionCheck();
    return in;
}

// A new object of cls (no-argument constructor) with every field the table
// names and the class has set from d, and m_block_mask from mask. A field
// the class lacks is skipped (its lookup's exception cleared).
inline jobject Describe(JNIEnv* env, jclass cls, const HCEPatchDescription& d, jint mask)
{
    jobject obj = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
    env->ExceptionCheck();
    for (const HCEDescriptionField& f : kHCEDescriptionFields) {
        jfieldID id = env->GetFieldID(cls, f.name, f.Signature());
        if (!id) {
            env->ExceptionClear();
            continue;
        }
        if (f.offset == HCEDescriptionField::kNotInRecord) {
            env->SetIntField(obj, id, mask);
        } else if (f.sig == 'Z') {
            bool v;
            HCELoadDescriptionField(d, f, &v);
            env->SetBooleanField(obj, id, v ? JNI_TRUE : JNI_FALSE);
        } else if (f.sig == 'I') {
            int32_t v;
            HCELoadDescriptionField(d, f, &v);
            env->SetIntField(obj, id, v);
        } else {
            float v;
            HCELoadDescriptionField(d, f, &v);
            env->SetFloatField(obj, id, v);
        }
    }
    return obj;
}

}  // namespace kestrimotest

#endif
