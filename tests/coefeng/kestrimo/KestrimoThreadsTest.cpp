// The Kestrimo natives called from several threads at once, without a JVM
// (host only): the library is loaded as the JVM loads it (dlopen, its
// natives looked up by name) and called with a fake JNI environment, so that
// the same runs work under AddressSanitizer and ThreadSanitizer. Eight
// threads building eight descriptions must each get their image; builds
// racing a thread that clears and reloads the definitions must neither read
// a freed model nor race on the engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "EngineCases.h"
#include "FakeJni.h"
#include "ZtHarlixHWPatch.h"

namespace {

using Image = std::vector<uint8_t>;
constexpr size_t kBytes = ZtHarlixHWPatch::kImageBytes;

#define KESTRIMO_NATIVE(name) "Java_modules_harlix_device_coefeng_Kestrimo_" #name

// The six natives, looked up in the loaded library.
struct Natives {
    jboolean(JNICALL* initForDevice)(JNIEnv*, jclass, jint);
    jboolean(JNICALL* loadBodyDef)(JNIEnv*, jclass, jobject, jint);
    jboolean(JNICALL* loadPickupDef)(JNIEnv*, jclass, jobject, jint);
    void(JNICALL* clearAllDefs)(JNIEnv*, jclass);
    void(JNICALL* createHWPatch)(JNIEnv*, jclass, jbyteArray, jobject);
};

template <class F>
void Lookup(void* lib, const char* name, F& f)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
}

class KestrimoThreads : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Never closed: the library lives as long as the process, as in the
        // editor.
        void* lib = dlopen(KESTRIMO_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        Lookup(lib, KESTRIMO_NATIVE(nativeInitForDevice), sNatives.initForDevice);
        Lookup(lib, KESTRIMO_NATIVE(nativeLoadBodyDef), sNatives.loadBodyDef);
        Lookup(lib, KESTRIMO_NATIVE(nativeLoadPickupDef), sNatives.loadPickupDef);
        Lookup(lib, KESTRIMO_NATIVE(nativeClearAllDefs), sNatives.clearAllDefs);
        Lookup(lib, KESTRIMO_NATIVE(nativeCreateHWPatch), sNatives.createHWPatch);
    }

    void SetUp() override
    {
        ASSERT_NE(sNatives.createHWPatch, nullptr);
        fakejni::gBlockReads.store(0);
        for (const auto& c : enginecases::HistoryFreeCases()) {
            descriptions.push_back(std::make_unique<fakejni::Description>(c.d, c.blockMask));
            names.push_back(c.name);
        }
    }

    void TearDown() override { EXPECT_EQ(fakejni::gBlockReads.load(), 0); }

    // Clears the definitions and loads every fixture; false when a load
    // failed.
    static bool Reload(JNIEnv* env)
    {
        sNatives.clearAllDefs(env, nullptr);
        bool ok = true;
        for (const auto& def : enginecases::Definitions()) {
            fakejni::InputStream in(def.bytes);
            const jobject h = fakejni::Handle(&in);
            ok = (def.body ? sNatives.loadBodyDef(env, nullptr, h, def.id)
                           : sNatives.loadPickupDef(env, nullptr, h, def.id)) &&
                 ok;
        }
        return ok;
    }

    static Image Create(JNIEnv* env, fakejni::Description& d)
    {
        fakejni::ByteArray out(kBytes);
        sNatives.createHWPatch(env, nullptr, reinterpret_cast<jbyteArray>(fakejni::Handle(&out)), fakejni::Handle(&d));
        return out.bytes;
    }

    // Runs body(env, k) on n threads started together, each with its own
    // environment.
    template <class Body>
    static void OnThreads(int n, Body body)
    {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < n; ++k) {
            threads.emplace_back([&, k] {
                fakejni::Env e;
                ready.fetch_add(1);
                while (ready.load() < n)
                    std::this_thread::yield();
                body(&e.env, k);
            });
        }
        for (auto& t : threads)
            t.join();
    }

    // The images each description gives built on its own, one after the
    // other.
    std::vector<Image> SerialImages()
    {
        std::vector<Image> out;
        for (auto& d : descriptions)
            out.push_back(Create(&main.env, *d));
        return out;
    }

    fakejni::Env main;
    std::vector<std::unique_ptr<fakejni::Description>> descriptions;
    std::vector<const char*> names;
    static Natives sNatives;
};

Natives KestrimoThreads::sNatives = {};

TEST_F(KestrimoThreads, ConcurrentBuildsEachGetTheirImage)
{
    ASSERT_TRUE(Reload(&main.env));
    sNatives.initForDevice(&main.env, nullptr, 0);
    const std::vector<Image> want = SerialImages();
    ASSERT_EQ(want.size(), 8u);
    EXPECT_EQ(want[0], enginecases::ReadDataFile("golden/humbuckers_series.img"));
    EXPECT_EQ(want[1], enginecases::ReadDataFile("golden/humbuckers_parallel.img"));
    for (size_t k = 1; k < want.size(); ++k)
        EXPECT_NE(want[k], want[k - 1]) << names[k];

    constexpr int kBuilds = 10;
    std::atomic<int> wrong{0};
    OnThreads(8, [&](JNIEnv* env, int k) {
        for (int i = 0; i < kBuilds; ++i) {
            if (Create(env, *descriptions[static_cast<size_t>(k)]) != want[static_cast<size_t>(k)]) {
                wrong.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0) << "of " << 8 * kBuilds;
}

TEST_F(KestrimoThreads, BuildsRacingClearAndReload)
{
    ASSERT_TRUE(Reload(&main.env));
    sNatives.initForDevice(&main.env, nullptr, 0);
    const std::vector<Image> want = SerialImages();

    // Each builder does a fixed number of builds and the reloader keeps
    // reloading until they are all done: the library's lock need not be
    // fair, so the amount of work is fixed on the builders' side.
    constexpr int kBuilds = 4;
    std::atomic<int> building{7};
    std::atomic<int> failedReloads{0};
    OnThreads(8, [&](JNIEnv* env, int k) {
        if (k == 0) {
            do {
                if (!Reload(env))
                    failedReloads.fetch_add(1);
            } while (building.load() > 0);
            return;
        }
        for (int i = 0; i < kBuilds; ++i)
            Create(env, *descriptions[static_cast<size_t>(k)]);
        building.fetch_sub(1);
    });
    EXPECT_EQ(failedReloads.load(), 0);
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(Create(&main.env, *descriptions[k]), want[k]) << names[k];
}

}  // namespace
