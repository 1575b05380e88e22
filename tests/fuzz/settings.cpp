// The settings file: the INI reader and writer, then the preferences read from it,
// written back and read again. What the writer writes reads back as written: the lines
// of a text, a key just set, and every preference.
#include "FuzzSupport.h"
#include "app/Preferences.h"
#include "app/PreferencesFile.h"
#include "base/IniFile.h"

#include <string>
#include <string_view>

namespace {

// The preferences compared after a write and a read; the floats in their written form,
// the strings with their line breaks as blanks (the writer keeps every value on its line).
std::string Fingerprint(const qm::Preferences &p)
{
    std::string s;
    for (const std::string *t : {&p.lastPPMDir,
                                 &p.lastSUPDir,
                                 &p.lastSaveSUPDir,
                                 &p.lastVOBDir,
                                 &p.lastSRTDir,
                                 &p.bmpEditPath,
                                 &p.bmpEditPathArgs}) {
        for (char c : *t)
            s += c == '\r' || c == '\n' ? ' ' : c;
        s += '\x1f';
    }
    for (int v : {p.noSize,
                  p.border4_3S_N,
                  p.border2_39_P,
                  p.forceEvenMoves,
                  p.bitmapSaveType,
                  p.numMRU,
                  p.ocrSpaceSelect,
                  p.ocrEngine,
                  p.cropBackgroundBorderX,
                  p.cropBackgroundBorderY,
                  p.frameDownSampling,
                  p.askForIFOs,
                  p.defaultBackgdColor,
                  p.defaultAutoAA2Color})
        s += std::to_string(v) + ',';
    return s + qm::FormatPreferenceFloat(p.retimingSliderRange);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    IniFile ini;
    ini.Parse(text);
    IniFile again;
    again.Parse(ini.Text());
    QM_FUZZ_REQUIRE(again.Lines() == ini.Lines(), "the lines written read back as they were");

    // A key and a value out of the text itself.
    const std::string_view key = text.substr(0, std::min<size_t>(text.find('='), 24));
    const std::string_view value = text.substr(std::min(text.size(), key.size() + 1), 40);
    if (IsValidIniKey(key)) {
        ini.Set("quillmarch", key, value);
        IniFile written;
        written.Parse(ini.Text());
        const auto read = written.Get("quillmarch", key);
        QM_FUZZ_REQUIRE(read.has_value(), "a key set is found");
        std::string expected(value);
        for (char &c : expected)
            if (c == '\n' || c == '\r')
                c = ' ';
        QM_FUZZ_REQUIRE(*read == expected, "a key set reads back as its value");
    }

    fuzz::WriteScratch("quillmarch.ini", data, size);
    Preferences first;
    {
        PreferencesFile file("quillmarch", fuzz::ScratchDir());
        BindAllPreferences(file, first);
        QM_FUZZ_REQUIRE(WritePreferences(file, first) == 0, "the preferences are written");
    }
    Preferences second;
    {
        PreferencesFile file("quillmarch", fuzz::ScratchDir());
        BindAllPreferences(file, second);
    }
    QM_FUZZ_REQUIRE(Fingerprint(first) == Fingerprint(second),
                    "the preferences written read back as they were");
    return 0;
}
