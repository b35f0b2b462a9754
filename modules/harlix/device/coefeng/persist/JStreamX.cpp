// Byte stream over a Java input or output stream through the JNI (user mode,
// inside the editor's JVM).
#include "JStreamX.h"

#include <algorithm>

namespace {

// Bytes moved per write(byte[],int,int) call: one Java array of this size
// lives for the length of one Write.
constexpr uint32_t kChunkBytes = 4096;

}  // namespace

JStreamX::JStreamX(JNIEnv* env, jobject stream) : fStream(stream), fEnv(env)
{
    if (!env || !stream)
        return;

    // Each lookup below may leave an exception pending (missing class or
    // method); no further JNI call is made after one does.
    jclass outputClass = env->FindClass("java/io/OutputStream");
    if (!outputClass || env->ExceptionCheck()) {
        if (outputClass)
            env->DeleteLocalRef(outputClass);
        return;
    }
    jclass streamClass = env->GetObjectClass(stream);
    bool found = streamClass != nullptr;
    if (found) {
        fIsOutput = env->IsInstanceOf(stream, outputClass) == JNI_TRUE;
        if (fIsOutput) {
            fFlushMethod = env->GetMethodID(streamClass, "flush", "()V");
            found = fFlushMethod && !env->ExceptionCheck();
            if (found)
                fByteMethod = env->GetMethodID(streamClass, "write", "(I)V");
            found = found && fByteMethod && !env->ExceptionCheck();
            if (found)
                fBlockMethod = env->GetMethodID(streamClass, "write", "([BII)V");
        } else {
            fByteMethod = env->GetMethodID(streamClass, "read", "()I");
            found = fByteMethod && !env->ExceptionCheck();
            if (found)
                fBlockMethod = env->GetMethodID(streamClass, "read", "([BII)I");
        }
        found = found && fBlockMethod && !env->ExceptionCheck();
        env->DeleteLocalRef(streamClass);
    }
    env->DeleteLocalRef(outputClass);
    fValid = found;
}

bool JStreamX::CheckException()
{
    if (fEnv->ExceptionCheck())
        fError = true;
    return fError;
}

int JStreamX::CallReadByte()
{
    const jint r = fEnv->CallIntMethod(fStream, fByteMethod);
    if (CheckException())
        return -1;
    if (r < 0) {
        NoteEndOfData();
        return -1;
    }
    return r & 0xFF;
}

int JStreamX::ReadByte()
{
    if (!CanRead())
        return -1;
    return CallReadByte();
}

uint32_t JStreamX::Read(uint8_t* buffer, uint32_t count)
{
    if (!fValid || fIsOutput)
        return kNoCount;
    // One read() call per byte, never the block method: InputStream's
    // default read(byte[],int,int) catches an IOException thrown after the
    // first byte of a block and answers a short count, so a stream failing
    // mid-way would look like its end and its exception would be lost.
    uint32_t got = 0;
    while (got < count && !fError) {
        const int b = CallReadByte();
        if (b < 0)
            break;
        buffer[got++] = static_cast<uint8_t>(b);
    }
    return got;
}

bool JStreamX::WriteByte(uint8_t b)
{
    if (!CanWrite())
        return false;
    fEnv->CallVoidMethod(fStream, fByteMethod, jint(b));
    return !CheckException();
}

uint32_t JStreamX::Write(const uint8_t* buffer, uint32_t count)
{
    if (!fValid || !fIsOutput)
        return kNoCount;
    if (fError || count == 0)
        return 0;

    jbyteArray chunk = fEnv->NewByteArray(static_cast<jsize>(std::min(count, kChunkBytes)));
    if (!chunk) {
        fError = fEnv->ExceptionCheck() == JNI_TRUE;
        return 0;
    }
    uint32_t written = 0;
    while (written < count) {
        const jint n = static_cast<jint>(std::min(count - written, kChunkBytes));
        fEnv->SetByteArrayRegion(chunk, 0, n, reinterpret_cast<const jbyte*>(buffer + written));
        fEnv->CallVoidMethod(fStream, fBlockMethod, chunk, jint(0), n);
        if (CheckException())
            break;
        written += static_cast<uint32_t>(n);
    }
    fEnv->DeleteLocalRef(chunk);
    return written;
}

void JStreamX::Flush()
{
    if (!CanWrite())
        return;
    fEnv->CallVoidMethod(fStream, fFlushMethod);
    CheckException();
}
