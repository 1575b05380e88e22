// What an IFO file says on its own, without its VOB files: for the video manager
// (VIDEO_TS.IFO) the title table, for a title set its title PGCs with their chapters,
// cells and CLUTs, the audio and subpicture streams, and for both the menu PGCs by
// language. Every table is read within the file and within its own end; what does not
// fit is named as a problem and the rest is still read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct IfoCell
{
    int vobId = 0;
    int cellId = 0;
    uint32_t firstSector = 0;
    uint32_t lastVobuStart = 0;
    uint32_t lastSector = 0;
    int64_t durationMs = 0;
};

struct IfoPgc
{
    int number = 0; // 1-based within its table
    int64_t durationMs = 0;
    int chapters = 0;              // programs
    std::vector<int> chapterCells; // the first cell of each program
    std::vector<IfoCell> cells;
    std::array<uint32_t, 16> clut{};  // 0xRRGGBB, converted from the IFO's Y, Cr, Cb
    std::array<uint32_t, 16> ycrcb{}; // the palette entries as stored: 0x00YYCrCb
    std::array<uint16_t, 8> audioControl{};
    std::array<uint32_t, 32> subpictureControl{};
    bool entry = false; // a menu's entry PGC
    int menuType = 0;   // a menu entry PGC's menu: 2 title, 3 root, 4 subpicture, ...
};

struct IfoAudio
{
    std::string format; // "AC3", "Mpeg1", "Mpeg2", "LPCM", "DTS", "?"
    int channels = 0;
    std::string language; // two letters, or empty
    int sampleRate = 0;   // Hz
    // The stream id in the VOBs (0x80 + n for AC3, 0xA0 + n for LPCM, ...) as the first
    // PGC maps the stream; -1 when it does not.
    int streamId = -1;
};

struct IfoSubpicture
{
    std::string language; // two letters, or empty
    // The physical stream (0x20-0x3F) the first title PGC shows for this stream in each
    // display mode; -1 when it does not map the stream.
    int normal = -1, wide = -1, letterbox = -1, panscan = -1;
};

struct IfoVideo
{
    std::string standard; // "PAL" or "NTSC"
    std::string aspect;   // "4:3", "16:9" or "?"
    int width = 0, height = 0;
};

struct IfoTitle
{
    int number = 0;
    int titleSet = 0;
    int vtsTitle = 0;
    int chapters = 0;
    int angles = 0;
    uint32_t startSector = 0;
};

struct IfoMenuLanguage
{
    std::string language; // two letters, or empty
    std::vector<IfoPgc> pgcs;
};

struct IfoSummary
{
    std::string path;
    bool readable = false; // the file could be read and is an IFO
    bool isVmg = false;
    int titleSet = 0; // from the file name; 0 for the video manager
    // The video manager.
    int titleSetCount = 0;
    std::vector<IfoTitle> titles;
    std::optional<IfoPgc> firstPlay;
    // A title set's title domain.
    IfoVideo video;
    std::vector<IfoPgc> pgcs;
    std::vector<IfoAudio> audio;
    std::vector<IfoSubpicture> subpictures;
    // The menus of either.
    IfoVideo menuVideo;
    std::vector<IfoAudio> menuAudio;
    std::vector<IfoSubpicture> menuSubpictures;
    std::vector<IfoMenuLanguage> menus;
    // What is wrong with the file, one text each ("the title PGC table (VTS_PGCIT)
    // points to sector 90, past the end of the file (12 sectors)").
    std::vector<std::string> problems;
};

IfoSummary ReadIfoSummary(const std::string &path);

// The BCD playback time of an IFO (hh, mm, ss, frames with the rate in the top bits)
// in milliseconds.
int64_t PlaybackTimeMs(const uint8_t time[4]);

} // namespace qm
