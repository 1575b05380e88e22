// Writes that cannot be made whole are refused before anything is written, on copies of
// the pal disc: re-timing a title with a part missing, unreadable or empty, or with an
// IFO or .BUP that is missing, damaged, read-only or held by another program; a CLUT save
// that could write only one of the IFO and the .BUP, or one from an IFO cut short. Every
// file stays as it was and the message names the file at fault.
#include "TestSupport.h"
#include "base/OsFile.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace qm;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::vector<uint8_t>> ReadDir(const fs::path &dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto &e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = test::ReadFileBytes(e.path());
    return files;
}

void Overwrite(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// What a case does to its copy; files it locks stay held in `held` (as another program
// holding its write lock would) until the command has run.
using Damage = std::function<void(const fs::path &dir, std::vector<std::unique_ptr<OsFile>> &held)>;

Damage Remove(std::vector<std::string> names)
{
    return [names](const fs::path &dir, auto &) {
        for (const auto &n : names)
            fs::remove(dir / n);
    };
}

Damage Empty(std::string name)
{
    return [name](const fs::path &dir, auto &) { Overwrite(dir / name, {}); };
}

Damage Mode(std::string name, fs::perms perms)
{
    return [name, perms](const fs::path &dir, auto &) { fs::permissions(dir / name, perms); };
}

Damage Hold(std::string name)
{
    return [name](const fs::path &dir, std::vector<std::unique_ptr<OsFile>> &held) {
        auto file = std::make_unique<OsFile>();
        ASSERT_TRUE(file->OpenReadWrite((dir / name).string())) << name;
        held.push_back(std::move(file));
    };
}

Damage Zeroed(std::string name)
{
    return [name](const fs::path &dir, auto &) {
        Overwrite(dir / name, std::vector<uint8_t>(size_t(fs::file_size(dir / name)), 0));
    };
}

Damage Random(std::string name)
{
    return [name](const fs::path &dir, auto &) {
        std::mt19937 random(15);
        std::vector<uint8_t> bytes(size_t(fs::file_size(dir / name)));
        for (auto &b : bytes)
            b = uint8_t(random());
        Overwrite(dir / name, bytes);
    };
}

Damage Cut(std::string name, uintmax_t size)
{
    return [name, size](const fs::path &dir, auto &) { fs::resize_file(dir / name, size); };
}

struct Case
{
    const char *name;
    Damage damage;
    // Expected on stderr, with "@" standing for the copy's folder and a slash.
    std::string message;
    std::string openMessage = {}; // the same for what the open says first, if anything
};

std::string InDir(std::string text, const fs::path &dir)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.string() + "/");
    return text;
}

// Runs the command on a fresh copy per case; it must fail with the message and leave
// every file of the copy as it was.
void ExpectRefused(const std::vector<Case> &cases, const std::vector<std::string> &command)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = test::CopyDisc("pal", "refused");
        std::vector<std::unique_ptr<OsFile>> held;
        c.damage(dir, held);
        const auto files = ReadDir(dir);
        std::vector<std::string> args;
        for (const auto &a : command)
            args.push_back(InDir(a, dir));
        const auto r = test::RunCliBoundByPermissions(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(InDir(c.message, dir)), std::string::npos) << r.err;
        if (!c.openMessage.empty()) {
            EXPECT_NE(r.err.find(InDir(c.openMessage, dir)), std::string::npos) << r.err;
        }
        held.clear();
        fs::permissions(dir, fs::perms(0755));
        EXPECT_TRUE(ReadDir(dir) == files) << "a file changed";
        for (const auto &e : fs::directory_iterator(dir))
            fs::permissions(e.path(), fs::perms(0644));
        fs::remove_all(dir.parent_path());
    }
}

class RefusedWrite : public testing::Test
{
protected:
    void SetUp() override
    {
        config = test::TempDir("refused-config");
        setenv("QUILLMARCH_CONFIG_DIR", config.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUILLMARCH_CONFIG_DIR");
        fs::permissions(config, fs::perms(0755));
        fs::remove_all(config);
    }
    fs::path config;
};

const std::string kNotComplete = "Subpics can't be re-timed, the title domain is not complete: ";
const std::string kPartsOpened = "Not every part of the title domain could be opened:\n";
const std::string kNoRetime = "Subpics can't be re-timed: ";

} // namespace

