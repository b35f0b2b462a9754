// ZtStringEx: the core library's UTF-8 string (both builds).
//
// UTF-8 text in a buffer from the C heap, addressed by character index: a
// character is one UTF-8 sequence and its value one 16-bit unit (ZtWCHAR).
// The byte length and character count are cached; every change made through
// the class brings them up to date at once (an append measures and counts
// only the appended bytes), except GetBuffer, which leaves them stale until
// the next length query. An empty string either has no buffer or a buffer
// starting with NUL; both forms compare equal.
//
// Failed allocations raise the assertion report and leave the string
// unchanged (appends, growth) or empty (assignments); the repeat
// constructors throw the int -1 after their report. Invalid UTF-8 ends the
// text for counting, conversion, searching, comparison and folding.
//
// Threads: none. A string must not be used by two threads at once; const
// members update only the length caches, so even concurrent readers need
// their owner's lock.

#ifndef ZTSTRINGEX_H
#define ZTSTRINGEX_H

#include "zttypes.h"

class ZtStringEx {
public:
    // Empty, without buffer.
    ZtStringEx();
    // As the matching assignment on an empty string. Borrowed arguments.
    ZtStringEx(const char* text);
    ZtStringEx(const ZtStringEx& other);
    ZtStringEx(const ZtWCHAR* text);
    // c repeated; a char is widened as a signed 8-bit value. Throw -1 after
    // the assertion report when the buffer cannot be allocated.
    ZtStringEx(char c, ZtUINT32 repeat);
    ZtStringEx(ZtWCHAR c, ZtUINT32 repeat);
    virtual ~ZtStringEx();

    // --- Buffer management ---
    // Zeroes all fields; frees nothing.
    void Reset();
    // Frees the buffer, then Reset.
    void FreeBuffer();
    // First allocation only: 32, 64, 128, 256 or 1024 bytes by size class,
    // n + 1 from 1024 on; zero-filled. false when a buffer exists (reported)
    // or no memory.
    bool AllocBuffer(ZtUINT32 n);
    // Grows so that n bytes, and the text with its terminator, fit.
    bool ExpandBuffer(ZtUINT32 n);
    // FreeBuffer, then AllocBuffer(n).
    bool ReallocBuffer(ZtUINT32 n);
    // A writable buffer of at least max(n, GetLength()) bytes holding the
    // text; n should count the terminator. Leaves the caches stale for the
    // caller's writes. Null when growing fails. Borrowed; valid until the
    // next change of the string.
    char* GetBuffer(ZtUINT32 n);
    // c repeated: the buffer is reallocated for it. false when no memory.
    bool Fill(ZtWCHAR c, ZtUINT32 repeat);

    // --- Assignment ---
    ZtStringEx& operator=(const ZtStringEx& other);
    ZtStringEx& operator=(const ZtWCHAR* text);  // Null gives "".
    ZtStringEx& operator=(const char* text);     // Null gives ""; may lie in this string.
    ZtStringEx& operator=(ZtWCHAR c);            // The 0 unit gives "".
    ZtStringEx& operator=(char c);               // Widened as a signed 8-bit value.

    // --- Appending ---
    ZtStringEx& operator+=(const ZtStringEx& other);
    ZtStringEx& operator+=(const char* text);
    ZtStringEx& Append(const char* text);
    ZtStringEx& operator+=(const ZtWCHAR* text);
    ZtStringEx& operator+=(char c);          // The byte itself, unconverted.
    ZtStringEx& operator+=(ZtWCHAR c);       // Encoded as UTF-8.
    ZtStringEx& operator+=(ZtUINT32 value);  // "%u"
    ZtStringEx& operator+=(ZtINT32 value);   // "%d"
    ZtStringEx& operator+=(ZtUINT16 value);  // "%u"
    ZtStringEx& operator+=(ZtINT16 value);   // "%d"
    ZtStringEx& operator+=(bool value);      // "1" or "0"
    ZtStringEx& operator+=(float value);     // "%f", always with a '.'

    // --- Lengths and access ---
    ZtUINT32 GetLength() const;     // Bytes, terminator excluded.
    ZtUINT32 GetCharCount() const;  // Characters.
    bool IsEmpty() const;
    // The text, never null. A string without buffer first assigns itself ""
    // (a 32-byte buffer). Borrowed; valid until the next change.
    const char* GetUTF8();
    operator const char*() { return GetUTF8(); }
    // Const form: "" (static) for a string without buffer, nothing allocated.
    const char* GetUTF8() const;
    operator const char*() const { return GetUTF8(); }
    // The unit of character index; 0 beyond the text.
    ZtWCHAR GetCharAt(ZtUINT32 index) const;

