// The display control sequence table of a subpicture unit: its parsed form, the delay
// conversions, single-command rewrites and the command listing of the info panel.
#pragma once

#include "spu/Picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct SpuRecord;

enum SpuCommandCode : uint32_t {
    kFstaDsp = 0x00,
    kStaDsp = 0x01,
    kStpDsp = 0x02,
    kSetColor = 0x03,
    kSetContr = 0x04,
    kSetDarea = 0x05,
    kSetDspxa = 0x06,
    kChgColcon = 0x07,
    kCmdEnd = 0xFF,
};

struct SpuCommand
{
    uint32_t code = 0;
    uint16_t offset = 0; // where the opcode byte lies in the unit
    uint16_t valueCount = 0;
    // SET_COLOR/SET_CONTR: b, p, e1, e2. SET_DAREA: ey, sy, ex, sx. SET_DSPXA: top, bottom.
    uint16_t values[4] = {0, 0, 0, 0};
};

struct ControlSequence
{
    uint16_t delay = 0; // 1024 ticks of the 90 kHz clock
    uint16_t offset = 0;
    uint16_t next = 0;
    std::vector<SpuCommand> commands; // the closing CMD_END included
};

struct ColourBandPoint
{
    uint16_t column = 0;
    uint16_t colours[4] = {0, 0, 0, 0};   // b, p, e1, e2
    uint16_t contrasts[4] = {0, 0, 0, 0}; // b, p, e1, e2
};

struct ColourBand
{
    uint16_t topLine = 0;
    uint8_t pointCount = 0; // as stored (up to 15); at most 8 points are kept
    uint16_t bottomLine = 0;
    std::vector<ColourBandPoint> points;
};

struct ColourChange
{
    uint32_t sequenceIndex = 0;
    uint32_t bandCount = 0;
    std::vector<ColourBand> bands;
};

constexpr int kMaxBandPoints = 8;
constexpr int kMaxBands = 64;

// Parses sequence i at the offset and every later one through the next-offset chain;
// i = 0 reparses the whole table from the table offset. 0 or -1.
int ParseSequences(SpuRecord &spu, int index, int offset);
// ParseSequences of the whole table without a word: -1, and nothing counted, where it
// would say something (a broken table, or a colour change it logs).
int ParseSequencesSilently(SpuRecord &spu);

// How many sequences a fresh reader finds in the unit's bytes (its size and table
// offset words included), without a report; -1 when they do not parse. An edit that
// moves table bytes checks its work with it before it keeps it.
int CountSequences(const SpuRecord &spu);

// Start time of a sequence (-1: the last) in milliseconds, rounded up to whole frames.
int DelayMs(const SpuRecord &spu, int sequence);
// Delay word of a time, rounded to the nearest whole frame of the format first.
uint16_t DelayUnits(int ms, VideoFormat format);
// Delay word → milliseconds on the frame grid of the format, without a record.
int DelayWordToMs(uint16_t delay, VideoFormat format);

void UnpackNibbles(uint8_t byte1, uint8_t byte2, uint16_t values[4]);
void PackNibbles(const uint16_t values[4], uint8_t &byte1, uint8_t &byte2);

void WriteArea(SpuRecord &spu, int sx, int sy, int ex, int ey);
void WriteFieldOffsets(SpuRecord &spu, int top, int bottom);
int ReplaceCommandCode(SpuRecord &spu, uint32_t oldCode, uint32_t newCode, int sequence);

// One piece of the command listing per call; the cursors start at (0, -1) and are
// back there when the listing ends. 0 while more follows, -1 at the end.
int ListCommands(const SpuRecord &spu, std::string &text, int &sequenceCursor, int &commandCursor);

// Process-wide count of parse-error reports (message boxes stop after the fourth).
int ParseErrorReports();
void ResetParseErrorReports();

} // namespace qm