TEST_F(RefusedWrite, RetimingATitleThatCannotTakeEveryChangeIsRefusedAndChangesNoFile)
{
    QM_REQUIRE_DISC("pal");
    const std::string missing2 = "@VTS_01_2.VOB is missing";
    const std::string empty2 = "@VTS_01_2.VOB is empty";
    const std::string unreadable2 = "@VTS_01_2.VOB can't be read: Permission denied";
    const std::string empty1 = "@VTS_01_1.VOB is empty";
    const std::string unreadable1 = "@VTS_01_1.VOB can't be read: Permission denied";
    const std::vector<Case> cases = {
        {"a middle part missing",
         Remove({"VTS_01_2.VOB"}),
         kNotComplete + missing2,
         kPartsOpened + missing2},
        {"a middle part empty", Empty("VTS_01_2.VOB"), kNotComplete + empty2, kPartsOpened + empty2},
        {"a middle part unreadable",
         Mode("VTS_01_2.VOB", fs::perms::none),
         kNotComplete + unreadable2,
         kPartsOpened + unreadable2},
        {"the first part empty", Empty("VTS_01_1.VOB"), kNotComplete + empty1, kPartsOpened + empty1},
        {"the first part unreadable",
         Mode("VTS_01_1.VOB", fs::perms::none),
         kNotComplete + unreadable1,
         kPartsOpened + unreadable1},
        {"the IFO zeroed",
         Zeroed("VTS_01_0.IFO"),
         kNoRetime + "@VTS_01_0.IFO is no IFO file: it does not begin with DVDVIDEO-VTS"},
        {"the IFO random",
         Random("VTS_01_0.IFO"),
         kNoRetime + "@VTS_01_0.IFO is no IFO file: it does not begin with DVDVIDEO-VTS"},
        {"the IFO empty", Empty("VTS_01_0.IFO"), kNoRetime + "@VTS_01_0.IFO is empty"},
        {"the IFO missing", Remove({"VTS_01_0.IFO"}), kNoRetime + "@VTS_01_0.IFO is missing"},
        {"the IFO and the .BUP missing",
         Remove({"VTS_01_0.IFO", "VTS_01_0.BUP"}),
         kNoRetime + "@VTS_01_0.IFO and @VTS_01_0.BUP are missing"},
        {"the .BUP missing", Remove({"VTS_01_0.BUP"}), kNoRetime + "@VTS_01_0.BUP is missing"},
        {"the IFO read-only",
         Mode("VTS_01_0.IFO", fs::perms(0444)),
         kNoRetime + "@VTS_01_0.IFO is read-only"},
        {"the .BUP read-only",
         Mode("VTS_01_0.BUP", fs::perms(0444)),
         kNoRetime + "@VTS_01_0.BUP is read-only"},
        {"the IFO held by another program",
         Hold("VTS_01_0.IFO"),
         kNoRetime + "@VTS_01_0.IFO is in use by another program"},
        {"the .BUP held by another program",
         Hold("VTS_01_0.BUP"),
         kNoRetime + "@VTS_01_0.BUP is in use by another program"},
        {"a VOB held by another program",
         Hold("VTS_01_3.VOB"),
         kNoRetime + "@VTS_01_3.VOB is in use by another program",
         "File @VTS_01_3.VOB is in use by another program, you won't be able to save your "
         "changes!"},
        {"a VOB read-only",
         Mode("VTS_01_3.VOB", fs::perms(0444)),
         kNoRetime + "@VTS_01_3.VOB is read-only",
         "File @VTS_01_3.VOB is read-only, you won't be able to save your changes!"},
    };
    ExpectRefused(cases,
                  {"--yes", "retime", "--seconds", "3", "--number", "20", "-F", "@VTS_01_1.VOB"});
}

TEST_F(RefusedWrite, ACLUTSaveThatCannotWriteBothTheIfoAndTheBupWritesNeither)
{
    QM_REQUIRE_DISC("pal");
    const std::string prefix = "Couldn't write the CLUT into @VTS_01_0.IFO: ";
    const std::vector<Case> cases = {
        {"the .BUP read-only",
         Mode("VTS_01_0.BUP", fs::perms(0444)),
         prefix + "@VTS_01_0.BUP is read-only"},
        {"the IFO read-only",
         Mode("VTS_01_0.IFO", fs::perms(0444)),
         prefix + "@VTS_01_0.IFO is read-only"},
        {"the .BUP held by another program",
         Hold("VTS_01_0.BUP"),
         prefix + "@VTS_01_0.BUP is in use by another program"},
        {"the IFO held by another program",
         Hold("VTS_01_0.IFO"),
         prefix + "@VTS_01_0.IFO is in use by another program"},
        // The .BUP would be made anew, in a folder that takes no new file.
        {"the .BUP missing and the folder read-only",
         [](const fs::path &dir, auto &held) {
             Remove({"VTS_01_0.BUP"})(dir, held);
             fs::permissions(dir, fs::perms(0555));
         },
         prefix + "@VTS_01_0.BUP can't be created: Permission denied"},
        // The program that holds the title's VOB files may be writing this IFO itself.
        {"a VOB held by another program",
         Hold("VTS_01_2.VOB"),
         prefix + "@VTS_01_2.VOB is in use by another program",
         "File @VTS_01_2.VOB is in use by another program, you won't be able to save your "
         "changes!"},
        // A copy cut short after its PGC table: the CLUT can be read, but writing the
        // image would cut the whole .BUP to the same length.
        {"the IFO cut short after its PGC table",
         Cut("VTS_01_0.IFO", 3 * 2048),
         prefix + "@VTS_01_0.IFO is cut short: it holds 6144 bytes, its header says 12288"},
        // Last, as the settings folder stays read-only. No place takes the journal: the
        // message says so rather than blame the IFO or the .BUP, which could be written.
        {"no place for the journal",
         [config = config](const fs::path &dir, auto &) {
             fs::permissions(dir, fs::perms(0555));
             fs::permissions(config, fs::perms(0555));
         },
         prefix + "couldn't write the journal " + config.string() + "/journals/"},
    };
    ExpectRefused(cases,
                  {"set-palette",
                   "--vcid",
                   "1/1",
                   "--entry",
                   "3",
                   "--rgb",
                   "1,2,3",
                   "--save",
                   "-F",
                   "@VTS_01_1.VOB"});
}
