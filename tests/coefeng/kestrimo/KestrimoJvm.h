// Test helper (host only): calls the Kestrimo natives through a real JVM
// (-Xcheck:jni), fills Java description objects from HCEPatchDescription
// records, loads the test-only Java classes, and builds the same images with
// an engine of this process for comparison.
#ifndef COEFENG_TEST_KESTRIMOJVM_H
#define COEFENG_TEST_KESTRIMOJVM_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineCases.h"
#include "HCEDescriptionFields.h"
#include "HCEEngine.h"
#include "JvmHarness.h"
#include "KestrimoHelpers.h"

namespace kestrimotest {

using Image = std::vector<uint8_t>;
constexpr size_t kBytes = ZtHarlixHWPatch::kImageBytes;

inline uint32_t WordAt(const Image& img, size_t i)
{
    return (uint32_t(img[3 * i]) << 16) | (uint32_t(img[3 * i + 1]) << 8) | img[3 * i + 2];
}

// One JVM test: a local-reference frame, and after it no pending exception
// and no -Xcheck:jni warning.
class KestrimoJvmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zttest::LoadNativeLibrary(KESTRIMO_LIB);
        JNIEnv* env = zttest::Env();
        sKestrimo = GlobalClass(zttest::FindClass("modules/harlix/device/coefeng/Kestrimo"));
        sDescription = GlobalClass(zttest::FindClass("modules/harlix/device/coefeng/PatchDescription"));
        sDefaults = GlobalClass(zttest::FindClass("modules/harlix/device/coefeng/PickupDefaults"));
        ASSERT_NE(sKestrimo, nullptr);
        ASSERT_NE(sDescription, nullptr);
        ASSERT_NE(sDefaults, nullptr);
        (void)env;
    }

    void SetUp() override
    {
        env = zttest::Env();
        ASSERT_EQ(env->PushLocalFrame(256), JNI_OK);
        zttest::TakeJvmMessages();
    }

    void TearDown() override
    {
        EXPECT_EQ(zttest::TakeException(env), "");
        // -Xcheck:jni reports misuse (a call with an exception pending, a
        // field ID used on an object of another class) as a warning or a
        // fatal error.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
        env->PopLocalFrame(nullptr);
    }

    static jclass GlobalClass(jclass local)
    {
        if (!local)
            return nullptr;
        return static_cast<jclass>(zttest::Env()->NewGlobalRef(local));
    }

    // A class of the test-only jar, through its own class loader.
    jclass TestClass(const char* dottedName)
    {
        jclass urlClass = env->FindClass("java/net/URL");
        jmethodID urlCtor = env->GetMethodID(urlClass, "<init>", "(Ljava/lang/String;)V");
        jobject url = env->NewObject(urlClass, urlCtor, env->NewStringUTF("file:" KESTRIMO_TEST_JAR));
        env->ExceptionCheck();
        jobjectArray urls = env->NewObjectArray(1, urlClass, url);
        jclass loaderClass = env->FindClass("java/net/URLClassLoader");
        jmethodID loaderCtor = env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;)V");
        jobject loader = env->NewObject(loaderClass, loaderCtor, urls);
        env->ExceptionCheck();
        jmethodID loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
        auto cls = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, env->NewStringUTF(dottedName)));
        EXPECT_EQ(zttest::TakeException(env), "") << dottedName;
        return cls;
    }

    jobject NewObject(jclass cls)
    {
        jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
        jobject obj = env->NewObject(cls, ctor);
        env->ExceptionCheck();
        return obj;
    }

    jobject NewInputStream(const std::vector<uint8_t>& bytes) { return kestrimotest::NewInputStream(env, bytes); }

    // ---- The natives ----------------------------------------------------

    jmethodID Native(const char* name, const char* sig) { return env->GetStaticMethodID(sKestrimo, name, sig); }
    // Each native call is followed by ExceptionCheck, as -Xcheck:jni
    // requires; an exception the native left stays pending for the test.
    bool InitForDevice(jint model)
    {
        const bool r = env->CallStaticBooleanMethod(sKestrimo, Native("nativeInitForDevice", "(I)Z"), model);
        env->ExceptionCheck();
        return r;
    }
    bool LoadBody(jobject in, jint id)
    {
        const bool r =
            env->CallStaticBooleanMethod(sKestrimo, Native("nativeLoadBodyDef", "(Ljava/io/InputStream;I)Z"), in, id);
        env->ExceptionCheck();
        return r;
    }
    bool LoadPickup(jobject in, jint id)
    {
        const bool r =
            env->CallStaticBooleanMethod(sKestrimo, Native("nativeLoadPickupDef", "(Ljava/io/InputStream;I)Z"), in, id);
        env->ExceptionCheck();
        return r;
    }
    void ClearAll()
    {
        env->CallStaticVoidMethod(sKestrimo, Native("nativeClearAllDefs", "()V"));
        env->ExceptionCheck();
    }
    bool GetPickupDefaults(jint body, jobject out)
    {
        const bool r = env->CallStaticBooleanMethod(
            sKestrimo, Native("nativeGetPickupDefaults", "(ILjava/lang/Object;)Z"), body, out);
        env->ExceptionCheck();
        return r;
    }
    void CreateHWPatch(jbyteArray out, jobject description)
    {
        env->CallStaticVoidMethod(sKestrimo, Native("nativeCreateHWPatch", "([BLjava/lang/Object;)V"), out,
                                  description);
        env->ExceptionCheck();
    }

    // Clears the library's definitions and loads the fixtures from
    // ByteArrayInputStreams.
    void LoadFixtures()
    {
        ClearAll();
        for (const auto& def : enginecases::Definitions()) {
            jobject in = NewInputStream(def.bytes);
            EXPECT_TRUE(def.body ? LoadBody(in, def.id) : LoadPickup(in, def.id)) << def.id;
            env->DeleteLocalRef(in);
        }
    }

    // A description object of cls with every field the table names and the
    // class has set from d (and m_block_mask from mask).
    jobject Describe(jclass cls, const HCEPatchDescription& d, jint mask)
    {
        return kestrimotest::Describe(env, cls, d, mask);
    }
    jobject Describe(const HCEPatchDescription& d, jint mask = -1) { return Describe(sDescription, d, mask); }

    // Builds through the natives into a fresh array of n bytes, each first
    // set to fill.
    Image Create(jobject description, jsize n = static_cast<jsize>(kBytes), uint8_t fill = 0)
    {
        jbyteArray array = env->NewByteArray(n);
        std::vector<jbyte> init(static_cast<size_t>(n), static_cast<jbyte>(fill));
        env->SetByteArrayRegion(array, 0, n, init.data());
        CreateHWPatch(array, description);
        Image out(static_cast<size_t>(n));
        // Leaves a pending exception for the caller to inspect.
        if (env->ExceptionCheck()) {
            jthrowable t = env->ExceptionOccurred();
            env->ExceptionClear();
            env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.data()));
            env->Throw(t);
        } else {
            env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.data()));
        }
        env->DeleteLocalRef(array);
        return out;
    }

    // The primer of the golden images (see HCEEngineTest.cpp), then the case.
    Image CreateCase(const enginecases::Case& c)
    {
        InitForDevice(c.device ? 0x70005 : 0);
        jobject primer = Describe(enginecases::Cases()[2].d);
        Create(primer);
        env->DeleteLocalRef(primer);
        jobject desc = Describe(c.d, c.blockMask);
        Image img = Create(desc);
        env->DeleteLocalRef(desc);
        return img;
    }

    // The same build with an engine of this process, from a fresh state
    // after the same primer.
    static Image Expected(const HCEPatchDescription& d, bool device = false, int32_t mask = -1)
    {
        auto e = EngineWithFixtures(device);
        ZtHarlixHWPatch primer;
        e->BuildHWPatch(primer, enginecases::Cases()[2].d);
        e->SetBlockMaskFilter(mask);
        ZtHarlixHWPatch image;
        e->BuildHWPatch(image, d);
        Image out(kBytes);
        image.Serialize(out.data());
        return out;
    }

    JNIEnv* env = nullptr;
    static jclass sKestrimo;
    static jclass sDescription;
    static jclass sDefaults;
};

inline jclass KestrimoJvmTest::sKestrimo = nullptr;
inline jclass KestrimoJvmTest::sDescription = nullptr;
inline jclass KestrimoJvmTest::sDefaults = nullptr;

}  // namespace kestrimotest

#endif
