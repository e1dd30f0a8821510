#pragma once
// The two rules for handing texts to a caller's buffer.
#include "base/types.h"

// Copies at most size - 1 characters (double-byte characters kept whole) and a
// terminator; returns the characters copied. A null buffer asks for the room
// needed (length + 1, 0 for an empty text). length -1 measures the text.
unsigned CopyText(char* buffer, unsigned size, const char* text, unsigned length = static_cast<unsigned>(-1));

// *length holds the buffer's size on the way in and the text's length on the
// way out. A buffer too small gets the cut text and ZVX_E_BUFFER_TOO_SMALL.
HRESULT CopyTextOut(char* buffer, unsigned* length, const char* text,
                    unsigned textLength = static_cast<unsigned>(-1));
