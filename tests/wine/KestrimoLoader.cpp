// Runs the real Kestrimo.dll (Windows, i686) as the editor's JVM does,
// without a JVM: the library is loaded with LoadLibraryW, its six natives
// are looked up by their decorated export names and called with a JNI
// environment that provides only the functions the library calls (the
// fake environment of the host thread tests, every other slot a trap).
//
// For each placement of the library (at its preferred base, and relocated
// because that base is reserved first), twice with nativeClearAllDefs in
// between: load every definition fixture, read the pickup defaults of the
// two fixture bodies, and build every golden case, comparing the image
// byte for byte with data/golden/<case>.img.
//
// Usage: kestrimo_loader <Kestrimo.dll>. The fixtures are read from the
// source tree (COEFENG_TEST_DATA).
#include "WineJni.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EngineCases.h"
#include "FakeJni.h"
#include "HCEDescriptionFields.h"
#include "ZtHarlixHWPatch.h"

namespace {

using Image = std::vector<uint8_t>;
// Length of every image buffer Create hands to the library, and of each golden file; GoldenImages
// also uses it as the "no difference found" value of firstDiff.
constexpr size_t kBytes = ZtHarlixHWPatch::kImageBytes;

// The pickup-defaults object the editor passes: the nine fields of
// kHCEPickupDefaultsFields, in table order (three booleans, six floats).
struct PickupDefaults : fakejni::Object {
    PickupDefaults() : fakejni::Object(fakejni::Kind::kClass) {}
    // Set by SetBooleanField for field indices below kBridgePos, so has[i] follows the i-th entry
    // of kHCEPickupDefaultsFields.
    bool has[3] = {};
    // Set by SetFloatField at index i - kBridgePos, so the field at table index kBridgePos lands
    // in value[0] and the next five follow in table order.
    float value[6] = {};  // bridge, middle, neck position; then their angles
};

// The jclass GetObjectClass returns for a registered defaults object; GetFieldID recognises the
// class only by this address.
fakejni::Class gPickupDefaultsClass(fakejni::Kind::kClass);
// Holds pointers to stack objects only while PickupDefaultsOfTheFixtureBodies runs; it is cleared
// before they go out of scope, so no stale pointer stays registered.
std::vector<const PickupDefaults*> gDefaultsObjects;

// Compares obj with the handle of each registered object in turn; with nothing registered, every
// object is an ordinary fake object.
bool IsDefaults(jobject obj)
{
    for (const PickupDefaults* d : gDefaultsObjects) {
        if (fakejni::Handle(const_cast<PickupDefaults*>(d)) == obj)
            return true;
    }
    return false;
}

// Registered defaults objects report the pickup-defaults class, so the library's field lookups for
// them come to the GetFieldID below; every other object is answered by the host fake environment.
jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj)
{
    if (IsDefaults(obj))
        return reinterpret_cast<jclass>(&gPickupDefaultsClass);
    return fakejni::GetObjectClass(env, obj);
}

// Field ids for the pickup-defaults class are the table index plus one, so the first entry gets id
// 1 rather than a null id, which JNI callers take as failure; a name or signature not in the table
// gives nullptr. Other classes go to the host fake.
jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig)
{
    if (cls != reinterpret_cast<jclass>(&gPickupDefaultsClass))
        return fakejni::GetFieldID(env, cls, name, sig);
    for (size_t i = 0; i < kHCENumPickupDefaultsFields; ++i) {
        if (std::strcmp(kHCEPickupDefaultsFields[i].name, name) == 0 &&
            std::strcmp(kHCEPickupDefaultsFields[i].sig, sig) == 0) {
            return reinterpret_cast<jfieldID>(i + 1);
        }
    }
    return nullptr;
}

// Inverse of GetFieldID's numbering: id 1 gives index 0.
size_t DefaultsIndex(jfieldID id)
{
    return reinterpret_cast<uintptr_t>(id) - 1;
}

