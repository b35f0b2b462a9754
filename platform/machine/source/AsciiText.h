// AsciiText.h (host only, private to the machine): case folding of the
// ASCII texts that name devices, interfaces and paths.
#pragma once

#include <string>

namespace ztm {

// text with A-Z folded to a-z; other bytes kept.
inline std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

}  // namespace ztm
