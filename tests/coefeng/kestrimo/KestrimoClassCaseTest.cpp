// Description and pickup-defaults classes that lack fields or declare them
// with other types, through a real JVM with -Xcheck:jni (host only).
//
// The natives resolve field IDs from the first object's class and keep them
// for the library's lifetime, so each case must be the first to reach the
// library in its process: CTest runs each case with its own --gtest_filter,
// and run without a filter this program starts itself once per case, the
// way a death test runs its child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KestrimoJvm.h"

namespace kestrimotest {
namespace {

class KestrimoClassCase : public KestrimoJvmTest {};

TEST_F(KestrimoClassCase, MissingFieldsKeepDefaultsAndTheErrorReachesTheCaller)
{
    LoadFixtures();
    InitForDevice(0);
    jclass cls = TestClass("kestrimotest.MissingFieldsDescription");
    ASSERT_NE(cls, nullptr);
    HCEPatchDescription d = enginecases::Cases()[6].d;  // sitar with alternate tuning
    d.trim = -3.0f;                                     // none of these reach the build:
    d.tone_knob_function = 4;
    d.drone_tune[0] = 99.0f;
    jobject desc = Describe(cls, d, 0);

    HCEPatchDescription expected = d;
    expected.trim = 0.0f;
    expected.tone_knob_function = 1;
    expected.drone_tune[0] = 220.0f;
    Create(Describe(enginecases::Cases()[2].d));  // the primer
    const Image first = Create(desc);
    // The first failed lookup (in lookup order) is thrown when the call
    // returns; nothing else is pending during the call (-Xcheck:jni).
    const std::string error = zttest::TakeException(env);
    EXPECT_NE(error.find("NoSuchFieldError"), std::string::npos) << error;
    EXPECT_NE(error.find("m_tone_knob_function"), std::string::npos) << error;
    EXPECT_EQ(first, Expected(expected, false, -1));  // no m_block_mask: -1

    // A full description is of another class: resolved again, cleanly.
    Create(Describe(enginecases::Cases()[2].d));
    EXPECT_EQ(zttest::TakeException(env), "");
    // Back to the class with missing fields: resolved again, its error again.
    const Image again = Create(desc);
    EXPECT_NE(zttest::TakeException(env).find("m_tone_knob_function"), std::string::npos);
    EXPECT_EQ(again, first);
}

TEST_F(KestrimoClassCase, FirstCallsOfOneMissingFieldClassLookUpOnce)
{
    LoadFixtures();
    InitForDevice(0);
    jclass cls = TestClass("kestrimotest.MissingFieldsDescription");
    jobject desc = Describe(cls, enginecases::Cases()[1].d, 0);
    const Image first = Create(desc);
    EXPECT_NE(zttest::TakeException(env).find("NoSuchFieldError"), std::string::npos);
    // A second object of the same class goes through the cached IDs.
    jobject again = Describe(cls, enginecases::Cases()[1].d, 0);
    const Image second = Create(again);
    EXPECT_EQ(zttest::TakeException(env), "");
    EXPECT_EQ(WordAt(second, 36), WordAt(first, 36));
    EXPECT_EQ(WordAt(second, 36), 0x1007Fu);  // function 1 (missing), position 0.5 saved
}

TEST_F(KestrimoClassCase, WrongTypesCountAsMissing)
{
    LoadFixtures();
    InitForDevice(0);
    jclass cls = TestClass("kestrimotest.WrongTypeDescription");
    ASSERT_NE(cls, nullptr);
    // Every correctly typed field from the humbucker pair; the wrongly typed
    // ones hold other values in Java (body 0x3100001 as a long, acoustic 1
    // as an int, trim -6 as a double, mask 0 as a float, position as a
    // Float object).
    const HCEPatchDescription pair = enginecases::TwoPickups(enginecases::kHumbucker, false);
    jobject desc = Describe(cls, pair, 0);
    HCEPatchDescription expected = pair;
    expected.body_modelID = -1;  // falls back to the default body
    expected.is_acoustic = false;
    expected.trim = 0.0f;
    expected.pickup1_position = 0.0f;
    Create(Describe(enginecases::Cases()[2].d));
    const Image img = Create(desc);
    const std::string error = zttest::TakeException(env);
    EXPECT_NE(error.find("NoSuchFieldError"), std::string::npos) << error;
    EXPECT_NE(error.find("m_body_modelID"), std::string::npos) << error;  // first in lookup order
    EXPECT_EQ(img, Expected(expected, false, -1));
}

TEST_F(KestrimoClassCase, PickupDefaultsClassWithMissingAndWrongFields)
{
    LoadFixtures();
    jclass cls = TestClass("kestrimotest.PartialPickupDefaults");
    jobject out = NewObject(cls);
    // The native returns true, but a call that ends with an exception
    // pending has no result for its caller.
    GetPickupDefaults(enginecases::kSolidBody, out);
    const std::string error = zttest::TakeException(env);
    EXPECT_NE(error.find("m_has_middle"), std::string::npos) << error;
    auto f = [&](const char* name) { return env->GetFloatField(out, env->GetFieldID(cls, name, "F")); };
    EXPECT_TRUE(env->GetBooleanField(out, env->GetFieldID(cls, "m_has_bridge", "Z")));
    EXPECT_TRUE(env->GetBooleanField(out, env->GetFieldID(cls, "m_has_neck", "Z")));
    EXPECT_EQ(env->GetDoubleField(out, env->GetFieldID(cls, "m_bridge_pos", "D")), -1.0);  // untouched
    EXPECT_EQ(f("m_middle_pos"), 3.875f);
    EXPECT_EQ(f("m_neck_pos"), 6.25f);
    EXPECT_EQ(f("m_bridge_angle"), 8.0f);
    EXPECT_EQ(f("m_middle_angle"), 0.0f);
    // Cached: a second call looks nothing up again.
    ASSERT_TRUE(GetPickupDefaults(enginecases::kHollowBody, out));
    EXPECT_EQ(zttest::TakeException(env), "");
    EXPECT_EQ(f("m_neck_pos"), 6.5f);
}

}  // namespace
}  // namespace kestrimotest

namespace {

// Runs every test of this program in a process of its own.
int RunEachInItsOwnProcess(const char* self)
{
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    int failed = 0;
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string filter =
                std::string("--gtest_filter=") + suite.name() + "." + suite.GetTestInfo(t)->name();
            const pid_t pid = fork();
            if (pid == 0) {
                execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "%s failed\n", filter.c_str());
                ++failed;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool filtered = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0 || std::strncmp(argv[i], "--gtest_list", 12) == 0) {
            filtered = true;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    // No JVM exists yet, so the children start from a clean process.
    if (!filtered)
        return RunEachInItsOwnProcess("/proc/self/exe");
    return RUN_ALL_TESTS();
}