// Treats obj as a PickupDefaults without checking; ids at or past kBridgePos are ignored, so a
// boolean write to a float field changes nothing.
void JNICALL SetBooleanField(JNIEnv*, jobject obj, jfieldID id, jboolean v)
{
    auto* d = static_cast<PickupDefaults*>(fakejni::Of(obj));
    const size_t i = DefaultsIndex(id);
    if (i < kBridgePos)
        d->has[i] = v == JNI_TRUE;
}

// Only indices from kBridgePos up to the table's end are stored, shifted down by kBridgePos;
// boolean indices are ignored.
void JNICALL SetFloatField(JNIEnv*, jobject obj, jfieldID id, jfloat v)
{
    auto* d = static_cast<PickupDefaults*>(fakejni::Of(obj));
    const size_t i = DefaultsIndex(id);
    if (i >= kBridgePos && i < kHCENumPickupDefaultsFields)
        d->value[i - kBridgePos] = v;
}

// The host fake environment's functions, the pickup-defaults class added,
// every other slot a trap.
const JNINativeInterface_* Functions()
{
    // Built once on first use: it starts from the trapping table, so any function the library
    // calls that is not copied here fails the run, then takes the host fake's functions and
    // finally installs the four pickup-defaults overrides.
    static const JNINativeInterface_ table = [] {
        JNINativeInterface_ t = winejni::TrappingEnvTable();
        const JNINativeInterface_* fake = fakejni::Functions();
        t.FindClass = fake->FindClass;
        t.IsInstanceOf = fake->IsInstanceOf;
        t.IsSameObject = fake->IsSameObject;
        t.DeleteLocalRef = fake->DeleteLocalRef;
        t.DeleteWeakGlobalRef = fake->DeleteWeakGlobalRef;
        t.NewWeakGlobalRef = fake->NewWeakGlobalRef;
        t.ExceptionCheck = fake->ExceptionCheck;
        t.ExceptionOccurred = fake->ExceptionOccurred;
        t.ExceptionClear = fake->ExceptionClear;
        t.Throw = fake->Throw;
        t.GetMethodID = fake->GetMethodID;
        t.CallIntMethodV = fake->CallIntMethodV;
        t.GetBooleanField = fake->GetBooleanField;
        t.GetIntField = fake->GetIntField;
        t.GetFloatField = fake->GetFloatField;
        t.GetArrayLength = fake->GetArrayLength;
        t.SetByteArrayRegion = fake->SetByteArrayRegion;
        // These two answer defaults objects locally and pass everything else to the fake; the two
        // setters below serve defaults objects only.
        t.GetObjectClass = GetObjectClass;
        t.GetFieldID = GetFieldID;
        t.SetBooleanField = SetBooleanField;
        t.SetFloatField = SetFloatField;
        return t;
    }();
    return &table;
}

// The stdcall-decorated name the 32-bit module exports: a leading underscore, the JNI name, then @
// and the argument bytes; nativeInitForDevice takes JNIEnv*, jclass and jint, three 4-byte
// arguments, hence @12, and nativeClearAllDefs takes two, hence @8.
#define KESTRIMO_EXPORT(name, bytes) "_Java_modules_harlix_device_coefeng_Kestrimo_" #name "@" #bytes

// Entry points of the six natives; each stays null until ResolveAll finds it, and Run calls them
// without checking.
struct Natives {
    jboolean(JNICALL* initForDevice)(JNIEnv*, jclass, jint) = nullptr;
    jboolean(JNICALL* loadBodyDef)(JNIEnv*, jclass, jobject, jint) = nullptr;
    jboolean(JNICALL* loadPickupDef)(JNIEnv*, jclass, jobject, jint) = nullptr;
    void(JNICALL* clearAllDefs)(JNIEnv*, jclass) = nullptr;
    jboolean(JNICALL* getPickupDefaults)(JNIEnv*, jclass, jint, jobject) = nullptr;
    void(JNICALL* createHWPatch)(JNIEnv*, jclass, jbyteArray, jobject) = nullptr;
};

template <class F>
bool Resolve(HMODULE module, const char* name, F& f, winejni::Checks& checks)
{
    // The export address goes through void* to reach the native's function pointer type; a missing
    // export leaves f null and fails the check.
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    const std::string what = std::string("export ") + name + " resolves";
    return checks.Expect(f != nullptr, what.c_str());
}

