// UTF-8 helpers of the core library (both builds): free functions on raw
// byte and unit pointers, shared by ZtStringEx, the assertion report, trace
// output and the system utilities.
//
// A character is one UTF-8 sequence of 1 to 6 bytes; its value is kept to
// one 16-bit unit (a 4-byte sequence such as U+1F600 gives its low 16 bits).
// Sequences are recognised by their lead byte; the following bytes are not
// tested for the form 10xxxxxx. A sequence that the terminating NUL cuts
// short counts as an invalid lead byte, so no helper reads or steps past a
// terminator.
//
// Every pointer argument is borrowed for the call only; returned positions
// point into the caller's text. Threads: no state; any thread.

#ifndef ZTUTF8HELPERS_H
#define ZTUTF8HELPERS_H

#include "zttypes.h"

// Length of the sequence that starts at lead: 1 to 6, or 0 when lead is
// null, is not a lead byte (0x80-0xBF, 0xFE, 0xFF) or its sequence is cut
// short by a NUL.
ZtUINT32 GetUTF8CharLength(const char* lead);

// Decodes the sequence at pos and stores its length in *outLength (when not
// null). Returns its value's low 16 bits; 0 and length 0 for a null pos or
// an invalid sequence.
ZtWCHAR DecodeUTF8Char(const char* pos, ZtUINT32* outLength);

// Writes unit as 1, 2 or 3 bytes (surrogate halves one by one) and returns
// the position behind them; null for a null destination.
char* EncodeUTF8Char(ZtWCHAR unit, char* destination);

// Bytes EncodeUTF8Char writes for unit: 1, 2 or 3.
ZtUINT32 GetUTF8CharSize(ZtWCHAR unit);

// UTF-8 bytes of the wide text up to its terminator; 0 for null.
ZtUINT32 GetUTF8Length(const ZtWCHAR* text);

// Characters before the terminator; 0 for null. An invalid sequence raises
// the assertion report "Invalid UTF-8 string." and ends the count there.
ZtUINT32 CountUTF8Chars(const char* text);

// CountUTF8Chars, also storing in *outEnd (when not null) where the count
// stopped: the terminator, or the sequence that is invalid or cut short
// (text itself for null). Bytes written over the terminator change nothing
// before that position, so counting on from it after an append, and adding
// the two counts, gives what counting the whole text gives.
ZtUINT32 CountUTF8CharsTo(const char* text, const char** outEnd);

// Decodes text into destination until the terminator, an invalid sequence
// or capacity - 1 units, then writes a 0 unit. A null text gives an empty
// string. Nothing is written when destination is null or capacity is 0.
// Returns the units written before the 0 unit.
ZtUINT32 UTF8ToUTF16(const char* text, ZtWCHAR* destination, ZtUINT32 capacity);

// Encodes the wide text into destination, whole sequences only, while each
// sequence and the final NUL fit in capacity bytes, then writes the NUL. A
// null text gives an empty string. Nothing is written when destination is
// null or capacity is 0. Returns the bytes written before the NUL.
ZtUINT32 UTF16ToUTF8(const ZtWCHAR* text, char* destination, ZtUINT32 capacity);

// Position of character index: text for 0, the terminator for index equal
// to the count; null when the text ends earlier (or at an invalid sequence)
// or text is null.
const char* GetUTF8CharPtr(const char* text, ZtUINT32 index);
char* GetUTF8CharPtr(char* text, ZtUINT32 index);

// The next character's position; null for null, the terminator or an
// invalid sequence.
const char* NextUTF8Char(const char* pos);

// The previous character's position, not before start: the character
// whose sequence ends exactly at pos in the walk that NextUTF8Char makes
// from start, so a backward walk visits the same positions as the forward
// one. Null for a null argument, pos at or before start, and pos that this
// walk never reaches (inside a sequence, or behind the terminator or an
// invalid sequence). Costs the distance from start: the following bytes of
// a sequence are not tested, so only the walk from start tells where a
// character begins.
const char* PrevUTF8Char(const char* pos, const char* start);

#endif  // ZTUTF8HELPERS_H
