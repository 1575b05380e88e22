/*
 * Makes the streams the preview tests read and hands out their paths. On the first call of Fixture
 * in a process, Make takes a file lock and looks for a stamp file; if it is absent, Generate runs
 * ffmpeg, splits the pal stream and patches the menu buttons into a copy of the ntsc one. The
 * stamp is written last and the lock is held throughout, so a process that finds the stamp finds
 * complete streams. Problems are not thrown from the ffmpeg steps but reported through the
 * fixture's ok and error fields.
 */
#include "PreviewFixture.h"

#include "TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace qm::test {

namespace {

using ps::Bytes;

// Bump when the streams change, so that old build trees regenerate them.
constexpr const char *kStamp = "ready-3";

std::filesystem::path FixtureDir()
{
    if (const char *d = std::getenv("QM_FIXTURES"))
        return std::filesystem::path(d) / "preview";
    return BinaryDir() / "fixtures" / "preview";
}

// A file that cannot be opened gives an empty vector; the callers notice it through the navigation
// packs they then fail to find.
Bytes ReadAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes sectors first up to but not including end, so 0 and 400 give 819200 bytes. The range must
// lie within the data; it is not checked here.
void WriteRange(const std::filesystem::path &p, const Bytes &all, int64_t first, int64_t end)
{
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char *>(all.data() + first * 2048),
            std::streamsize((end - first) * 2048));
}

bool Ffmpeg(std::vector<std::string> args, std::string *error)
{
    // The -y option overwrites files left by an interrupted generation, and -v error limits the
    // output to what is worth putting into the error text.
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    ProcessResult r = RunProcess(args);
    if (r.status != 0) {
        *error = "ffmpeg failed: " + r.err;
        return false;
    }
    return true;
}

// Recognises a DVD navigation pack by its fixed layout: a system header after the 14-byte pack
// header, then two private_stream_2 packets, the PCI at 38 with substream 0 and the DSI at 1024
// with substream 1. The caller must provide a whole sector.
bool IsNavPack(const uint8_t *p)
{
    return p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB && p[38] == 0 && p[39] == 0
           && p[40] == 1 && p[41] == 0xBF && p[44] == 0x00 && p[1024] == 0 && p[1025] == 0
           && p[1026] == 1 && p[1027] == 0xBF && p[1030] == 0x01;
}