bool ResolveAll(HMODULE module, Natives& n, winejni::Checks& checks)
{
    // Each later Resolve runs before the && ok, so a missing export does not stop the others from
    // being looked up and reported.
    bool ok = Resolve(module, KESTRIMO_EXPORT(nativeInitForDevice, 12), n.initForDevice, checks);
    ok = Resolve(module, KESTRIMO_EXPORT(nativeLoadBodyDef, 16), n.loadBodyDef, checks) && ok;
    ok = Resolve(module, KESTRIMO_EXPORT(nativeLoadPickupDef, 16), n.loadPickupDef, checks) && ok;
    ok = Resolve(module, KESTRIMO_EXPORT(nativeClearAllDefs, 8), n.clearAllDefs, checks) && ok;
    ok = Resolve(module, KESTRIMO_EXPORT(nativeGetPickupDefaults, 16), n.getPickupDefaults, checks) && ok;
    ok = Resolve(module, KESTRIMO_EXPORT(nativeCreateHWPatch, 16), n.createHWPatch, checks) && ok;
    return ok;
}

class Run {
public:
    // Keeps a reference to the Natives, which must outlive the Run; the one fEnv it sets up is
    // passed to every native call.
    Run(const Natives& n, winejni::Checks& checks) : fN(n), fChecks(checks) { fEnv.functions = Functions(); }

    void LoadFixtures()
    {
        for (const auto& def : enginecases::Definitions()) {
            // Each definition is served from an in-memory stream over its bytes.
            fakejni::InputStream in(def.bytes);
            const jobject h = fakejni::Handle(&in);
            // The definition's body flag picks which loader native reads it.
            const jboolean ok =
                def.body ? fN.loadBodyDef(&fEnv, nullptr, h, def.id) : fN.loadPickupDef(&fEnv, nullptr, h, def.id);
            char what[96];
            std::snprintf(what, sizeof what, "definition 0x%X loads from its whole stream", unsigned(def.id));
            // Success needs both JNI_TRUE and the stream consumed to its last byte.
            fChecks.Expect(ok == JNI_TRUE && in.position == in.bytes.size(), what);
        }
    }

    // The two fixture bodies' placements, as the JVM tests read them.
    void PickupDefaultsOfTheFixtureBodies()
    {
        // Stack objects, registered next so that GetObjectClass and the field functions treat
        // their handles as pickup-defaults objects.
        PickupDefaults solid, hollow, unknown;
        gDefaultsObjects = {&solid, &hollow, &unknown};
        fChecks.Expect(
            fN.getPickupDefaults(&fEnv, nullptr, enginecases::kSolidBody, fakejni::Handle(&solid)) == JNI_TRUE,
            "pickup defaults of the solid body");
        fChecks.Expect(solid.has[0] && solid.has[1] && solid.has[2] && solid.value[0] == 1.625f &&
                           solid.value[1] == 3.875f && solid.value[2] == 6.25f && solid.value[3] == 8.0f &&
                           solid.value[5] == -2.5f,
                       "the solid body's three placements");
        fChecks.Expect(
            fN.getPickupDefaults(&fEnv, nullptr, enginecases::kHollowBody, fakejni::Handle(&hollow)) == JNI_TRUE,
            "pickup defaults of the hollow body");
        fChecks.Expect(
            hollow.has[0] && !hollow.has[1] && hollow.has[2] && hollow.value[1] == 4.0f && hollow.value[2] == 6.5f,
            "the hollow body's placements, without a middle pickup");
        // 0x123 is passed as a body id for which the checks expect false and no field written, so
        // has[0] and value[0] keep their zero start values.
        fChecks.Expect(fN.getPickupDefaults(&fEnv, nullptr, 0x123, fakejni::Handle(&unknown)) == JNI_FALSE &&
                           !unknown.has[0] && unknown.value[0] == 0.0f,
                       "an unknown body gives false and leaves the object untouched");
        gDefaultsObjects.clear();
    }

