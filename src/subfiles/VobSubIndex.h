// The .idx of a VobSub: a text file that gives the frame size, the palette and, per
// subtitle stream ("id: en, index: 0"), the time and the byte position in the .sub of
// each unit ("timestamp: 00:01:02:345, filepos: 000001000"). A "delay:" line shifts the
// timestamps after it, until the next one. Read whole, written whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct VobSubEntry
{
    int64_t timeMs = 0; // with the delay in force applied; never below 0
    int64_t filepos = 0;
};

struct VobSubStream
{
    std::string language; // as written ("en"; "--" or empty for none)
    int index = 0;        // the stream's number: substream 0x20 + index
    std::vector<VobSubEntry> entries;
};

struct VobSubIndex
{
    int width = 0, height = 0; // 0 when there is no "size:" line
    bool hasPalette = false;
    std::array<uint32_t, 16> palette{}; // 0xRRGGBB
    std::vector<VobSubStream> streams;
    // The file's lines as read, each with a CR it ended in but without its LF, so that a
    // palette change rewrites that one line and keeps every other byte.
    std::vector<std::string> lines;
    int paletteLine = -1;     // its index in lines, -1 for none
    bool finalLineEnd = true; // the last line ended in a line feed
};

// Parses the text of an .idx. False with error naming the line that could not be read.
bool ParseVobSubIndex(const std::string &text, VobSubIndex &index, std::string &error);

// The text of the index after a palette change: the palette line replaced (or added
// after the "size:" line, else after the first line, when there was none).
std::string IndexTextWithPalette(const VobSubIndex &index, const std::array<uint32_t, 16> &palette);

// "timestamp:" time text, "00:01:02:345".
std::string VobSubTime(int64_t ms);

} // namespace qm