    // --- Comparison and case ---
    // -1, 0 or 1 comparing this string from character startChar with the
    // start of other, over at most maxChars characters (0: no limit).
    int Compare(const ZtStringEx& other, ZtUINT32 maxChars = 0, ZtUINT32 startChar = 0) const;
    // The same on simple-folded units (no full folding: "ß" is not "SS").
    int CompareNoCase(const ZtStringEx& other, ZtUINT32 maxChars = 0, ZtUINT32 startChar = 0) const;
    // Decodes the character at pos and returns its folded unit; stores the
    // sequence length in *outLength when not null. 0 for a null pos.
    static ZtWCHAR FoldCase(const char* pos, ZtUINT32* outLength);
    // A new string with every character folded.
    ZtStringEx ToLower() const;
    static bool IsDigit(ZtWCHAR c) { return c >= u'0' && c <= u'9'; }
    static bool IsLineEnd(ZtWCHAR c) { return c == 0 || c == u'\n' || c == u'\r'; }
    static bool IsWhiteSpace(ZtWCHAR c) { return (c >= 9 && c <= 13) || c == u' '; }

    // --- Searching: character indexes, -1 when not found or no buffer ---
    int Find(const char* sub, ZtUINT32 start = 0) const;
    int FindNoCase(const char* sub, ZtUINT32 start = 0) const;
    int FindChar(ZtWCHAR c, ZtUINT32 start = 0) const;
    int FindChar(char c, ZtUINT32 start = 0) const;
    // Last occurrence beginning at or before start; -1 stands for the last
    // place sub fits.
    int ReverseFind(const char* sub, int start = -1) const;
    // Last occurrence at or before start; -1 stands for the last character.
    int ReverseFindChar(ZtWCHAR c, int start = -1) const;
    int ReverseFindChar(char c, int start = -1) const;
    // First character at or after start whose unit occurs in set.
    int FindOneOf(const char* set, ZtUINT32 start = 0) const;
    // Replaces each character found in set by replacement (removes it for
    // 0). true when anything matched; false for a null set or no buffer.
    bool ReplaceChars(const ZtWCHAR* set, ZtWCHAR replacement);

    // --- Truncation ---
    // Keeps the first n characters; false and unchanged when n >= count.
    bool Trunc(ZtUINT32 n);
    // Keeps n - 3 characters and appends "..."; false and unchanged when
    // n < 4 or n > count.
    bool TruncWithEllipsis(ZtUINT32 n);
    // Cuts at the first (last) c, behind it with keepChar. Returns the cut
    // position, -1 when c is absent.
    int TruncAtFirstChar(char c, bool keepChar);
    int TruncFromLastChar(char c, bool keepChar);

    // --- Conversions to and from other encodings (ztstringconv.cpp) ---
    // The text in Windows code page codePage, NUL-terminated, through the
    // system's conversion (flags 0, no default character). Caller frees
    // with FreeCodePageString. Null when the conversion fails or no memory.
    char* ToCodePage(ZtUINT32 codePage) const;
    static void FreeCodePageString(char* text);
    // Text in code page codePage; a null text or a failed conversion gives "".
    static ZtStringEx FromCodePage(const char* text, ZtUINT32 codePage);
    // count + 1 units, terminated. Caller frees with FreeUTF16. Null when
    // no memory.
    ZtWCHAR* ToUTF16() const;
    static void FreeUTF16(ZtWCHAR* text);
    // The first maxChars characters of text (fewer when it ends first).
    // Returns the new byte length. Null or empty gives "".
    ZtUINT32 AssignN(const char* text, ZtUINT32 maxChars);
    // The first maxUnits units of text (fewer at its terminator), encoded.
    ZtUINT32 AssignN(const ZtWCHAR* text, ZtUINT32 maxUnits);
    ZtUINT32 AssignN(const ZtUINT16* text, ZtUINT32 maxUnits);

    // --- Substrings and editing ---
    // Characters [0, n), the last n, from start, or n from start. Empty for
    // a string without buffer or a start beyond the text.
    ZtStringEx Left(ZtUINT32 n) const;
    ZtStringEx Right(ZtUINT32 n) const;
    ZtStringEx Mid(ZtUINT32 start) const;
    ZtStringEx Mid(ZtUINT32 start, ZtUINT32 n) const;
    // Replaces character index by c; false without buffer or index not
    // below the count. The 0 unit ends a text at a one-byte character and
    // removes a multi-byte one.
    bool SetCharAt(ZtUINT32 index, ZtWCHAR c);
    // Removes leading and trailing tabs, LFs, CRs and blanks. Returns the
    // new character count.
    ZtUINT32 TrimWhiteSpace();
    // Remove leading (trailing) characters that occur in set (UTF-8).
    ZtUINT32 TrimLeft(const char* set);
    ZtUINT32 TrimRight(const char* set);
    // Every CR LF, lone CR and lone LF becomes CR (0), LF (1), CR LF (2) or
    // nothing (any other mode).
    void ConvertLineEndings(int mode);

