// A narrow string that can also be null (user mode, inside the editor's JVM).
#include "NullableString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

NullableString& NullableString::operator=(const char* text)
{
    if (text)
        fText.assign(text);
    else
        fText.clear();
    fNull = (text == nullptr);
    return *this;
}

NullableString& NullableString::operator+=(char c)
{
    fText += c;
    fNull = false;
    return *this;
}

NullableString& NullableString::Format(const char* format, ...)
{
    // Measure first, then format into a buffer of exactly that size, so no
    // argument can make the text run past it (a fixed buffer would be
    // overrun by a long %s or a large %f).
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = format ? std::vsnprintf(nullptr, 0, format, measure) : -1;
    va_end(measure);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        if (std::vsnprintf(buffer.data(), buffer.size(), format, args) == length)
            text.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    fText.swap(text);
    fNull = false;
    return *this;
}

bool NullableString::Equals(const char* text) const
{
    if (fNull || !text)
        return fNull && !text;
    const size_t length = std::strlen(text);
    return fText.size() == length && std::memcmp(fText.data(), text, length) == 0;
}

NullableString NullableString::Substring(size_t start, size_t length) const
{
    if (start >= fText.size())
        return NullableString(std::string());
    return NullableString(fText.substr(start, length));
}
