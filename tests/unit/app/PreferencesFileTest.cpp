// The settings file: every key's default and text form, hand-written files, window
// positions, and safe rewriting.
#include "app/PreferencesFile.h"

#include "TestSupport.h"
#include "app/Preferences.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Binary mode lets carriage returns reach the assertions unchanged. A file that cannot be opened
// gives an empty string, so a missing and an empty file look alike here.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Overwrites in place: truncation keeps the inode, so writing through one hard link changes what
// the other name shows. Binary mode writes the line ends as given.
void WriteText(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Splits at LF alone, so a CR stays at the end of its line. A final LF adds no empty line:
// "[a]\nK=1\n" gives two lines, and so does the same text without the last LF.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of one section exactly as written, without its header.
std::vector<std::string> SectionLines(const std::string &text, const std::string &section)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string &line : Lines(text)) {
        // Each line that starts with '[' decides anew whether the section is on, and the header
        // must match exactly: "[ quillmarch ]" would not count. A section that appears twice gives
        // the lines of both parts, and blank lines are dropped.
        if (!line.empty() && line[0] == '[')
            in = line == "[" + section + "]";
        else if (in && !line.empty())
            out.push_back(line);
    }
    return out;
}

// The names directly in the folder, without descending. Comparing the whole set exposes a
// temporary that a write left beside the settings file.
std::set<std::string> DirEntries(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A window as the desktop side will provide it: records what the file asks of it.
class FakeWindow : public WindowGeometry
{
public:
    // False leaves the four outputs untouched. Tests clear exists between binding and writing to
    // play a window that is gone, and the saved position must then survive.
    bool GetGeometry(int &l, int &t, int &w, int &h) const override
    {
        if (!exists)
            return false;
        l = rect[0], t = rect[1], w = rect[2], h = rect[3];
        return true;
    }
    void SetGeometry(int l, int t, int w, int h) override
    {
        // Recorded in the text form of the settings file, so a restored "100 200 640 480" shows up
        // as "set 100 200 640 480" and can be compared as a string.
        calls.push_back("set " + FormatWindowPos(l, t, w, h));
        rect[0] = l, rect[1] = t, rect[2] = w, rect[3] = h;
    }
    // Width and height stay as they were, which is what tells a position-only restore from a full
    // one.
    void MoveTo(int l, int t) override
    {
        calls.push_back("move " + std::to_string(l) + " " + std::to_string(t));
        rect[0] = l, rect[1] = t;
    }

    bool exists = true;
    int rect[4] = {0, 0, 300, 200}; // the design size
    std::vector<std::string> calls;
};

// Gives each test its own settings folder through QUILLMARCH_CONFIG_DIR. The variable must be set
// before a PreferencesFile is constructed, because that is when the path is chosen and the file
// read; tests therefore create their objects in the body, after SetUp.
class PreferencesFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::TempDir("prefs");
        // A fatal failure in SetUp keeps the test body from running. With an empty dir, the
        // settings path would become relative to the working directory.
        ASSERT_FALSE(dir.empty());
        setenv("QUILLMARCH_CONFIG_DIR", dir.c_str(), 1);
        ini = dir / "quillmarch.ini";
    }
    void TearDown() override
    {
        unsetenv("QUILLMARCH_CONFIG_DIR");
        // The error_code form does not throw on a file system error, so a failed cleanup does not
        // turn into a test failure.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    fs::path ini;
};

// One row per key: its default's text, another value's text, and the field it lands in.
struct KeyRow
{
    const char *key;
    const char *defaultText;
    const char *otherText;
    // A plain function pointer: the rows' lambdas capture nothing and so convert to it. It returns
    // the field as text, which lets int, float and string keys share one comparison.
    std::string (*field)(const Preferences &);
};

// def and other are compared with std::to_string, so they must be plain decimal text: "48" works,
// "+48" or "048" would fail even though the number is the same.
#define INT_ROW(key, member, def, other) \
    KeyRow \
    { \
        key, def, other, [](const Preferences &p) { return std::to_string(p.member); } \
    }
// The default is fixed as the empty string, so a string key with another default needs a KeyRow
// written out in full.
#define STR_ROW(key, member, other) \
    KeyRow \
    { \
        key, "", other, [](const Preferences &p) { return p.member; } \
    }

