// One subpicture unit in memory: where its packs lie, its times and ids, its bytes,
// the parsed control sequences, the bitmap analysis, the edit state, the menu
// highlight data and the recognised text.
#pragma once

#include "dvdnav/Clut.h"
#include "spu/ControlSequence.h"
#include "spu/LazyArray.h"
#include "spu/OcrCharBox.h"
#include "spu/Picture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

class OsFile;

constexpr int kMaxSpuPacks = 32;
constexpr int kMaxButtons = 36;
constexpr int kOcrLines = 32;
constexpr int kOcrLineSize = 128;
constexpr int kLineOffsets = 600;
constexpr int kHeaderCopySize = 64;
// Bytes of a pack that can carry unit data after a PES header with no header data.
constexpr int kPackPayload = 2024;

struct SpuPack
{
    OsFile *file = nullptr; // owned by the VobFileSet (or the store, for a .sup file)
    uint32_t sectorInFile = 0;
    uint32_t lba = 0;
};

// kOcrLines NUL-terminated lines, indexed as text[line][column]; no memory until the
// first write (an unwritten text reads as empty lines).
using OcrText = LazyArray<std::array<char, kOcrLineSize>, kOcrLines>;
// Where each bitmap line's run-length data begins; made by the first analysis (an
// unwritten table reads as zeros).
using LineOffsetTable = LazyArray<uint16_t, kLineOffsets>;

struct SpuRecord
{
    SpuRecord();
    ~SpuRecord();
    SpuRecord(const SpuRecord &) = delete;
    SpuRecord &operator=(const SpuRecord &) = delete;

    // Identity and location.
    uint8_t streamNumber = 0; // 0-31: substream id - 0x20
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    int32_t navLba = 0; // -1: no navigation pack had been seen
    uint32_t spuNumber = 0;
    uint32_t indexInStream = 0;
    uint32_t packCount = 0;
    std::array<SpuPack, kMaxSpuPacks> packs{};
    int32_t supOffset = -1; // byte offset of the .sup time field; -1 for VOB units
    SpuRecord *nextInStream = nullptr;
    const Clut *clut = nullptr;
    // The video format of the unit's source: its store sets it when the format becomes
    // known (Clear keeps it). Written under the store's lock, read from any thread.
    std::atomic<VideoFormat> videoFormat{kFormatUnknown};

    // Times, in 90 kHz ticks (low 32 bits).
    uint32_t rawPts = 0;
    uint32_t contPts = 0;
    std::array<uint8_t, kHeaderCopySize> headerCopy{};

    // Bytes: one buffer made at load, of S + freeSpace bytes for a unit from VOB packs
    // (S + 2048 from a .sup file); growth stays within freeSpace.
    std::vector<uint8_t> bytes;
    uint16_t size = 0;
    uint16_t tableOffset = 0; // 0xFFFF when the header was inconsistent
    int16_t freeSpace = 0;
    int16_t slack = -1;
    uint32_t bytesLoaded = 0;
    uint32_t bytesWritten = 0;
    bool loaded = false;

    // Control sequences.
    std::vector<ControlSequence> sequences;
    std::vector<ColourChange> colourChanges;
    uint32_t currentSequence = 0;
    bool allSequences = false;
    // The values of the SET_COLOR / SET_CONTR command in effect for currentSequence,
    // or null. They point into sequences, so they are refreshed after every parse.
    uint16_t *colours = nullptr;
    uint16_t *contrasts = nullptr;

    // Display area and fields (from sequence 0).
    uint16_t area[4] = {0, 0, 0, 0};     // sx, sy, ex, ey
    uint16_t homeArea[4] = {0, 0, 0, 0}; // as first parsed
    uint16_t topFieldOffset = 0;
    uint16_t bottomFieldOffset = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Bitmap analysis.
    bool analysed = false;
    uint32_t pixelCount[4] = {0, 0, 0, 0}; // a full frame has more than 65535 pixels
    uint8_t backgroundType = 0xFF;
    uint8_t textType = 0xFF;
    uint8_t antiAlias1Type = 0xFF;
    uint8_t antiAlias2Type = 0xFF;
    int16_t contentLeft = 720;
    int16_t contentRight = 0;
    int16_t contentTop = -1;
    int16_t contentBottom = -1;
    int16_t lastContentLine = -1;
    int16_t baseline = -1;
    bool empty = false;
    LineOffsetTable lineOffsets;

    // Edit state.
    int32_t verticalMove = 0;
    int32_t horizontalMove = 0;
    int32_t borderLines = 0;
    int32_t hiddenTopLines = 0;
    bool modified = false;

    // Menu highlight data of the last navigation pack with new highlight information.
    uint32_t buttonCount = 0;
    uint8_t selectionColours[3][4] = {};
    uint8_t selectionContrasts[3][4] = {};
    uint8_t actionColours[3][4] = {};
    uint8_t actionContrasts[3][4] = {};
    uint8_t buttonColourSet[kMaxButtons] = {};
    uint16_t buttonX[kMaxButtons] = {};
    uint16_t buttonWidth[kMaxButtons] = {};
    uint16_t buttonY[kMaxButtons] = {};
    uint16_t buttonHeight[kMaxButtons] = {};

