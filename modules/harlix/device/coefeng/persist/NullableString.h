// A narrow string that can also be null (user mode, inside the editor's
// JVM): the names and values of the XML element tree, where a missing
// attribute reads as null and an empty one as "".
//
// Threads: none of its own; a value type.
#ifndef ZT_NULLABLESTRING_H
#define ZT_NULLABLESTRING_H

#include <cstddef>
#include <string>

class NullableString {
public:
    // Null.
    NullableString() = default;
    // Null when text is null, else a copy of its characters.
    NullableString(const char* text) { *this = text; }  // NOLINT: implicit on purpose
    // Never null.
    NullableString(const std::string& text) : fText(text), fNull(false) {}  // NOLINT

    // Copies null-ness too: a null pointer makes this null.
    NullableString& operator=(const char* text);
    // Appending a character makes the string not null.
    NullableString& operator+=(char c);

    // Formats with printf rules and assigns the result (not null). The text
    // is as long as the format makes it: it is sized first, never cut or
    // written past a fixed buffer. An encoding error gives "".
    NullableString& Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    bool IsNull() const
    {
        return fNull;
    }
    // The characters, or a null pointer when null. Valid until this changes.
    const char* CString() const
    {
        return fNull ? nullptr : fText.c_str();
    }
    size_t Length() const
    {
        return fText.size();
    }

    // False when exactly one of the two is null, true when both are, else
    // whether the characters are equal byte by byte.
    bool Equals(const char* text) const;
    bool Equals(const NullableString& other) const
    {
        return Equals(other.CString());
    }
    bool NotEquals(const char* text) const
    {
        return !Equals(text);
    }

    // At most length characters from start (fewer at the end; none when
    // start lies beyond it); never null.
    NullableString Substring(size_t start, size_t length) const;

private:
    std::string fText;
    bool fNull = true;
};

#endif