// Every bound or explicitly written key, in the order the file gets them when new.
const std::vector<KeyRow> kKeys = {
    STR_ROW("LastPPMDir", lastPPMDir, "/home/u/bitmaps/"),
    STR_ROW("LastSUPDir", lastSUPDir, "/home/u/sup/"),
    STR_ROW("LastSaveSUPDir", lastSaveSUPDir, "/home/u/out/"),
    STR_ROW("LastVOBDir", lastVOBDir, "/media/DVD/VIDEO_TS/VTS_01_1.VOB"),
    STR_ROW("LastSRTDir", lastSRTDir, "/home/u/srt/"),
    INT_ROW("Border4_3S_N", border4_3S_N, "48", "40"),
    INT_ROW("Border4_3S_P", border4_3S_P, "58", "41"),
    INT_ROW("Border4_3LB_N", border4_3LB_N, "60", "42"),
    INT_ROW("Border4_3LB_P", border4_3LB_P, "72", "43"),
    INT_ROW("Border4_3LBS_N", border4_3LBS_N, "89", "44"),
    INT_ROW("Border4_3LBS_P", border4_3LBS_P, "106", "45"),
    INT_ROW("Border1_85_N", border1_85_N, "10", "46"),
    INT_ROW("Border1_85_P", border1_85_P, "12", "47"),
    INT_ROW("Border2_39_N", border2_39_N, "62", "48"),
    INT_ROW("Border2_39_P", border2_39_P, "74", "49"),
    INT_ROW("ForceEvenMoves", forceEvenMoves, "0", "1"),
    INT_ROW("BitmapSaveType", bitmapSaveType, "0", "2"),
    INT_ROW("AutoForceDisplayVideo", autoForceDisplayVideo, "1", "0"),
    INT_ROW("WarnIfOnly4_3", warnIfOnly4_3, "0", "1"),
    INT_ROW("NumMRU", numMRU, "0", "5"),
    INT_ROW("OCRRecenter", ocrRecenter, "1", "0"),
    INT_ROW("OCRAlignBottom", ocrAlignBottom, "1", "0"),
    INT_ROW("OCRBracketSquare", ocrBracketSquare, "1", "0"),
    INT_ROW("OCRBracketParen", ocrBracketParen, "1", "0"),
    INT_ROW("OCRBracketNotes", ocrBracketNotes, "0", "1"),
    INT_ROW("OCRItalics", ocrItalics, "1", "0"),
    INT_ROW("OCRRemoveColumns", ocrRemoveColumns, "0", "1"),
    INT_ROW("OCRSpaceSelect", ocrSpaceSelect, "0", "7"),
    INT_ROW("OCRCaseSensitive", ocrCaseSensitive, "0", "1"),
    INT_ROW("CropBackgroundBorderX", cropBackgroundBorderX, "1", "4"),
    INT_ROW("FrameDownSampling", frameDownSampling, "0", "3"),
    INT_ROW("CropBackgroundBorderY", cropBackgroundBorderY, "1", "5"),
    INT_ROW("WarnOnBitmapImport", warnOnBitmapImport, "1", "0"),
    INT_ROW("AutoDisplayMode", autoDisplayMode, "1", "0"),
    INT_ROW("AlertIfClosedCaptions", alertIfClosedCaptions, "0", "1"),
    INT_ROW("AskForIFOs", askForIFOs, "1", "0"),
    KeyRow{"RetimingSliderRange",
           "10.000000000000",
           "2.500000000000",
           [](const Preferences &p) { return FormatPreferenceFloat(p.retimingSliderRange); }},
    INT_ROW("EditBitmapAs24BitBMP", editBitmapAs24BitBMP, "0", "1"),
    INT_ROW("DefaultBackgdColor", defaultBackgdColor, "3289650", "16711680"),
    INT_ROW("DefaultAutoPixColor", defaultAutoPixColor, "16777215", "255"),
    INT_ROW("DefaultAutoBkgColor", defaultAutoBkgColor, "0", "65280"),
    INT_ROW("DefaultAutoAA1Color", defaultAutoAA1Color, "0", "8421504"),
    INT_ROW("DefaultAutoAA2Color", defaultAutoAA2Color, "16777215", "12632256"),
    INT_ROW("OCREngine", ocrEngine, "0", "1"),
    // Not bound: written after the bindings.
    STR_ROW("BMPEditPath", bmpEditPath, "/usr/bin/gimp"),
    STR_ROW("BMPEditPathArgs", bmpEditPathArgs, "--new-instance -n"),
};

// Runs the table twice, first without a file and then with one that holds the other values. The
// ten borders get the distinct numbers 40 to 49, so two border keys bound to each other's fields
// would be noticed.
TEST_F(PreferencesFileTest, EveryKeyHasItsDefaultAndTextForm)
{
    // First run: no file, so every setting takes its default, and the first write
    // creates the file with each default in its text form.
    {
        PreferencesFile file;
        EXPECT_EQ(file.FilePath(), ini);
        EXPECT_EQ(file.LoadResult(), IniLoadResult::Missing);
        Preferences prefs;
        prefs.numMRU = 99; // binding overwrites whatever the variable held
        BindAllPreferences(file, prefs);
        for (const KeyRow &row : kKeys)
            EXPECT_EQ(row.field(prefs), row.defaultText) << row.key;
        // prefs is passed along with the file because the two BMPEditPath keys have no binding
        // through which their current text could be fetched.
        ASSERT_EQ(WritePreferences(file, prefs), 0);
    }
    std::vector<std::string> expected;
    for (const KeyRow &row : kKeys)
        expected.push_back(std::string(row.key) + "=" + row.defaultText);
    std::string text = ReadText(ini);
    // rfind with position 0 can match at the start alone, so this checks that the section header
    // opens the file.
    EXPECT_EQ(text.rfind("[quillmarch]\n", 0), 0u) << text;
    // Comparing whole vectors checks the order too, and that nothing else was written: neither
    // NoSize nor a window position may appear in a new file when no windows are given.
    EXPECT_EQ(SectionLines(text, "quillmarch"), expected);

    // Every key with another value: read into its own field, and written back in the
    // same text.
    std::string other = "[quillmarch]\n";
    expected.clear();
    for (const KeyRow &row : kKeys) {
        other += std::string(row.key) + "=" + row.otherText + "\n";
        expected.push_back(std::string(row.key) + "=" + row.otherText);
    }
    WriteText(ini, other);
    {
        // A second object, because the first one read its contents before the file was replaced by
        // hand.
        PreferencesFile file;
        EXPECT_EQ(file.LoadResult(), IniLoadResult::Ok);
        Preferences prefs;
        BindAllPreferences(file, prefs);
        for (const KeyRow &row : kKeys)
            EXPECT_EQ(row.field(prefs), row.otherText) << row.key;
        ASSERT_EQ(WritePreferences(file, prefs), 0);
    }
    // The float row uses "2.500000000000" rather than "2.5" since the value comes back with twelve
    // decimals; a shorter text would be read correctly but not written back the same.
    EXPECT_EQ(SectionLines(ReadText(ini), "quillmarch"), expected);
}

