// Small MPEG-2 program streams for the preview engine tests, made once with ffmpeg into
// the build tree (<build>/fixtures/preview, or $QM_FIXTURES/preview).
//
// pal:     720x576 interlaced 25 fps 16:9, 4 s, split into VTS_01_1..3.VOB; the third part
//          starts with the last VOBU. pal.vob is the same stream unsplit.
// ntsc:    720x480 progressive 29.97 fps 4:3, 3 s, VTS_02_1.VOB.
// mpeg1:   MPEG-1 video in a program stream, VTS_03_1.VOB.
// buttons: ntsc with three menu buttons written into every PCI and VOB/cell 1/1 into every
//          DSI, VTS_04_1.VOB.
#pragma once

#include "StreamBuilder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

struct PreviewFixture
{
    bool ok = false;
    std::string error;
    std::filesystem::path dir;
    std::string palFirst, palWhole, ntsc, mpeg1, buttons;
    std::vector<int64_t> palParts; // first sector of each part in the set
    std::vector<ps::NavButton> menuButtons;
};

// Generates the fixture on first use (serialised between test processes by a lock file).
const PreviewFixture &Fixture();

} // namespace qm::test

// Skips without ffmpeg (a test dependency); fails when ffmpeg could not make the streams.
#define QM_REQUIRE_FIXTURE() \
    do { \
        const auto &fixture_ = ::qm::test::Fixture(); \
        if (!fixture_.ok && fixture_.error == "ffmpeg/ffprobe not installed") \
            GTEST_SKIP() << fixture_.error; \
        ASSERT_TRUE(fixture_.ok) << fixture_.error; \
    } while (0)