    Image Create(const HCEPatchDescription& d, int32_t mask)
    {
        // Wraps the description and block mask as the fake object the library reads from, and
        // gives it a kBytes output array.
        fakejni::Description desc(d, mask);
        fakejni::ByteArray out(kBytes);
        fN.createHWPatch(&fEnv, nullptr, reinterpret_cast<jbyteArray>(fakejni::Handle(&out)), fakejni::Handle(&desc));
        return out.bytes;
    }

    // Each golden case as the JVM tests build it: the device set up, a
    // primer build, then the case.
    void GoldenImages(const char* label)
    {
        // Taken once, so cases[2] used for the primer build refers to the same list; the list
        // needs at least three cases.
        const auto cases = enginecases::Cases();
        for (const enginecases::Case& c : cases) {
            // The case's device flag chooses which of two values initialises the device before
            // each case.
            fN.initForDevice(&fEnv, nullptr, c.device ? 0x70005 : 0);
            // A primer build whose image is discarded, mask -1, so each case runs after a previous
            // build as in the JVM tests.
            Create(cases[2].d, -1);
            const Image img = Create(c.d, c.blockMask);
            const Image golden = enginecases::ReadDataFile(std::string("golden/") + c.name + ".img");
            std::string what = std::string(label) + ": golden image " + c.name;
            // A golden file of the wrong size counts as unreadable: the check fails, the case is
            // skipped and not counted in fImages.
            if (golden.size() != kBytes) {
                fChecks.Expect(false, (what + " is readable").c_str());
                continue;
            }
            // Stops at the first differing byte: with images differing at bytes 10 and 20,
            // firstDiff becomes 10 and the message reports only that one.
            size_t firstDiff = kBytes;
            for (size_t i = 0; i < kBytes && firstDiff == kBytes; ++i) {
                if (img[i] != golden[i])
                    firstDiff = i;
            }
            if (firstDiff != kBytes)
                what += " differs from byte " + std::to_string(firstDiff);
            fChecks.Expect(firstDiff == kBytes, what.c_str());
            // Counts every compared image, matching or not.
            ++fImages;
        }
    }

    // Called between passes so the second pass loads every definition into an emptied library.
    void ClearAllDefs() { fN.clearAllDefs(&fEnv, nullptr); }

    int images() const { return fImages; }

private:
    const Natives& fN;
    winejni::Checks& fChecks;
    JNIEnv fEnv;
    int fImages = 0;
};

}  // namespace

// Wrong argument count exits with 2; otherwise the exit code comes from checks.Finish.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrimo_loader <Kestrimo.dll>\n");
        return 2;
    }
    winejni::Checks checks;
    for (const bool relocated : {false, true}) {
        const char* placement = relocated ? "relocated" : "at its preferred base";
        // Placement false loads at the preferred base; true reserves that base first so the loader
        // has to relocate the image.
        winejni::Placement p = winejni::LoadPlaced(argv[1], relocated, checks);
        Natives natives;
        // A failed load or a missing export skips the run for this placement, but the placement is
        // still released below.
        if (p.module && ResolveAll(p.module, natives, checks)) {
            Run run(natives, checks);
            for (int pass = 1; pass <= 2; ++pass) {
                // The second pass checks that clearing and reloading give the same defaults and
                // images as the first.
                if (pass > 1)
                    run.ClearAllDefs();
                run.LoadFixtures();
                run.PickupDefaultsOfTheFixtureBodies();
                const std::string label = std::string(placement) + ", pass " + std::to_string(pass);
                run.GoldenImages(label.c_str());
            }
            // fakejni counts block reads of its input streams; after both passes none is expected.
            checks.Expect(fakejni::gBlockReads.load() == 0, "no block reads of the input streams");
            std::printf("kestrimo_loader: %s at %p (preferred %p): %d images compared\n", placement,
                        static_cast<void*>(p.module), reinterpret_cast<void*>(p.preferred), run.images());
        }
        winejni::Release(p, checks);
    }
    return checks.Finish("kestrimo_loader");
}