    // --- Numbers and booleans ---
    // Base 16 after "0x"/"0X", else base 10; leading white space and a sign
    // accepted; reading stops at the first character that does not fit;
    // out-of-range values saturate at the 32-bit limits. ToUInt negates a
    // '-' value as unsigned, as strtoul does. The C locale's rules apply
    // whatever locale the process runs under. "" gives 0.
    ZtINT32 ToInt() const;
    ZtUINT32 ToUInt() const;
    // strtod with '.' as decimal point (C locale), narrowed to float.
    float ToFloat() const;
    // "True", "Yes", "Y", "T", "1" true; "False", "No", "N", "F", "0" and ""
    // false (case-sensitive); anything else traces an error and is false.
    bool ToBool() const;
    // Hexadecimal with an optional "0x", '#' or other one-character prefix
    // and 'h' suffix; 0 with an error trace for anything else or more than
    // eight digits.
    ZtUINT32 HexToUInt() const;
    // Append 1, 2, 4 or 8 upper-case hex digits, most significant first.
    void AppendHexDigit(ZtUINT32 value);
    void AppendHexByte(ZtUINT8 value);
    void AppendHexWord(ZtUINT16 value);
    void AppendHexDWord(ZtUINT32 value);

    // --- Pascal strings: a length byte and up to 255 text bytes in a
    // 256-byte buffer, no terminator ---
    // true when the whole text fitted; false for a null or unwritable buffer.
    bool ToPascalString(unsigned char* buffer) const;
    static bool CStringToPascal(const char* text, unsigned char* buffer);
    // Copies the length byte's number of bytes and a terminator into
    // destination, which must have room for 256 bytes.
    static bool PascalToCString(unsigned char* pascal, char* destination);

    // --- Formatting (rules of ztformat.h: %s is UTF-8 here and 16-bit text
    // in FormatW, "l" integers are 32-bit, '.' is the decimal point) ---
    // Replaces the text by the formatted text of at most the format's byte
    // length + 1023 bytes. Longer output leaves the string empty, raises the
    // assertion report "_vsnwprintf buffer overflow" and returns false.
    bool Format(const char* format, ...);
    bool FormatW(const ZtWCHAR* format, ...);
    // FormatW of both converted to wide text, argument the one %s.
    bool Format(const char* format, const char* argument);

    // --- Encodings for transport ---
    // Base64 (RFC 4648, '=' padding, no line breaks) of the low bytes of
    // the characters' units.
    ZtStringEx ToBase64() const;
    // escape with a set: each unit of set and each '%' becomes "%xxxx"
    // (four lower-case hex digits). Otherwise unescapes: '%' and one to four
    // hex digits become that unit.
    void EscapeChars(bool escape, const ZtWCHAR* set);
    // XML escapes of " & ' - < > and of tab, LF, CR; other controls dropped,
    // and so is a sequence whose continuation bytes are not 10xxxxxx (the
    // byte behind it is escaped as usual).
    ZtStringEx ToXML() const;

protected:
    // Fields in their fixed order; protected so test doubles can inspect
    // them. The caches are mutable so that const length queries can
    // refresh them.
    mutable ZtUINT32 fLength;     // Cached bytes before the terminator.
    mutable ZtUINT32 fCharCount;  // Cached characters.
    mutable bool fLengthsStale;   // Caches out of date (after GetBuffer).
    ZtUINT32 fBufferSize;         // Bytes allocated for fBuffer.
    char* fBuffer;                // Owned; C heap; NUL-terminated; null until allocated.

private:
    // Byte offset where the character count stopped: fLength when the text
    // counts to its end, else the start of the sequence that is invalid or
    // cut short by the terminator. Appends count on from here.
    mutable ZtUINT32 fCountEnd;

    void RefreshLengths() const;
    void UpdateLengths();
    void CountOn() const;
    void Swap(ZtStringEx& other);
    bool AppendBytes(const char* bytes, ZtUINT32 count);
    ZtStringEx& AppendFormatted(const char* text);
    int FindImpl(const char* sub, ZtUINT32 start, bool noCase) const;
    bool MatchesAt(const char* pos, const char* sub, bool noCase) const;
    int CompareImpl(const char* otherText, ZtUINT32 maxChars, ZtUINT32 startChar, bool noCase) const;
    int TruncAt(int found, bool keepChar, const char* failure);

    friend bool operator==(const ZtStringEx& left, const char* right);
};

ZtStringEx operator+(const ZtStringEx& left, const ZtStringEx& right);
ZtStringEx operator+(const ZtStringEx& left, const char* right);

// Case-sensitive: Compare gives 0.
bool operator==(const ZtStringEx& left, const ZtStringEx& right);
bool operator==(const ZtStringEx& left, const char* right);
bool operator!=(const ZtStringEx& left, const ZtStringEx& right);
bool operator!=(const ZtStringEx& left, const char* right);
// Text on the left compares the text, not the pointers.
bool operator==(const char* left, const ZtStringEx& right);
bool operator!=(const char* left, const ZtStringEx& right);

#endif  // ZTSTRINGEX_H
