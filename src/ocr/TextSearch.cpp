// Text search over the recognised lines of the units.
#include "ocr/TextSearch.h"

#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qm {

namespace {

// Folds by plain comparison, without the locale, so bytes above 0x7F pass unchanged: accented
// capitals and small letters stay distinct even in a search that ignores case.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

// Applies test to the unit's lines (with their letters lowered unless caseSensitive)
// until one passes.
template<typename Test>
bool AnyLine(const SpuRecord &spu, bool caseSensitive, Test test)
{
    if (spu.ocrText[0][0] == '\0')
        return false;
    for (const auto &slot : spu.ocrText) {
        // strnlen keeps the view inside the slot even when a line fills it without a terminating
        // zero.
        const std::string_view line(slot.data(), strnlen(slot.data(), slot.size()));
        if (line.empty())
            break;
        // The lowered copy lives only until test returns, so test must not keep the view it is
        // given.
        if (caseSensitive ? test(line) : test(Lowered(line)))
            return true;
    }
    return false;
}

} // namespace

bool ContainsText(const SpuRecord &spu, std::string_view text, bool caseSensitive)
{
    text = text.substr(0, kMaxSearchText);
    const std::string wanted = caseSensitive ? std::string(text) : Lowered(text);
    return AnyLine(spu, caseSensitive, [&](std::string_view line) {
        return line.find(wanted) != std::string_view::npos;
    });
}

bool ContainsAnyChar(const SpuRecord &spu, std::string_view chars, bool caseSensitive)
{
    // An empty set matches no line, because find_first_of then finds nothing; an empty string in
    // ContainsText matches every line.
    const std::string wanted = caseSensitive ? std::string(chars) : Lowered(chars);
    return AnyLine(spu, caseSensitive, [&](std::string_view line) {
        return line.find_first_of(wanted) != std::string_view::npos;
    });
}

int FindSubpic(const std::vector<SpuRecord *> &selection,
               int position,
               int direction,
               std::string_view text,
               bool caseSensitive)
{
    const int n = int(selection.size());
    const int d = direction < 0 ? -1 : 1;
    int p = position + d;
    // With 5 units, position 3 and direction 1, the first scan tries 4 and the second 0 to 4. An
    // empty selection skips both loops and gives -1.
    for (int scan = 0; scan < 2; ++scan) {
        for (; p >= 0 && p < n; p += d)
            if (ContainsText(*selection[size_t(p)], text, caseSensitive))
                return p;
        p = d > 0 ? 0 : n - 1;
    }
    return -1;
}

std::function<bool(const SpuRecord &)> CharacterFilter(std::string_view chars)
{
    if (chars.empty())
        return nullptr;
    // The closure owns its copy of the characters, so the filter may outlive the view passed in.
    return [set = std::string(chars.substr(0, kMaxFilterChars))](const SpuRecord &spu) {
        return ContainsAnyChar(spu, set, true);
    };
}

} // namespace qm