bool Generate(PreviewFixture &f)
{
    const auto &d = f.dir;
    const std::string pal = (d / "pal.vob").string();
    // 4 seconds at 25 fps are 100 frames, and a GOP of 12 gives at least 9 I-pictures, enough for
    // the tests that index up to the sixth.
    if (!Ffmpeg({"-f",       "lavfi", "-i",       "testsrc2=size=720x576:rate=25",
                 "-t",       "4",     "-c:v",     "mpeg2video",
                 "-b:v",     "5M",    "-maxrate", "8M",
                 "-bufsize", "1835k", "-g",       "12",
                 "-bf",      "2",     "-flags",   "+ilme+ildct",
                 "-top",     "1",     "-aspect",  "16:9",
                 "-f",       "dvd",   pal},
                &f.error))
        return false;
    if (!Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=720x480:rate=30000/1001",
                 "-t",
                 "3",
                 "-c:v",
                 "mpeg2video",
                 "-b:v",
                 "5M",
                 "-maxrate",
                 "8M",
                 "-bufsize",
                 "1835k",
                 "-g",
                 "15",
                 "-bf",
                 "2",
                 "-aspect",
                 "4:3",
                 "-f",
                 "dvd",
                 (d / "VTS_02_1.VOB").string()},
                &f.error))
        return false;
    if (!Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=352x288:rate=25",
                 "-t",
                 "1",
                 "-c:v",
                 "mpeg1video",
                 "-b:v",
                 "1M",
                 "-f",
                 "vob",
                 (d / "VTS_03_1.VOB").string()},
                &f.error))
        return false;

    // pal in three parts: the second starts in the middle of a VOBU, the third with the
    // last VOBU.
    Bytes all = ReadAll(pal);
    const int64_t sectors = int64_t(all.size() / 2048);
    int64_t lastNav = -1;
    for (int64_t s = 0; s < sectors; ++s)
        if (IsNavPack(all.data() + s * 2048))
            lastNav = s;
    // Also catches -1, when no pack was found. The limit of 500 keeps the third part's start well
    // behind the second's at 400.
    if (lastNav < 500) {
        f.error = "pal stream without navigation packs";
        return false;
    }
    const int64_t parts[3] = {0, 400, lastNav};
    for (int i = 0; i < 3; ++i)
        WriteRange(d / ("VTS_01_" + std::to_string(i + 1) + ".VOB"),
                   all,
                   parts[i],
                   i < 2 ? parts[i + 1] : sectors);

    // buttons: the ntsc stream with a menu's highlight rectangles in every PCI.
    Bytes menu = ReadAll(d / "VTS_02_1.VOB");
    int navs = 0;
    for (size_t s = 0; s + 2048 <= menu.size(); s += 2048) {
        uint8_t *p = menu.data() + s;
        if (!IsNavPack(p))
            continue;
        ++navs;
        Bytes nav = ps::NavPack(1, 1, f.menuButtons);
        // Replaces just the packet bodies after the substream bytes: 45 to 1023 for the PCI (979
        // bytes) and 1031 onwards for the DSI. The pack header with its clock stays as ffmpeg
        // wrote it, so the stream's timing is unchanged.
        std::copy(nav.begin() + 45, nav.begin() + 45 + 979, p + 45);
        std::copy(nav.begin() + 1031, nav.end(), p + 1031);
    }
    if (navs == 0) {
        f.error = "ntsc stream without navigation packs";
        return false;
    }
    ps::WriteFile((d / "VTS_04_1.VOB").string(), {menu});
    // Has to stay the last step: a run that breaks off earlier leaves no stamp, and the next
    // process generates everything again.
    std::ofstream((d / kStamp).string()) << "ok\n";
    return true;
}

PreviewFixture Make()
{
    PreviewFixture f;
    f.dir = FixtureDir();
    // Set before Generate, which writes these rectangles into the stream. The order is x start, x
    // end, y start, y end.
    f.menuButtons = {{100, 300, 60, 120}, {100, 300, 200, 260}, {420, 620, 330, 400}};
    std::error_code ec;
    std::filesystem::create_directories(f.dir, ec);
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) {
        f.error = "ffmpeg/ffprobe not installed";
        return f;
    }
    // Test processes run in parallel: one generates, the others wait.
    int lock = ::open((f.dir / ".lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        f.error = "cannot lock " + f.dir.string();
        if (lock >= 0)
            ::close(lock);
        return f;
    }
    // The stamp is looked up with the lock held, so a process that waited for another one's
    // generation finds it and skips its own.
    bool ok = std::filesystem::exists(f.dir / kStamp) || Generate(f);
    ::flock(lock, LOCK_UN);
    ::close(lock);
    if (!ok)
        return f;
    f.palWhole = (f.dir / "pal.vob").string();
    f.palFirst = (f.dir / "VTS_01_1.VOB").string();
    f.ntsc = (f.dir / "VTS_02_1.VOB").string();
    f.mpeg1 = (f.dir / "VTS_03_1.VOB").string();
    f.buttons = (f.dir / "VTS_04_1.VOB").string();
    int64_t first = 0;
    for (int i = 1; i <= 3; ++i) {
        f.palParts.push_back(first);
        // Adds up the file sizes instead of taking the split points from Generate, which may have
        // run in another process. The result is 0, 400 and the sector of the last navigation pack.
        first
            += int64_t(std::filesystem::file_size(f.dir / ("VTS_01_" + std::to_string(i) + ".VOB")))
               / 2048;
    }
    f.ok = true;
    return f;
}

} // namespace

const PreviewFixture &Fixture()
{
    // Initialised once per process, even with several threads. A failure is kept as well, so later
    // tests get the same error without trying again.
    static const PreviewFixture fixture = Make();
    return fixture;
}

} // namespace qm::test
