// Searching the recognised text of the units: a string within one line, any of a set of
// characters, and stepping through a selection to the next unit whose text matches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct SpuRecord;

// The longest search string used; the rest of a longer one is ignored.
constexpr size_t kMaxSearchText = 1023;

// Some line of the unit's text holds text as one run of characters (a string split over
// two lines is not found; an empty string is in every line). Without caseSensitive,
// "A"-"Z" equal "a"-"z". A unit without text matches nothing.
bool ContainsText(const SpuRecord &spu, std::string_view text, bool caseSensitive);
// Some line of the unit's text holds at least one of the characters.
bool ContainsAnyChar(const SpuRecord &spu, std::string_view chars, bool caseSensitive);

// Characters of the character filter that the selection reads.
constexpr size_t kMaxFilterChars = 127;
// The selection's character filter: units whose text holds one of the first
// kMaxFilterChars characters, capitals and small letters apart; null (every unit) when
// the characters are empty.
std::function<bool(const SpuRecord &)> CharacterFilter(std::string_view chars);

// From position (the current one in the selection) moves direction (+1 or -1) to the
// next unit whose text contains text; when none is found before the end, searches the
// whole selection once more from its other end, the current unit included. The position
// found, or -1 when no unit matches (the window beeps and stays where it is).
int FindSubpic(const std::vector<SpuRecord *> &selection,
               int position,
               int direction,
               std::string_view text,
               bool caseSensitive);

} // namespace qm
