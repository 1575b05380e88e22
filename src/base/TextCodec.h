// The one-byte text of the recognised subtitles (Windows-1252: Latin-1 with the
// typographic quotes, dashes, the ellipsis and the French and German letters that
// Latin-1 lacks) to and from Unicode, so that one character is one byte in the units'
// text and one position in the OCR panel, and files and terminals get UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The byte for a code point, or 0 when Windows-1252 has no such character.
unsigned char Cp1252FromCodePoint(char32_t c);
// The code point of a byte (the five unassigned bytes stand for themselves).
char32_t CodePointFromCp1252(unsigned char b);

// UTF-8 of a one-byte text.
std::string Cp1252ToUtf8(std::string_view text);
// The one-byte form of UTF-8 text; characters it has no byte for become `missing`.
// Bytes that are not valid UTF-8 are taken as they are (text that is one-byte already).
std::string Utf8ToCp1252(std::string_view text, char missing = '?');

// Decodes one UTF-8 character at text[pos], advancing pos; an invalid byte is returned
// as it is and pos moves by one.
char32_t NextCodePoint(std::string_view text, size_t &pos);

} // namespace qm
