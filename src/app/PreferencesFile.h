// The settings file: each setting is read once, straight into the variable that uses it,
// and the variable is remembered (a binding) so that the end of the run can write every
// bound value back without knowing what it means. Window positions are bound the same
// way, through WindowGeometry.
#pragma once

#include "base/IniFile.h"
#include "base/Paths.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

// A window whose position is kept in the settings file. The desktop windows implement
// it; the engine never sees a widget. Called on the thread that owns the window.
class WindowGeometry
{
public:
    virtual ~WindowGeometry() = default;
    // The window's outer rectangle in screen pixels; false when there is none to save.
    virtual bool GetGeometry(int &left, int &top, int &width, int &height) const = 0;
    // Moves and resizes the window.
    virtual void SetGeometry(int left, int top, int width, int height) = 0;
    // Moves the window, keeping its size.
    virtual void MoveTo(int left, int top) = 0;
};

// Binding types, numbered as the file's text forms are.
enum PreferenceType : int { kPrefFloat = 0, kPrefInt = 1, kPrefString = 2, kPrefWindow = 3 };

constexpr const char *kDefaultProgramBaseName = "quillmarch";

// The program file's name without directory and extension ("/usr/bin/Other.exe" gives
// "Other"); kDefaultProgramBaseName when argv0 is null or gives nothing.
std::string ProgramBaseName(const char *argv0);

class PreferencesFile
{
public:
    static constexpr int kMaxBindings = 1024;
    static constexpr size_t kMaxKeyChars = 63;
    // A string read from the file keeps at most this many bytes (cut before a UTF-8
    // sequence that would not fit whole).
    static constexpr size_t kMaxStringChars = 511;

    // The file is "<baseName>.ini" in dir, its section is baseName; it is read now. An
    // empty dir (no configuration directory) gives the defaults and writes fail.
    explicit PreferencesFile(std::string baseName = kDefaultProgramBaseName,
                             const std::filesystem::path &dir = ConfigDir());
    PreferencesFile(const PreferencesFile &) = delete;
    PreferencesFile &operator=(const PreferencesFile &) = delete;

    const std::filesystem::path &FilePath() const { return filePath_; }
    const std::string &SectionName() const { return section_; }
    // How reading the file at construction went (Missing: first run).
    IniLoadResult LoadResult() const { return loadResult_; }

    // Read the key into *target now (the default when it is missing or does not read as
    // the type) and bind it. The target must outlive the last WriteBindings. Returns 0,
    // or -1 when the binding cannot be added (null target, invalid or over-long key,
    // table full); the target still gets the value then.
    int BindFloat(double *target, std::string_view key, double defaultValue);
    int BindInt(int *target, std::string_view key, int defaultValue);
    int BindString(std::string *target, std::string_view key, std::string_view defaultValue);
    // Reads "left top width height" (negative values become 0) and, when width and height
    // are at least 1, moves the window there, resizing it unless positionOnly. The window
    // must outlive the last WriteBindings.
    int BindWindow(WindowGeometry *window, std::string_view key, bool positionOnly);

    // Read without binding.
    int GetIntKey(std::string_view key, int defaultValue) const;
    std::string GetStringKey(std::string_view key, std::string_view defaultValue) const;

    // Writes one key now. 0, or -1 when the file cannot be written (then it is unchanged).
    int SetStringKey(std::string_view key, std::string_view text);
    // Writes every binding, in binding order, into the file as it is on disk now (keys
    // of other programs or other sections stay). A window whose rectangle has a negative
    // edge keeps its previously saved value. 0, or -1 when the file cannot be written.
    int WriteBindings();

    int BindingCount() const { return int(bindings_.size()); }

private:
    struct Binding
    {
        std::variant<double *, int *, std::string *, WindowGeometry *> target;
        std::string key;
        bool positionOnly = false;
    };

    bool CanBind(std::string_view key) const;
    // Re-reads the file, applies the change, writes it whole.
    template<typename Change>
    int Rewrite(Change change);

    std::string section_;
    std::filesystem::path filePath_;
    IniLoadResult loadResult_ = IniLoadResult::Missing;
    IniFile contents_;
    std::vector<Binding> bindings_;
};

// Text forms of the file, shared with the tests.
std::string FormatPreferenceFloat(double value); // "%.12f", whatever the C locale
bool ParsePreferenceFloat(std::string_view text, double &value);
bool ParsePreferenceInt(std::string_view text, int &value);
// "left top width height"
std::string FormatWindowPos(int left, int top, int width, int height);
bool ParseWindowPos(std::string_view text, int pos[4]);

} // namespace qm
