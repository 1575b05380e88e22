// Reading and safe rewriting of the INI-style settings file.
#include "base/IniFile.h"

#include "base/OsFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// Keeps the settings file as a list of raw lines and interprets them only when asked. Load reads a
// whole regular file and hands it to Parse, which splits it into lines; Get and Set then run
// ParseLine over those lines, tracking the current section as they go. Set changes or inserts
// single lines, and Save joins them again and replaces the file in one step. Nothing reaches the
// disk before Save.
enum class LineKind { Other, Section, Entry };

// The views point into the line that was parsed, so they are valid only while that string lives
// unchanged.
struct ParsedLine
{
    LineKind kind = LineKind::Other;
    std::string_view name; // section or key
    std::string_view value;
};

// A carriage return counts as a blank: a line read from CR CR LF keeps one at its end.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

bool Quoted(std::string_view s)
{
    // The length test keeps a lone quote character from counting as both ends of a pair.
    return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back();
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only A to Z are folded, by hand, so the result doesn't depend on the locale; other bytes
    // must match exactly.
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

ParsedLine ParseLine(std::string_view line)
{
    ParsedLine parsed;
    std::string_view s = Trim(line);
    if (s.empty() || s.front() == ';' || s.front() == '#')
        return parsed;
    if (s.front() == '[') {
        size_t close = s.find(']');
        if (close == std::string_view::npos)
            return parsed; // a broken header: skipped, the section goes on
        parsed.kind = LineKind::Section;
        // Blanks inside the brackets are dropped and text after the closing one is ignored: "[
        // Main ] x" names the section "Main".
        parsed.name = Trim(s.substr(1, close - 1));
        return parsed;
    }
    // The first '=' splits the line, so "a=b=c" gives the key "a" and the value "b=c".
    size_t eq = s.find('=');
    if (eq == std::string_view::npos)
        return parsed;
    std::string_view key = Trim(s.substr(0, eq));
    if (key.empty())
        return parsed;
    std::string_view value = Trim(s.substr(eq + 1));
    // Quotes come off after the trim, so blanks inside them survive. Only one pair is removed,
    // which FormatValue relies on.
    if (Quoted(value))
        value = value.substr(1, value.size() - 2);
    parsed.kind = LineKind::Entry;
    parsed.name = key;
    parsed.value = value;
    return parsed;
}

std::string FormatValue(std::string_view value)
{
    std::string v(value);
    // A line break would split the entry into two lines when the file is next parsed.
    for (char &c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    // A value already in quotes gets a second pair, because ParseLine strips one: "x" with its
    // quotes is written as ""x"" and reads back with its own quotes intact.
    if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || Quoted(v)))
        v = '"' + v + '"';
    return v;
}

} // namespace

bool IsValidIniKey(std::string_view key)
{
    if (key.empty() || Trim(key).size() != key.size())
        return false;
    if (key.front() == '[' || key.front() == ';' || key.front() == '#')
        return false;
    return key.find_first_of("=\r\n") == std::string_view::npos;
}

IniLoadResult IniFile::Load(const std::filesystem::path &path)
{
    lines_.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR means a parent in the path isn't a directory, so the file can't exist there and
    // counts as missing.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? IniLoadResult::Missing
                                                   : IniLoadResult::Unreadable;
    struct stat st
    {};
    // A directory can be opened read-only too, so the type is checked on the open descriptor
    // before any reading.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return IniLoadResult::Unreadable;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return IniLoadResult::Unreadable;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    Parse(text);
    return IniLoadResult::Ok;
}

void IniFile::Parse(std::string_view text)
{
    lines_.clear();
    // Left in place, the byte order mark would stick to the first line and a header there would
    // not be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Without a further line feed, end is npos and substr takes the rest as the last line.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines_.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        // Text that ends in a line feed is empty after this, so no extra blank line is stored and
        // Text() doesn't grow the file on each rewrite.
        text.remove_prefix(end + 1);
    }
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const
{
    bool inSection = false;
    for (const std::string &line : lines_) {
        ParsedLine p = ParseLine(line);
        // A section name may occur more than once; entries under each occurrence are searched, and
        // the first match in file order wins.
        if (p.kind == LineKind::Section)
            inSection = EqualNoCase(p.name, section);
        else if (p.kind == LineKind::Entry && inSection && EqualNoCase(p.name, key))
            return std::string(p.value);
    }
    return std::nullopt;
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value)
{
    std::string newLine = std::string(key) + '=' + FormatValue(value);
    bool inSection = false;
    bool seenSection = false;
    // Where a new key goes: after the last entry (or the header) of the first section
    // of that name.
    size_t insertAt = 0;
    bool firstSectionOpen = false;
    // The search runs through the whole file before anything is added, so a key found in a later
    // section of the same name is replaced there, not duplicated in the first.
    for (size_t i = 0; i < lines_.size(); ++i) {
        ParsedLine p = ParseLine(lines_[i]);
        if (p.kind == LineKind::Section) {
            inSection = EqualNoCase(p.name, section);
            firstSectionOpen = inSection && !seenSection;
            if (firstSectionOpen) {
                seenSection = true;
                insertAt = i + 1;
            }
        } else if (p.kind == LineKind::Entry && inSection) {
            if (EqualNoCase(p.name, key)) {
                lines_[i] = newLine;
                return;
            }
            // Comments and blank lines don't move the insertion point, so a new key lands directly
            // after the last entry, ahead of any blank lines before the next header.
            if (firstSectionOpen)
                insertAt = i + 1;
        }
    }
    if (seenSection) {
        lines_.insert(lines_.begin() + std::ptrdiff_t(insertAt), newLine);
        return;
    }
    // Separates the new section from the text above by one blank line, unless there already is one
    // or the file is empty.
    if (!lines_.empty() && !Trim(lines_.back()).empty())
        lines_.emplace_back();
    lines_.push_back('[' + std::string(section) + ']');
    lines_.push_back(newLine);
}

std::string IniFile::Text() const
{
    std::string text;
    // Parse takes one BOM off the front: a first line that begins like one is written
    // behind a BOM of its own, so that it reads back whole.
    if (!lines_.empty() && lines_.front().starts_with("\xEF\xBB\xBF"))
        text = "\xEF\xBB\xBF";
    for (const std::string &line : lines_) {
        text += line;
        // A line of its own that ends in a carriage return (read from CR CR LF) would
        // lose it to the next reading as a CR LF line end: it keeps CR LF.
        if (!line.empty() && line.back() == '\r')
            text += '\r';
        text += '\n';
    }
    return text;
}

bool IniFile::Save(const std::filesystem::path &path) const
{
    // A new settings file stays private.
    const std::string text = Text();
    return ReplaceWholeFile(path.string(), text.data(), text.size(), 0600);
}

} // namespace qm
