// Bindings between program variables and the keys of the settings file.
#include "app/PreferencesFile.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qm {

namespace {

// The result is a view into the caller's text, so it must not outlive that text. Only spaces and
// tabs are removed.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// from_chars takes no '+'; a hand-written "+2" should still read.
std::string_view DropPlus(std::string_view s)
{
    // A second sign keeps the plus in place, so "+-2" is refused by from_chars instead of being
    // read as -2.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+')
        s.remove_prefix(1);
    return s;
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string CutString(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return std::string(s);
    // s is longer than max here, so s[end] exists. It is the first byte to be dropped; if it
    // continues a sequence, end moves back to that sequence's lead byte. With max 511 and a
    // two-byte character at 510 and 511, end becomes 510 and the whole character goes.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}

} // namespace

std::string ProgramBaseName(const char *argv0)
{
    if (!argv0 || !*argv0)
        return kDefaultProgramBaseName;
    // Only the last extension is removed: "a.b.exe" gives "a.b". A path ending in a slash has an
    // empty stem and falls back to the default.
    std::string stem = std::filesystem::path(argv0).stem().string();
    return stem.empty() ? std::string(kDefaultProgramBaseName) : stem;
}

std::string FormatPreferenceFloat(double value)
{
    // to_chars, unlike printf, ignores LC_NUMERIC: the GUI runs in the user's locale and
    // must not write "10,000000000000".
    char buffer[400];
    // Fixed notation of the largest double takes 309 digits, and sign, point and 12 decimals bring
    // it to 323 characters, which the buffer holds.
    auto [end, ec]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 12);
    if (ec != std::errc())
        return "0.000000000000";
    return std::string(buffer, end);
}

bool ParsePreferenceFloat(std::string_view text, double &value)
{
    text = DropPlus(TrimBlanks(text));
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be used up, so "10,5" fails at the comma. from_chars also accepts "inf"
    // and "nan", hence the finite test. On failure value keeps what the caller put there.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool ParsePreferenceInt(std::string_view text, int &value)
{
    text = DropPlus(TrimBlanks(text));
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Text such as "12px" or "1.5" leaves characters over, and a number beyond int sets ec; both
    // are refused, not cut or clamped.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = v;
    return true;
}

std::string FormatWindowPos(int left, int top, int width, int height)
{
    return std::to_string(left) + ' ' + std::to_string(top) + ' ' + std::to_string(width) + ' '
           + std::to_string(height);
}

bool ParseWindowPos(std::string_view text, int pos[4])
{
    // Collected apart from pos, so that a failure at a later number leaves the caller's array
    // untouched.
    int v[4];
    for (int i = 0; i < 4; ++i) {
        text = TrimBlanks(text);
        // For the last number end is npos: substr then takes the rest and text becomes empty. With
        // fewer than four numbers, the next round parses an empty text and fails.
        size_t end = text.find_first_of(" \t");
        if (!ParsePreferenceInt(text.substr(0, end), v[i]))
            return false;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    // A fifth value makes the whole text invalid.
    if (!TrimBlanks(text).empty())
        return false;
    for (int i = 0; i < 4; ++i)
        pos[i] = v[i];
    return true;
}

PreferencesFile::PreferencesFile(std::string baseName, const std::filesystem::path &dir)
    : section_(baseName.empty() ? std::string(kDefaultProgramBaseName) : std::move(baseName))
{
    // With an empty dir filePath_ stays empty, which is what Rewrite tests before it refuses to
    // write.
    if (!dir.empty()) {
        filePath_ = dir / (section_ + ".ini");
        loadResult_ = contents_.Load(filePath_);
    }
}

bool PreferencesFile::CanBind(std::string_view key) const
{
    return IsValidIniKey(key) && key.size() <= kMaxKeyChars
           && bindings_.size() < size_t(kMaxBindings);
}

int PreferencesFile::BindFloat(double *target, std::string_view key, double defaultValue)
{
    if (!target)
        return -1;
    double value = defaultValue;
    // A missing, empty or unreadable value gives the default.
    if (std::optional<std::string> text = contents_.Get(section_, key))
        if (!ParsePreferenceFloat(*text, value))
            value = defaultValue;
    *target = value;
    // Checked only after the target has its value, so a full table costs the saving of a setting
    // but not its reading.
    if (!CanBind(key))
        return -1;
    bindings_.push_back({target, std::string(key), false});
    return 0;
}

int PreferencesFile::BindInt(int *target, std::string_view key, int defaultValue)
{
    if (!target)
        return -1;
    *target = GetIntKey(key, defaultValue);
    if (!CanBind(key))
        return -1;
    bindings_.push_back({target, std::string(key), false});
    return 0;
}

int PreferencesFile::BindString(std::string *target,
                                std::string_view key,
                                std::string_view defaultValue)
{
    if (!target)
        return -1;
    *target = GetStringKey(key, defaultValue);
    if (!CanBind(key))
        return -1;
    bindings_.push_back({target, std::string(key), false});
    return 0;
}

int PreferencesFile::BindWindow(WindowGeometry *window, std::string_view key, bool positionOnly)
{
    if (!window)
        return -1;
    // All zeros stand for "nothing usable stored": the size test below then fails and the window
    // stays where it is.
    int pos[4] = {0, 0, 0, 0};
    if (std::optional<std::string> text = contents_.Get(section_, key))
        if (!ParseWindowPos(*text, pos))
            pos[0] = pos[1] = pos[2] = pos[3] = 0;
    // Done before the size test: "-5 20 640 480" moves the window to 0, 20, while a negative width
    // becomes 0 and prevents the move.
    for (int &v : pos)
        if (v < 0)
            v = 0;
    if (pos[2] >= 1 && pos[3] >= 1) {
        if (positionOnly)
            window->MoveTo(pos[0], pos[1]);
        else
            window->SetGeometry(pos[0], pos[1], pos[2], pos[3]);
    }
    // The window is bound even when nothing was restored, so a first run can still save its
    // position.
    if (!CanBind(key))
        return -1;
    bindings_.push_back({window, std::string(key), positionOnly});
    return 0;
}

int PreferencesFile::GetIntKey(std::string_view key, int defaultValue) const
{
    int value = defaultValue;
    if (std::optional<std::string> text = contents_.Get(section_, key))
        if (!ParsePreferenceInt(*text, value))
            value = defaultValue;
    return value;
}

std::string PreferencesFile::GetStringKey(std::string_view key, std::string_view defaultValue) const
{
    std::optional<std::string> text = contents_.Get(section_, key);
    // The limit applies to the default as well. It works on reading only; SetStringKey and
    // WriteBindings pass the text on uncut.
    return CutString(text ? std::string_view(*text) : defaultValue, kMaxStringChars);
}

template<typename Change>
int PreferencesFile::Rewrite(Change change)
{
    if (filePath_.empty())
        return -1;
    // Start from the file as it is now, so that keys written meanwhile by hand or by
    // another program stay. A file that exists but cannot be read is not replaced:
    // writing our keys alone would lose the rest of it.
    IniFile fresh;
    // A missing file passes this test, so a first run starts from an empty set of keys.
    if (fresh.Load(filePath_) == IniLoadResult::Unreadable)
        return -1;
    change(fresh);
    if (!fresh.Save(filePath_))
        return -1;
    // Replaced only after a successful save, so later Get calls see what was written, and a failed
    // save leaves the earlier contents in memory.
    contents_ = std::move(fresh);
    return 0;
}

int PreferencesFile::SetStringKey(std::string_view key, std::string_view text)
{
    if (!IsValidIniKey(key))
        return -1;
    // The lambda runs before Rewrite returns, so capturing key and text by reference is enough.
    return Rewrite([&](IniFile &file) { file.Set(section_, key, text); });
}

int PreferencesFile::WriteBindings()
{
    return Rewrite([&](IniFile &file) {
        for (const Binding &b : bindings_) {
            // get_if yields a pointer to the stored pointer, hence the double dereference. It
            // reads the variable as it is now, which is why each target must still exist.
            if (auto p = std::get_if<double *>(&b.target)) {
                file.Set(section_, b.key, FormatPreferenceFloat(**p));
            } else if (auto p = std::get_if<int *>(&b.target)) {
                file.Set(section_, b.key, std::to_string(**p));
            } else if (auto p = std::get_if<std::string *>(&b.target)) {
                file.Set(section_, b.key, **p);
            } else if (auto p = std::get_if<WindowGeometry *>(&b.target)) {
                int left = 0, top = 0, width = 0, height = 0;
                // Skipping the Set leaves the key as Rewrite just loaded it from disk.
                if (!(*p)->GetGeometry(left, top, width, height))
                    continue;
                // Summed in 64 bits because left + width could overflow an int.
                int64_t right = int64_t(left) + width, bottom = int64_t(top) + height;
                // A window partly off the screen to the left or top keeps its last
                // position.
                if (left < 0 || top < 0 || right < 0 || bottom < 0)
                    continue;
                // The size is written for position-only windows too: BindWindow moves a window
                // only when both stored sizes are at least 1.
                file.Set(section_, b.key, FormatWindowPos(left, top, width, height));
            }
        }
    });
}

} // namespace qm
