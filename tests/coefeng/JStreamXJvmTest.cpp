// Byte streams over real Java streams in an in-process JVM: decoding,
// end of data, exceptions left pending, unusable objects (host only).
#include "JStreamX.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "JvmHarness.h"
#include "SerialPersistance.h"
#include "ZtHTBodyModel.h"
#include "ZtHTPickupModel.h"

namespace {

// A local-reference frame per test, so references do not pile up on the
// harness's long-lived thread.
class JStreamXJvmTest : public testing::Test {
protected:
    // Each test gets the harness's JNIEnv and pushes a frame with room for 64 local references;
    // the assertion stops the test before any helper creates a reference without a frame.
    void SetUp() override
    {
        env = zttest::Env();
        ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
    }
    void TearDown() override
    {
        // A test that makes the stream throw must take the exception itself, otherwise it is still
        // pending here and the test fails.
        EXPECT_EQ(zttest::TakeException(env), "");
        // -Xcheck:jni reports JNI misuse (a call with an exception pending, an
        // unchecked exception) as a warning.
        EXPECT_EQ(zttest::TakeJvmMessages().find("WARNING"), std::string::npos);
        // Popping with nullptr frees every local reference made since SetUp and returns none, so
        // the helpers' streams, classes and arrays are never deleted one by one.
        env->PopLocalFrame(nullptr);
    }

    // Copies bytes into a Java byte array and wraps it in a ByteArrayInputStream, so the stream
    // yields exactly those bytes and then end of data.
    jobject NewInputStream(const std::vector<uint8_t>& bytes)
    {
        jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<const jbyte*>(bytes.data()));
        jclass cls = env->FindClass("java/io/ByteArrayInputStream");
        jmethodID ctor = env->GetMethodID(cls, "<init>", "([B)V");
        return env->NewObject(cls, ctor, array);
    }

    jobject NewObject(const char* className)
    {
        jclass cls = env->FindClass(className);
        jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
        return env->NewObject(cls, ctor);
    }

    // Returns an empty vector if toByteArray throws; the exception stays pending, so TearDown
    // reports it.
    std::vector<uint8_t> OutputBytes(jobject byteArrayOutputStream)
    {
        jclass cls = env->GetObjectClass(byteArrayOutputStream);
        jmethodID toByteArray = env->GetMethodID(cls, "toByteArray", "()[B");
        auto array = static_cast<jbyteArray>(env->CallObjectMethod(byteArrayOutputStream, toByteArray));
        if (env->ExceptionCheck())
            return {};
        std::vector<uint8_t> out(static_cast<size_t>(env->GetArrayLength(array)));
        env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
        return out;
    }

    JNIEnv* env = nullptr;
};

TEST_F(JStreamXJvmTest, DecodesBigEndianValues)
{
    // Read in order: 00 00 01 02 is the int 0x0102 = 258, 3F 80 00 00 is 1.0f, 3F F0 and six zeros
    // is 1.0, then 00 and 02 as two bools, then "abc" ended by 00, leaving only 0x64 unread.
    jobject in = NewInputStream({0x00, 0x00, 0x01, 0x02, 0x3F, 0x80, 0x00, 0x00, 0x3F, 0xF0, 0,   0,
                                 0,    0,    0,    0,    0x00, 0x02, 0x61, 0x62, 0x63, 0x00, 0x64});
    JStreamX s(env, in);
    ASSERT_TRUE(s.IsValid());
    EXPECT_FALSE(s.IsOutput());
    int32_t i = 0;
    float f = 0;
    double d = 0;
    bool b0 = true, b1 = false;
    std::string text;
    s.ReadInt32(i).ReadFloat(f).ReadDouble(d).ReadBool(b0).ReadBool(b1).ReadString(text);
    EXPECT_EQ(i, 258);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
    EXPECT_FALSE(b0);
    // The bool byte was 0x02, so any nonzero byte reads as true, not just 0x01.
    EXPECT_TRUE(b1);
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(s.ReadIncomplete());
    EXPECT_EQ(s.ReadByte(), 0x64);
    // -1 is the byte result once nothing is left, and it is what sets HitEndOfData.
    EXPECT_EQ(s.ReadByte(), -1);
    EXPECT_TRUE(s.HitEndOfData());
    EXPECT_FALSE(s.JavaExceptionSeen());
}

