// Abstract byte stream of the coefficient engine's serial persistence (user
// mode, inside the editor's JVM). Multi-byte values are big-endian: int32
// and float 4 bytes, int64 and double 8 bytes, most significant first; a
// bool is one byte.
//
// Reads never leave a value partly undefined: bytes that did not arrive read
// as zero, and the stream remembers that a read came up short so that a
// loader can refuse the result (ReadIncomplete).
//
// Threads: one caller at a time.
#ifndef ZT_ISTREAMX_H
#define ZT_ISTREAMX_H

#include <cstdint>
#include <string>

class IStreamX {
public:
    // Count returned by Read and Write when the stream cannot do them at all.
    static constexpr uint32_t kNoCount = 0xFFFFFFFFu;

    virtual ~IStreamX() = default;

    // Next byte 0..255, or -1 at the end of data or on failure.
    virtual int ReadByte() = 0;
    // True when the byte was written.
    virtual bool WriteByte(uint8_t b) = 0;
    virtual void Flush() = 0;
    // Bytes read into buffer (stops early at the end of data or on failure),
    // or kNoCount when the stream cannot be read.
    virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
    // Bytes written, or kNoCount when the stream cannot be written.
    virtual uint32_t Write(const uint8_t* buffer, uint32_t count) = 0;

    // Length, position and seek: -1 / false on streams that cannot answer
    // (a Java stream cannot).
    virtual int32_t Length() { return -1; }
    virtual bool Seek(uint32_t position)
    {
        (void)position;
        return false;
    }
    virtual int32_t Position() { return -1; }

    // Typed values; each returns the stream so calls can be chained.
    // WriteString writes the characters and a terminating zero byte so that
    // ReadString reads back what was written.
    virtual IStreamX& WriteString(const std::string& text);
    virtual IStreamX& WriteBool(bool b);
    virtual IStreamX& WriteDouble(double d);
    virtual IStreamX& WriteFloat(float f);
    virtual IStreamX& WriteInt64(int64_t v);
    virtual IStreamX& WriteInt32(int32_t v);
    // Clears text, then appends bytes up to (not including) the first byte
    // that is zero or has its top bit set, or to the end of data; that byte
    // is consumed.
    virtual IStreamX& ReadString(std::string& text);
    // ReadByte() != 0: a byte that is not there (-1) reads as true.
    virtual IStreamX& ReadBool(bool& b);
    virtual IStreamX& ReadDouble(double& d);
    virtual IStreamX& ReadFloat(float& f);
    virtual IStreamX& ReadInt64(int64_t& v);
    virtual IStreamX& ReadInt32(int32_t& v);

    // ---- Outcome of the reads so far ----------------------------------------

    // A read asked for bytes after the end of the data.
    bool HitEndOfData() const { return fEndOfData; }
    // The stream failed (a Java exception, an unusable stream).
    virtual bool HasError() const { return false; }
    // Some value read so far is not what the writer wrote: end of data or
    // failure. A loader checks this before keeping what it read.
    bool ReadIncomplete() const { return fEndOfData || HasError(); }

protected:
    // Implementations call this when the source reports its end.
    void NoteEndOfData() { fEndOfData = true; }

private:
    // Reads n bytes for one value; missing bytes stay zero and mark the read
    // as short.
    void ReadValueBytes(uint8_t* bytes, uint32_t n);

    bool fEndOfData = false;
};

#endif
