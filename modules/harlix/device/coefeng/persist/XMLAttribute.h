// One named value of an XML element (user mode, inside the editor's JVM).
//
// Threads: none of its own; a value type.
#ifndef ZT_XMLATTRIBUTE_H
#define ZT_XMLATTRIBUTE_H

#include "NullableString.h"

struct XMLAttribute {
    NullableString name;
    NullableString value;
};

#endif