    // Character recognition.
    OcrText ocrText;
    OcrText savedOcrText;
    std::vector<OcrCharBox> ocrBoxes;
    int32_t ocrBoxCount = 0; // negative once an erasure changed the bitmap

    // Returns the record to the empty state; keeps the allocated buffers.
    void Clear();

    // A unit's first pack read ahead of the scan, into a fresh record in the frame the
    // scan knows by then, from what the pack alone tells (time, size, bytes, and the
    // table of a unit complete in it once the frame is known: a scan's frame, once
    // known, stays): false when it is padding, has no header data or would need a note
    // or an alert, which AddPack gives in the scan's order. The scan then places it with
    // PlaceFirstPack, whose result is AddPack's for that pack.
    bool PrepareFirstPack(const uint8_t *pack);
    int PlaceFirstPack(OsFile *file,
                       uint32_t sectorInFile,
                       int32_t navLbaIn,
                       uint16_t vobIdIn,
                       uint8_t cellIdIn,
                       uint8_t stream,
                       uint32_t lba);

    // Takes one pack of the unit: 1 complete and parsed, 0 more packs needed, -1 broken.
    // stream is the stream index (0-31); fileIndex the file's index in the set.
    int AddPack(const uint8_t *pack,
                OsFile *file,
                uint32_t sectorInFile,
                int32_t navLbaIn,
                uint16_t vobIdIn,
                uint8_t cellIdIn,
                uint8_t stream,
                uint32_t lba,
                int fileIndex,
                int unitNumber);
    // Reads one unit from a .sup file positioned at the time field of a record.
    // offset is that position. 0 or -1, without a message.
    int LoadFromSup(OsFile *supFile, int64_t offset, int unitNumber);
    // Reads the bytes again from the packs or the .sup record, discarding all changes.
    int Reload();
    void SetPts(uint32_t pts);
    void SelectSequence(uint32_t index);
    // Offset in bytes of the first command of that code in that sequence, or -1.
    int FindCommand(uint32_t code, int sequence, SpuCommand *command = nullptr) const;
    bool IsForcedMenu() const;

    // Helpers over the parsed table.
    bool HasForcedStart() const; // sequence 0 holds FSTA_DSP
    int SequenceCount() const { return int(sequences.size()); }
    bool HasText() const { return ocrText[0][0] != '\0'; }
    // The unit's first pack's sector within its file (the "LBA" of the messages).
    uint32_t FirstSectorInFile() const { return packCount ? packs[0].sectorInFile : 0; }

private:
    int TakeFirstPack(const uint8_t *pack, bool &declaredDiffers);
    int CompletePack(int n, int h);
    void Complete(int n, int h); // a unit whose bytes are all there, parsed
};

// What an edit of a unit can change: its bytes, their parsed form, the bitmap analysis
// and the edit state. An edit that fails half-way puts it back, so that a refused edit
// leaves the unit exactly as it was.
class SpuEditState
{
public:
    explicit SpuEditState(const SpuRecord &spu);
    void Restore(SpuRecord &spu) const;

private:
    std::vector<uint8_t> bytes_;
    uint16_t size_, tableOffset_;
    int16_t freeSpace_, slack_;
    std::vector<ControlSequence> sequences_;
    std::vector<ColourChange> colourChanges_;
    uint32_t currentSequence_;
    uint16_t area_[4], homeArea_[4];
    uint16_t topFieldOffset_, bottomFieldOffset_;
    int32_t width_, height_;
    bool analysed_, empty_, modified_;
    uint32_t pixelCount_[4];
    uint8_t types_[4];   // background, text, anti-alias 1 and 2
    int16_t content_[4]; // left, right, top, bottom
    int16_t lastContentLine_, baseline_;
    LineOffsetTable lineOffsets_;
    int32_t verticalMove_, horizontalMove_, borderLines_, hiddenTopLines_;
};

// The unit's video format and its frame height.
inline VideoFormat FormatOf(const SpuRecord &spu)
{
    return spu.videoFormat.load(std::memory_order_relaxed);
}
inline bool IsPal(const SpuRecord &spu)
{
    return IsPal(FormatOf(spu));
}
inline int PictureHeight(const SpuRecord &spu)
{
    return PictureHeight(FormatOf(spu));
}

// What is wrong with a unit's display area (its first sequence's SET_DAREA) in a frame
// of 720 x frameHeight: its end lies before its start, no pixel of it is in the frame
// (both leave nothing to show), or it reaches past the frame's right or bottom edge
// (players cut it there).
enum class AreaFault { None, Inverted, Outside, PastEdge };
AreaFault CheckArea(const SpuRecord &spu, int frameHeight);
// "its display area 10,580-432,620 lies outside the 720x576 frame", and the like.
std::string AreaFaultText(const SpuRecord &spu, AreaFault fault, int frameHeight);

// Process-wide count of broken-first-pack reports (boxes stop after the fourth).
int BrokenPackReports();
void ResetBrokenPackReports();

// The PTS of a pack (offset 23), low 32 bits.
uint32_t ReadPts(const uint8_t *p);
// Writes a PTS in the PTS-only marker layout (prefix 0010).
void WritePts(uint8_t *p, uint32_t pts);

} // namespace qm
