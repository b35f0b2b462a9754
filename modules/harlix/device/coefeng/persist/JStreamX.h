// Byte stream over a java.io.InputStream or java.io.OutputStream reached
// through the JNI (user mode, inside the editor's JVM).
//
// A Java exception thrown by the stream stays pending for the native caller
// to see when it returns to Java; from then on this stream makes no further
// JNI call (ReadByte gives -1, Read and Write give 0, WriteByte false). A
// stream whose class or methods cannot be looked up is not valid, and every
// operation fails the same way.
//
// Threads: only the thread of the native call whose JNIEnv it holds, for the
// length of that call.
#ifndef ZT_JSTREAMX_H
#define ZT_JSTREAMX_H

#include <jni.h>

#include "IStreamX.h"

class JStreamX : public IStreamX {
public:
    // stream: a local reference of the current native call; neither closed
    // nor released here.
    JStreamX(JNIEnv* env, jobject stream);
    JStreamX(const JStreamX&) = delete;
    JStreamX& operator=(const JStreamX&) = delete;

    // Input streams, through read() only (read(byte[],int,int) is looked up
    // but never called). Output streams: none.
    int ReadByte() override;
    uint32_t Read(uint8_t* buffer, uint32_t count) override;
    // Output streams: write(int), write(byte[],int,int) and flush().
    bool WriteByte(uint8_t b) override;
    uint32_t Write(const uint8_t* buffer, uint32_t count) override;
    void Flush() override;

    // A Java exception was seen (and is left pending), or the stream is not
    // usable.
    bool HasError() const override { return fError || !fValid; }
    bool JavaExceptionSeen() const { return fError; }
    bool IsValid() const { return fValid; }
    bool IsOutput() const { return fIsOutput; }

private:
    bool CanRead() const { return fValid && !fIsOutput && !fError; }
    bool CanWrite() const { return fValid && fIsOutput && !fError; }
    // Notes a pending exception after a Java call; true when one is pending.
    bool CheckException();
    // One call of read(); the byte, or -1 (end of data or exception).
    int CallReadByte();

    bool fError = false;
    bool fValid = false;
    bool fIsOutput = false;
    jobject fStream;                   // Borrowed; a local reference of the native call.
    JNIEnv* fEnv;                      // Borrowed; the calling thread's environment.
    jmethodID fByteMethod = nullptr;   // read()I or write(I)V
    jmethodID fBlockMethod = nullptr;  // read([BII)I (never called) or write([BII)V
    jmethodID fFlushMethod = nullptr;  // flush()V, output only
};

#endif
