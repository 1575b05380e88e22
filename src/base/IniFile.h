// The settings file's reader and writer: an INI-style text of "[section]" headers and
// "key=value" lines. Every line is kept as it was read, so comments, other sections,
// unknown keys and lines we cannot parse all survive a rewrite; only the keys that are
// set change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class IniLoadResult { Ok, Missing, Unreadable };

class IniFile
{
public:
    // Replaces the contents by the file's lines. A missing or unreadable file leaves the
    // contents empty; the result says which.
    IniLoadResult Load(const std::filesystem::path &path);
    // Replaces the contents by a text (LF or CRLF line ends, an optional UTF-8 BOM).
    void Parse(std::string_view text);

    // The value of the first "key=" line in a section of that name: section and key
    // compared without regard to ASCII case, blanks (carriage returns among them) around
    // the key and the value removed,
    // then one pair of matching quotes around the value. Lines that are neither a
    // header, a comment (';' or '#') nor "key=value" are skipped.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Replaces the key's line, or adds one at the end of the section (the section is
    // added at the end when it is missing). The key keeps the spelling given here. A
    // value that would not read back as itself (blanks at its ends, quotes around it)
    // is written in double quotes; line breaks in it become blanks.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // The contents as written: every line followed by a line feed (by CR LF when the
    // line itself ends in a carriage return), so that each line reads back as it was.
    std::string Text() const;
    // Writes the contents to a temporary file in the path's directory and renames it
    // over the path, so the old file stays whole until the new one is complete. A path
    // that is a symbolic link is resolved first, so the link survives. False when
    // anything fails; then the old file is untouched and no temporary is left.
    bool Save(const std::filesystem::path &path) const;

    const std::vector<std::string> &Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// True for a name that can stand as a key: not empty, no blanks at its ends, no '=',
// no line break, not starting like a header or a comment.
bool IsValidIniKey(std::string_view key);

} // namespace qm