TEST_F(JStreamXJvmTest, ReadsLongStreamsAcrossChunks)
{
    std::vector<uint8_t> bytes(10000);
    // k * 7 + (k >> 8) varies over the whole buffer; k = 300 gives 2101, stored as 2101 mod 256 =
    // 53.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>(k * 7 + (k >> 8));
    JStreamX s(env, NewInputStream(bytes));
    std::vector<uint8_t> got(12000, 0xEE);
    // Asking for 12000 bytes returns the 10000 the stream held, so Read keeps reading until the
    // data runs out.
    EXPECT_EQ(s.Read(got.data(), 12000), 10000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
    EXPECT_EQ(got[10000], 0xEE);  // nothing stored past what arrived
    EXPECT_TRUE(s.HitEndOfData());
}

TEST_F(JStreamXJvmTest, LoadsPickupDefinitionAndReportsShortStream)
{
    std::ifstream file(std::string(COEFENG_TEST_DATA) + "/humbucker_hot.pickup.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file must hold exactly one serialized pickup model, or the values checked below would
    // come from the wrong offsets.
    ASSERT_EQ(bytes.size(), ZtHTPickupModel::kSerialBytes);
    {
        JStreamX s(env, NewInputStream(bytes));
        SerialPersistance p(s, Persistance::kRead);
        ZtHTPickupModel m;
        m.Persist(p);
        EXPECT_FALSE(p.ReadIncomplete());
        EXPECT_EQ(m.R_dc, 14200.0);
        EXPECT_TRUE(m.is_humbucker);
        EXPECT_EQ(m.coil_spacing[5], 0.5f);
    }
    {
        // The stream holds only the first 40 bytes, so the model's read runs out partway through.
        JStreamX s(env, NewInputStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)));
        SerialPersistance p(s, Persistance::kRead);
        ZtHTPickupModel m;
        m.Persist(p);
        EXPECT_TRUE(p.ReadIncomplete());
        EXPECT_TRUE(s.HitEndOfData());
        EXPECT_FALSE(s.JavaExceptionSeen());
        // coil_spacing[5] is read after the data has run out, so it keeps 0.0f.
        EXPECT_EQ(m.coil_spacing[5], 0.0f);
    }
}

TEST_F(JStreamXJvmTest, JavaExceptionStaysPendingAndStopsTheStream)
{
    // An unconnected pipe throws IOException from every read.
    JStreamX s(env, NewObject("java/io/PipedInputStream"));
    ASSERT_TRUE(s.IsValid());
    int32_t v = -1;
    s.ReadInt32(v);
    // A read that fails stores 0 rather than leaving the caller's -1.
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(s.JavaExceptionSeen());
    EXPECT_TRUE(s.ReadIncomplete());
    // End of data stays false, so callers can tell a Java exception apart from a stream that
    // simply ended.
    EXPECT_FALSE(s.HitEndOfData());
    ASSERT_TRUE(env->ExceptionCheck());  // still pending for the caller
    // No further Java call while it is pending (-Xcheck:jni would complain).
    EXPECT_EQ(s.ReadByte(), -1);
    uint8_t buf[4];
    EXPECT_EQ(s.Read(buf, 4), 0u);
    EXPECT_NE(zttest::TakeException(env).find("IOException"), std::string::npos);
}

TEST_F(JStreamXJvmTest, WritesToOutputStream)
{
    jobject out = NewObject("java/io/ByteArrayOutputStream");
    JStreamX s(env, out);
    ASSERT_TRUE(s.IsValid());
    EXPECT_TRUE(s.IsOutput());
    // The expected bytes are 258 big-endian (0 0 1 2), 1.0f (3F 80 00 00) and true written as 1,
    // then 0xFE.
    s.WriteInt32(258).WriteFloat(1.0f).WriteBool(true);
    EXPECT_TRUE(s.WriteByte(0xFE));
    s.Flush();
    EXPECT_EQ(OutputBytes(out), (std::vector<uint8_t>{0, 0, 1, 2, 0x3F, 0x80, 0, 0, 1, 0xFE}));
    // Reading an output stream is not possible.
    EXPECT_EQ(s.ReadByte(), -1);
    uint8_t buf[2];
    // kNoCount means the stream cannot read at all; a read that hit a Java exception returns 0
    // instead.
    EXPECT_EQ(s.Read(buf, 2), JStreamX::kNoCount);
    EXPECT_FALSE(s.JavaExceptionSeen());
}

TEST_F(JStreamXJvmTest, WriteExceptionStaysPending)
{
    JStreamX s(env, NewObject("java/io/PipedOutputStream"));
    ASSERT_TRUE(s.IsValid());
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(s.Write(bytes, 3), 0u);
    EXPECT_TRUE(s.JavaExceptionSeen());
    // After the failed Write, WriteByte returns false, so later writes also fail.
    EXPECT_FALSE(s.WriteByte(4));
    EXPECT_NE(zttest::TakeException(env).find("IOException"), std::string::npos);
}

TEST_F(JStreamXJvmTest, ObjectWithoutStreamMethodsIsNotValid)
{
    JStreamX s(env, NewObject("java/lang/Object"));
    EXPECT_FALSE(s.IsValid());
    // The failed method lookup's error stays pending for the caller.
    EXPECT_NE(zttest::TakeException(env).find("NoSuchMethodError"), std::string::npos);
    EXPECT_EQ(s.ReadByte(), -1);
    uint8_t buf[2];
    // An unusable object gives the same kNoCount as an output stream, and no Java exception is
    // seen.
    EXPECT_EQ(s.Read(buf, 2), JStreamX::kNoCount);
    EXPECT_TRUE(s.ReadIncomplete());

    JStreamX none(env, nullptr);
    EXPECT_FALSE(none.IsValid());
    int32_t v = 5;
    // A null object is also invalid, and the read still zeroes its target and marks the read
    // incomplete.
    none.ReadInt32(v);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(none.ReadIncomplete());
}

}  // namespace