// With NoSize=1 the main window is neither restored nor bound, so moving it during the run must
// not change MainWindowPos. The other settings changed here must still reach the file.
TEST_F(PreferencesFileTest, ChangedValuesAreWrittenAndNoSizeNever)
{
    WriteText(ini, "[quillmarch]\nNoSize=1\nMainWindowPos=10 20 800 600\n");
    FakeWindow main;
    PreferencesFile file;
    Preferences prefs;
    // The windows go in the order main, scan progress, apply-all, zoom. A null entry stands for a
    // window that is not there.
    BindAllPreferences(file, prefs, {&main, nullptr, nullptr, nullptr});
    EXPECT_EQ(prefs.noSize, 1);
    EXPECT_TRUE(main.calls.empty()) << "NoSize=1 keeps the design size and position";

    prefs.numMRU = 3;
    prefs.retimingSliderRange = 2.5;
    // Red goes into the lowest byte: 0x12, 0x34, 0x56 become 0x563412, which the file holds in
    // decimal as 5649426.
    prefs.defaultAutoPixColor = RgbToColour(0x12, 0x34, 0x56);
    prefs.lastVOBDir = "/media/x/VTS_02_1.VOB";
    prefs.bmpEditPath = "/usr/bin/mtpaint";
    main.rect[0] = 50; // moved during the run, but not bound
    ASSERT_EQ(WritePreferences(file, prefs), 0);

    std::vector<std::string> lines = SectionLines(ReadText(ini), "quillmarch");
    auto has = [&](const std::string &l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_TRUE(has("NoSize=1"));
    EXPECT_TRUE(has("MainWindowPos=10 20 800 600"));
    EXPECT_TRUE(has("NumMRU=3"));
    EXPECT_TRUE(has("RetimingSliderRange=2.500000000000"));
    EXPECT_TRUE(has("DefaultAutoPixColor=5649426")); // 0x563412
    EXPECT_TRUE(has("LastVOBDir=/media/x/VTS_02_1.VOB"));
    EXPECT_TRUE(has("BMPEditPath=/usr/bin/mtpaint"));
    // Exactly one line: the rewrite must neither drop the user's NoSize nor add a second one.
    EXPECT_EQ(std::count_if(lines.begin(),
                            lines.end(),
                            [](const std::string &l) { return l.rfind("NoSize=", 0) == 0; }),
              1);
}

TEST_F(PreferencesFileTest, HandWrittenFileWithOddSpacingCrlfAndBadLines)
{
    // Puts one oddity on each line. The byte order mark comes before the first comment, Orphan
    // stands before any section, and NumMRU=7 belongs to [other] and must not be taken for ours.
    // "[ quillmarch ]" has to match despite its spaces, and "[broken header" must not end the
    // section, because numMRU=4 after it is still expected to be read.
    WriteText(ini,
              "\xEF\xBB\xBF; written by hand\r\n"
              "Orphan=1\r\n"
              "[other]\r\n"
              "NumMRU=7\r\n"
              "\r\n"
              "[ quillmarch ]   \r\n"
              "   LastVOBDir   =   /media/dvd/VIDEO_TS/VTS_01_1.VOB  \r\n"
              "\tOCRItalics\t=\t0\r\n"
              "this line is not a setting\r\n"
              "=no key\r\n"
              "[broken header\r\n"
              "numMRU=4\r\n"
              "NumMRU=6\r\n"
              "BMPEditPathArgs=\"  -quiet  \"\r\n"
              "FutureSetting=on\r\n"
              "Border1_85_N=12abc\r\n"
              "RetimingSliderRange=\r\n"
              "CropBackgroundBorderY");
    PreferencesFile file;
    Preferences prefs;
    BindAllPreferences(file, prefs);
    // Blanks around the key and the value are dropped, along with the CR of the line end.
    EXPECT_EQ(prefs.lastVOBDir, "/media/dvd/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_EQ(prefs.ocrItalics, 0);
    EXPECT_EQ(prefs.numMRU, 4) << "keys match without regard to case; the first one counts";
    // The quotes are removed on reading and protect the two spaces at each end, which would
    // otherwise be trimmed.
    EXPECT_EQ(prefs.bmpEditPathArgs, "  -quiet  ");
    EXPECT_EQ(prefs.border1_85_N, 10) << "a value that is not a number gives the default";
    // A key with nothing after the equals sign gives the default, and so does the last line, which
    // names CropBackgroundBorderY without any equals sign.
    EXPECT_EQ(prefs.retimingSliderRange, 10.0);
    EXPECT_EQ(prefs.cropBackgroundBorderY, 1);

    prefs.lastVOBDir = "/media/other/VTS_03_1.VOB";
    prefs.bmpEditPathArgs = "  -quiet  ";
    ASSERT_EQ(WritePreferences(file, prefs), 0);
    std::string text = ReadText(ini);
    // Kept lines lose the CR of their CR LF as well, so the rewritten file has a single kind of
    // line end.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::vector<std::string> lines = Lines(text);
    // Compares whole lines with case, so it can tell "NumMRU=4" from "numMRU=4".
    auto has = [&](const std::string &l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    // Everything we do not own is kept as it was.
    for (const char *kept : {"; written by hand",
                             "Orphan=1",
                             "[other]",
                             "NumMRU=7",
                             "this line is not a setting",
                             "=no key",
                             "[broken header",
                             "NumMRU=6",
                             "FutureSetting=on",
                             "CropBackgroundBorderY"})
        EXPECT_TRUE(has(kept)) << kept;
    // Our keys are replaced where they stood, in the spelling we use.
    EXPECT_TRUE(has("LastVOBDir=/media/other/VTS_03_1.VOB"));
    // The first match, numMRU=4, is replaced in place while the later NumMRU=6 stays as an unowned
    // line. Order matters here: if our line came after the duplicate, the next start would read 6
    // instead of 4.
    EXPECT_TRUE(has("NumMRU=4"));
    EXPECT_FALSE(has("numMRU=4"));
    EXPECT_TRUE(has("BMPEditPathArgs=\"  -quiet  \""));

    // Reads the file again from disk, so the checks below show what the next start would see.
    PreferencesFile again;
    EXPECT_EQ(again.GetStringKey("FutureSetting", ""), "on");
    EXPECT_EQ(again.GetStringKey("BMPEditPathArgs", ""), "  -quiet  ");
    EXPECT_EQ(again.GetIntKey("NumMRU", -1), 4);
}

TEST_F(PreferencesFileTest, ValueTextForms)
{
    struct IntCase
    {
        const char *text;
        int expected; // the default is -1
    };
    // The whole text must be one decimal number that fits an int, apart from blanks around it.
    // 2147483647 is the largest; one more gives the default rather than a clipped or wrapped
    // value, and "7 8" is not read as 7.
    for (IntCase c : std::vector<IntCase>{{"42", 42},
                                          {" -3 ", -3},
                                          {"+255", 255},
                                          {"2147483647", 2147483647},
                                          {"2147483648", -1},
                                          {"", -1},
                                          {"0x10", -1},
                                          {"7 8", -1},
                                          {"abc", -1}}) {
        WriteText(ini, std::string("[quillmarch]\nKey=") + c.text + "\n");
        PreferencesFile file;
        // Starts at a value other than the default, so a result of -1 proves that binding assigned
        // it.
        int v = 0;
        file.BindInt(&v, "Key", -1);
        EXPECT_EQ(v, c.expected) << "\"" << c.text << "\"";
        // The direct getter must agree with the binding for each text, bad ones included.
        EXPECT_EQ(file.GetIntKey("Key", -1), c.expected) << "\"" << c.text << "\"";
    }

    struct FloatCase
    {
        const char *text;
        double expected; // the default is 10
    };
    // The decimal sign is a point, so "2,5" must give the default and not 2. "nan" and "inf" are
    // refused although C's strtod accepts them, and 1e999 is beyond the range of a double.
    for (FloatCase c : std::vector<FloatCase>{{"2.5", 2.5},
                                              {"2.500000000000", 2.5},
                                              {"3", 3.0},
                                              {"-0.75", -0.75},
                                              {"", 10.0},
                                              {"2,5", 10.0},
                                              {"nan", 10.0},
                                              {"inf", 10.0},
                                              {"1e999", 10.0},
                                              {"fast", 10.0}}) {
        WriteText(ini, std::string("[quillmarch]\nRange=") + c.text + "\n");
        PreferencesFile file;
        double v = 0;
        file.BindFloat(&v, "Range", 10.0);
        // Exact comparison works because 2.5, 3, -0.75 and 10 have exact binary forms.
        EXPECT_EQ(v, c.expected) << "\"" << c.text << "\"";
    }
    EXPECT_EQ(FormatPreferenceFloat(2.5), "2.500000000000");
    EXPECT_EQ(FormatPreferenceFloat(-1.0 / 3), "-0.333333333333");
    // Fixed notation without an exponent, however large the number: 1e20 is written with all its
    // 21 digits before the point.
    EXPECT_EQ(FormatPreferenceFloat(1e20), "100000000000000000000.000000000000");
}

TEST_F(PreferencesFileTest, StringsRoundTripAndAreCut)
{
    // Tests the cut at 511 bytes inside a character. The first 511 bytes would be the 510 letters
    // plus half of the two-byte é, so the cut must step back and return 510.
    const std::string longUtf8 = std::string(510, 'a') + "\xC3\xA9" + "tail"; // 'é' at 510
    struct Case
    {
        std::string written;
        std::string readBack;
    };
    // Values that the file format could damage. Quotes that belong to the value must come back,
    // although reading strips an enclosing pair. Each CR or LF becomes one space, so
    // "line\nbreak\r\n" ends in two spaces, and 600 letters come back as 511.
    for (const Case &c : std::vector<Case>{
             {"/plain/path", "/plain/path"},
             {"", ""},
             {" lead and trail ", " lead and trail "},
             {"\"quoted\"", "\"quoted\""},
             {"'single'", "'single'"},
             {"a=b;c # d", "a=b;c # d"},
             {"line\nbreak\r\n", "line break  "},
             {std::string(600, 'x'), std::string(511, 'x')},
             {longUtf8, std::string(510, 'a')},
         }) {
        // Without this the second and later cases would read the value of the case before them
        // instead of the default.
        fs::remove(ini);
        {
            PreferencesFile file;
            std::string value;
            file.BindString(&value, "LastSRTDir", "default");
            EXPECT_EQ(value, "default");
            // Changed after binding, with no further call: the write fetches the value through the
            // stored pointer, so a bound variable must still exist when the bindings are written.
            value = c.written;
            ASSERT_EQ(file.WriteBindings(), 0);
        }
        // The section header and the key. An unreplaced line break in the value would give a third
        // line.
        EXPECT_EQ(Lines(ReadText(ini)).size(), 2u) << "a value is one line";
        PreferencesFile file;
        std::string value;
        file.BindString(&value, "LastSRTDir", "default");
        EXPECT_EQ(value, c.readBack) << c.written;
    }
}

TEST_F(PreferencesFileTest, WindowPositionsAreRestoredAndSaved)
{
    struct Case
    {
        const char *text; // nullptr: no key
        bool positionOnly;
        const char *call; // "" when the window is left alone
    };
    // Exactly four numbers are needed, with a positive width and height; otherwise the window is
    // not touched at all. Negative edges are raised to 0 instead of being refused, so "-5 -7 640
    // 480" places the window at 0 0.
    for (const Case &c : std::vector<Case>{
             {"100 200 640 480", false, "set 100 200 640 480"},
             {"100 200 640 480", true, "move 100 200"},
             {"  -5 -7   640 480 ", false, "set 0 0 640 480"},
             {"100 200 0 480", false, ""},
             {"100 200 640 -1", false, ""},
             {"0 0 0 0", false, ""},
             {"1 2 3", false, ""},
             {"1 2 3 4 5", false, ""},
             {"left top", false, ""},
             {nullptr, false, ""},
         }) {
        WriteText(ini,
                  c.text ? std::string("[quillmarch]\nZoomWindowPos=") + c.text + "\n"
                         : std::string());
        PreferencesFile file;
        FakeWindow w;
        // Returns 0 even when the text is missing or unusable: the result tells whether the window
        // was bound, not whether a position was found.
        EXPECT_EQ(file.BindWindow(&w, "ZoomWindowPos", c.positionOnly), 0);
        std::string call = w.calls.empty() ? "" : w.calls[0];
        EXPECT_EQ(call, c.call) << (c.text ? c.text : "(missing)");
        EXPECT_LE(w.calls.size(), 1u);
    }

    // Saving: the rectangle as "left top width height"; a window with a negative edge,
    // or none to save, keeps what the file had.
    struct SaveCase
    {
        int rect[4];
        bool exists;
        const char *saved;
    };
    for (const SaveCase &c : std::vector<SaveCase>{
             {{10, 20, 300, 400}, true, "10 20 300 400"},
             {{0, 0, 1, 1}, true, "0 0 1 1"},
             {{-1, 20, 300, 400}, true, "5 6 7 8"},
             {{10, -20, 300, 400}, true, "5 6 7 8"},
             {{10, 20, 300, 400}, false, "5 6 7 8"},
         }) {
        WriteText(ini, "[quillmarch]\nScanWindowPos=5 6 7 8\n");
        PreferencesFile file;
        FakeWindow w;
        file.BindWindow(&w, "ScanWindowPos", true);
        // Binding has already moved the window to 5 6. Setting the rectangle afterwards plays the
        // user's move and checks that the write asks the window for its current place.
        std::copy(std::begin(c.rect), std::end(c.rect), w.rect);
        w.exists = c.exists;
        ASSERT_EQ(file.WriteBindings(), 0);
        EXPECT_EQ(SectionLines(ReadText(ini), "quillmarch"),
                  std::vector<std::string>{std::string("ScanWindowPos=") + c.saved});
    }

    // A full round trip of the four windows through the start-up steps.
    fs::remove(ini);
    // The positions are saved through BindAllPreferences but restored through the separate steps,
    // so both ways must use the same keys for the same windows.
    FakeWindow main, progress, applyAll, zoom;
    int rects[4][4] = {{30, 40, 1024, 768}, {500, 300, 320, 120}, {0, 0, 200, 100}, {7, 8, 9, 10}};
    FakeWindow *windows[4] = {&main, &progress, &applyAll, &zoom};
    {
        PreferencesFile file;
        Preferences prefs;
        BindAllPreferences(file, prefs, {&main, &progress, &applyAll, &zoom});
        for (FakeWindow *w : windows)
            EXPECT_TRUE(w->calls.empty());
        for (int i = 0; i < 4; ++i)
            std::copy(rects[i], rects[i] + 4, windows[i]->rect);
        ASSERT_EQ(WritePreferences(file, prefs), 0);
    }
    FakeWindow main2, progress2, applyAll2, zoom2;
    PreferencesFile file;
    Preferences prefs;
    BindMainWindowPos(file, prefs, &main2);
    BindScanWindowPos(file, &progress2);
    BindGeneralPreferences(file, prefs);
    BindAuxWindowPos(file, &applyAll2, &zoom2);
    BindEnginePreferences(file, prefs);
    // Of the four, the main window alone gets its size back. The others have a size in the file
    // too, such as 320 by 120 for the progress window, but are just moved.
    EXPECT_EQ(main2.calls, std::vector<std::string>{"set 30 40 1024 768"});
    EXPECT_EQ(progress2.calls, std::vector<std::string>{"move 500 300"});
    EXPECT_EQ(applyAll2.calls, std::vector<std::string>{"move 0 0"});
    EXPECT_EQ(zoom2.calls, std::vector<std::string>{"move 7 8"});
    // 4 windows, 5 directories, 10 borders, 5 other general keys, 24 engine keys.
    EXPECT_EQ(file.BindingCount(), 48);
}

TEST_F(PreferencesFileTest, RewriteReplacesTheFileWhole)
{
    WriteText(ini, "; mine\n[quillmarch]\nFutureSetting=7\nNumMRU=1\n[elsewhere]\nX=1\n");
    // An unusual mode, so that the check after the rewrite shows that the new file took over the
    // old one's permissions.
    ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    // A second name for the old file: if the write went into the old file in place, a
    // crash could leave it half written; replaced whole, the old inode stays intact.
    fs::create_hard_link(ini, dir / "before.ini");
    const std::string before = ReadText(ini);

    PreferencesFile file;
    int numMRU = 0;
    file.BindInt(&numMRU, "NumMRU", 0);
    EXPECT_EQ(numMRU, 1);
    // Keys another instance or the user adds while we run are kept too.
    WriteText(dir / "before.ini", before + "AddedMeanwhile=yes\n");
    // The extra line went into the shared inode after the object had read the file, so keeping it
    // requires reading the file again at the time of writing.
    numMRU = 8;
    ASSERT_EQ(file.WriteBindings(), 0);

    // The other name still shows NumMRU=1, which proves that the new text did not go through the
    // old inode.
    EXPECT_EQ(ReadText(dir / "before.ini"), before + "AddedMeanwhile=yes\n");
    // The added line comes last and so falls under [elsewhere]; it keeps its place, and just the
    // NumMRU line differs.
    EXPECT_EQ(ReadText(ini),
              "; mine\n[quillmarch]\nFutureSetting=7\nNumMRU=8\n[elsewhere]\nX=1\n"
              "AddedMeanwhile=yes\n");
    EXPECT_EQ(DirEntries(dir), (std::set<std::string>{"quillmarch.ini", "before.ini"}));
    // The word struct is needed because stat is also the name of the function called below.
    struct stat st
    {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The mask removes the file type bits, which st_mode holds along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // SetStringKey writes at once, through the same path.
    ASSERT_EQ(file.SetStringKey("BMPEditPath", "/usr/bin/gimp"), 0);
    EXPECT_EQ(PreferencesFile().GetStringKey("BMPEditPath", ""), "/usr/bin/gimp");
    // The object that wrote the key must also know the new value itself, without reading the file
    // again as the line above does.
    EXPECT_EQ(file.GetStringKey("BMPEditPath", ""), "/usr/bin/gimp");
    EXPECT_EQ(DirEntries(dir), (std::set<std::string>{"quillmarch.ini", "before.ini"}));
}

// Lines we do not own come back from every rewrite as they were read: a carriage
// return that belongs to the line stays, a CR LF line end becomes LF.
TEST_F(PreferencesFileTest, UnknownLinesSurviveRewritesWhateverTheirLineEnds)
{
    struct Case
    {
        const char *name;
        const char *end;     // the line end of every line of the hand-written file
        const char *written; // how the unknown lines end once rewritten
    } cases[] = {
        {"LF", "\n", "\n"},
        {"CR LF", "\r\n", "\n"},
        {"CR CR LF", "\r\r\n", "\r\r\n"},
        {"CR CR CR LF", "\r\r\r\n", "\r\r\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string e = c.end, w = c.written;
        // The header and our own key get the odd line end too, so both must be recognised with
        // extra CRs after them.
        WriteText(ini,
                  "; by hand" + e + "[quillmarch]" + e + "FutureSetting=on" + e + "NumMRU=3" + e
                      + "odd line" + e);
        PreferencesFile file;
        int numMRU = 0;
        file.BindInt(&numMRU, "NumMRU", 0);
        EXPECT_EQ(numMRU, 3);
        std::string first;
        for (int rewrite = 1; rewrite <= 3; ++rewrite) {
            SCOPED_TRACE("rewrite " + std::to_string(rewrite));
            // The values 5, 6 and 7 have one digit each, so the file size must stay equal between
            // rewrites. A CR lost or gained each time would change it.
            numMRU = 4 + rewrite;
            ASSERT_EQ(file.WriteBindings(), 0);
            const std::string text = ReadText(ini);
            // Searches for the line together with its expected end, so a CR left over before a
            // plain LF would not match.
            for (const char *kept : {"; by hand", "FutureSetting=on", "odd line"})
                EXPECT_NE(text.find(kept + w), std::string::npos) << kept << " in " << text;
            // The extra CRs stay in the file but must not become part of the value.
            EXPECT_EQ(PreferencesFile().GetStringKey("FutureSetting", ""), "on");
            EXPECT_EQ(PreferencesFile().GetIntKey("NumMRU", -1), numMRU);
            // Nothing but our value changes from one rewrite to the next.
            if (rewrite == 1)
                first = text;
            else
                EXPECT_EQ(text.size(), first.size());
        }
    }
}

TEST_F(PreferencesFileTest, FailedWriteLeavesNoTemporary)
{
    // The settings path is taken by a directory: reading gives the defaults, writing
    // fails without leaving its temporary behind.
    fs::create_directory(ini);
    PreferencesFile file;
    // Something is there but cannot be read as a file, which is reported apart from Missing.
    EXPECT_EQ(file.LoadResult(), IniLoadResult::Unreadable);
    Preferences prefs;
    BindAllPreferences(file, prefs);
    EXPECT_EQ(prefs.autoForceDisplayVideo, 1);
    EXPECT_EQ(WritePreferences(file, prefs), -1);
    EXPECT_EQ(DirEntries(dir), std::set<std::string>{"quillmarch.ini"});
    EXPECT_TRUE(fs::is_directory(ini));

    // The rename itself fails (a non-empty directory is in the way).
    WriteText(ini / "keep", "x");
    // Uses IniFile directly, without the bindings, to see Save itself report the failure and clean
    // up.
    IniFile contents;
    contents.Parse("[quillmarch]\nNumMRU=1\n");
    EXPECT_FALSE(contents.Save(ini));
    EXPECT_EQ(DirEntries(dir), std::set<std::string>{"quillmarch.ini"});
    EXPECT_EQ(ReadText(ini / "keep"), "x");
    // Save is expected to fail when the parent folder is missing, not to create it.
    EXPECT_FALSE(contents.Save(dir / "missing-dir" / "quillmarch.ini"));

    // No configuration directory at all.
    PreferencesFile nowhere("quillmarch", fs::path());
    int v = 0;
    // Binding works without a settings path: it returns 0 and assigns the default. The lack of a
    // place to write shows up at WriteBindings.
    EXPECT_EQ(nowhere.BindInt(&v, "NumMRU", 3), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(nowhere.WriteBindings(), -1);
}

TEST_F(PreferencesFileTest, LinkedSettingsFileStaysALink)
{
    fs::create_directory(dir / "dotfiles");
    WriteText(dir / "dotfiles" / "quillmarch.ini", "[quillmarch]\nNumMRU=2\n");
    // A relative target is resolved from the link's own folder, here dir, and not from the working
    // directory.
    fs::create_symlink("dotfiles/quillmarch.ini", ini);
    PreferencesFile file;
    EXPECT_EQ(file.GetStringKey("NumMRU", ""), "2");
    ASSERT_EQ(file.SetStringKey("NumMRU", "3"), 0);
    // Renaming a new file onto the link's path would replace the link with a regular file and
    // leave the old text in dotfiles, so the write has to go to the target.
    EXPECT_TRUE(fs::is_symlink(ini));
    EXPECT_EQ(ReadText(dir / "dotfiles" / "quillmarch.ini"), "[quillmarch]\nNumMRU=3\n");
    EXPECT_EQ(DirEntries(dir / "dotfiles"), std::set<std::string>{"quillmarch.ini"});
}

TEST_F(PreferencesFileTest, BaseNameGivesFileAndSection)
{
    struct Case
    {
        const char *argv0;
        const char *base;
    };
    // The folder and the extension are dropped. A null or empty program name falls back to
    // "quillmarch", so there is still a usable file name and section.
    for (Case c : std::vector<Case>{{"/usr/bin/quillmarch", "quillmarch"},
                                    {"./Other.exe", "Other"},
                                    {"Other", "Other"},
                                    {"", "quillmarch"},
                                    {nullptr, "quillmarch"}})
        EXPECT_EQ(ProgramBaseName(c.argv0), c.base) << (c.argv0 ? c.argv0 : "(null)");

    WriteText(ini, "[quillmarch]\nNumMRU=1\n");
    {
        // The one name selects both the file and the section inside it, so two programs in the
        // same folder do not mix their settings.
        PreferencesFile file("Other");
        EXPECT_EQ(file.FilePath(), dir / "Other.ini");
        EXPECT_EQ(file.SectionName(), "Other");
        int v = 0;
        file.BindInt(&v, "NumMRU", 0);
        EXPECT_EQ(v, 0) << "another program's file is not read";
        v = 6;
        ASSERT_EQ(file.WriteBindings(), 0);
    }
    EXPECT_EQ(ReadText(dir / "Other.ini"), "[Other]\nNumMRU=6\n");
    EXPECT_EQ(ReadText(ini), "[quillmarch]\nNumMRU=1\n");
}

TEST_F(PreferencesFileTest, BindingLimits)
{
    WriteText(ini, "[quillmarch]\nK0=5\nK1024=9\n");
    PreferencesFile file;
    // Sized once before the loop, because the bindings keep pointers to its elements; growing it
    // later could move them and leave the pointers dangling.
    std::vector<int> values(PreferencesFile::kMaxBindings + 1, -1);
    for (int i = 0; i < PreferencesFile::kMaxBindings; ++i)
        ASSERT_EQ(file.BindInt(&values[i], "K" + std::to_string(i), 0), 0);
    // The table is full: the value is still read, but not bound.
    EXPECT_EQ(file.BindInt(&values.back(), "K1024", 0), -1);
    // Although refused, the call still delivers the 9 from the file, so the setting takes effect
    // for this run but would not be saved through a binding.
    EXPECT_EQ(values.back(), 9);
    EXPECT_EQ(file.BindingCount(), PreferencesFile::kMaxBindings);

    PreferencesFile other;
    int v = 0;
    // 63 characters is the longest key accepted.
    EXPECT_EQ(other.BindInt(&v, std::string(64, 'k'), 1), -1);
    EXPECT_EQ(other.BindInt(&v, std::string(63, 'k'), 1), 0);
    // An equals sign ends the key in the file, so this one would come back as key "Bad" with a
    // value starting "Key=".
    EXPECT_EQ(other.BindInt(&v, "Bad=Key", 1), -1);
    EXPECT_EQ(other.BindInt(nullptr, "K0", 1), -1);
    // Written at the start of a line, a key beginning with '[' could be taken for a section
    // header.
    EXPECT_EQ(other.SetStringKey("[x]", "1"), -1);
}

TEST(PreferencesTest, BracketPairs)
{
    struct Case
    {
        bool square, paren, notes;
        const char *pairs;
    };
    // Three opening characters, then their closing partners in reverse. The chosen kinds fill the
    // slots in the order square, paren, notes, and the last one repeats: square with notes gives
    // "[##" and then "##]". With none chosen, square brackets are used. All eight combinations are
    // listed.
    for (Case c : std::vector<Case>{{true, true, false, "[(())]"},
                                    {false, false, true, "######"},
                                    {false, false, false, "[[[]]]"},
                                    {true, false, false, "[[[]]]"},
                                    {false, true, false, "((()))"},
                                    {true, true, true, "[(##)]"},
                                    {true, false, true, "[####]"},
                                    {false, true, true, "(####)"}}) {
        // The array has no terminating zero, so the string is built from its two ends.
        std::array<char, 6> pairs = BuildBracketPairs(c.square, c.paren, c.notes);
        EXPECT_EQ(std::string(pairs.begin(), pairs.end()), c.pairs)
            << c.square << c.paren << c.notes;
    }
    Preferences prefs;
    prefs.ocrBracketSquare = 0;
    prefs.ocrBracketParen = 0;
    prefs.ocrBracketNotes = 1;
    EXPECT_EQ(prefs.BracketPairs(), BuildBracketPairs(false, false, true));
}

TEST(PreferencesTest, BorderPresetsAndColours)
{
    // Not bound to any file: the object's own initial values must already be the defaults.
    Preferences prefs;
    // Item 0 means no border; items 1 to 5 follow the order of the Border keys: 4_3S, 4_3LB,
    // 4_3LBS, 1_85, 2_39. Passing true selects the _N value, false the _P value.
    const int ntsc[6] = {0, 48, 60, 89, 10, 62};
    const int pal[6] = {0, 58, 72, 106, 12, 74};
    for (int item = 0; item < 6; ++item) {
        EXPECT_EQ(prefs.BorderPreset(item, true), ntsc[item]) << item;
        EXPECT_EQ(prefs.BorderPreset(item, false), pal[item]) << item;
    }
    // Items outside 0 to 5 give no border, on either side of the range.
    EXPECT_EQ(prefs.BorderPreset(6, false), 0);
    EXPECT_EQ(prefs.BorderPreset(-1, true), 0);

    EXPECT_EQ(ColourToRgb(0x00336699), (std::array<uint8_t, 3>{0x99, 0x66, 0x33}));
    // The default 3289650 is 0x323232, and 0x32 is 50 for each of the three parts.
    EXPECT_EQ(ColourToRgb(prefs.defaultBackgdColor), (std::array<uint8_t, 3>{50, 50, 50}));
    EXPECT_EQ(RgbToColour(0x99, 0x66, 0x33), 0x00336699);
}

} // namespace
} // namespace qm
