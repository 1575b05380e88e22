// Assembling a unit from its packs, loading it from a .sup record, reloading it from
// disk, and the small services every Part uses on a record.
#include "spu/SpuRecord.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "spu/DisplayState.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qm {

namespace {

// The count is shared by all records and is atomic, so units may be assembled on several threads
// while it stays exact.
std::atomic<int> gBrokenPackReports{0};

constexpr uint32_t kPaddingStream = 0x000001BE;

// The first stream's start code sits at byte 14, right behind the MPEG-2 pack header. Such a pack
// carries no unit bytes, so AddPack only lists it and Reload skips it.
bool IsPaddingPack(const uint8_t *pack)
{
    return GetBE32(pack, 14) == kPaddingStream;
}

// The room after a unit in its last pack, less a padding stream header, for a unit with
// `rest` bytes still to come after a first pack that carried n bytes behind h bytes of
// header data, when every further pack carries kPackPayload bytes (no header data).
int RoomAfter(int rest, int n, int h)
{
    // n and h must describe the last pack. A remainder of zero means that this pack is full, not
    // empty, hence the second choice of kPackPayload.
    if (rest > 0) {
        n = rest % kPackPayload ? rest % kPackPayload : kPackPayload;
        h = 0;
    }
    // A pack has 2048 bytes and its data starts at 24 + h; another 6 go to the padding stream's
    // start code and length, which leaves 2018. A unit ending in its first pack with n = 1000 and
    // h = 5 gets 2018 - 1000 - 5 = 1013 bytes of room.
    return std::max(2018 - n - h, 0);
}

} // namespace

int BrokenPackReports()
{
    return gBrokenPackReports.load();
}

// Sets the count back to zero, so that the next four broken packs raise an alert again; AddPack
// goes quiet after the fourth.
void ResetBrokenPackReports()
{
    gBrokenPackReports = 0;
}

// Gathers the time stamp from the five bytes 23 to 27, skipping the marker bit at the end of bytes
// 23, 25 and 27. The stamp in the stream has 33 bits; its top bit is dropped and the lower 32 are
// returned. The pack must have header data, otherwise these bytes already belong to the payload.
uint32_t ReadPts(const uint8_t *p)
{
    return (uint32_t((p[23] >> 1) & 3) << 30) | (uint32_t(p[24]) << 22)
           | (uint32_t(p[25] >> 1) << 15) | (uint32_t(p[26]) << 7) | uint32_t(p[27] >> 1);
}

// The reverse of ReadPts: the marker bits are set and the stamp's 33rd bit is written as zero. For
// pts 90000 the bytes are 21 00 05 BF 21 in hex, which ReadPts turns back into 65536 + 24448 + 16
// = 90000.
void WritePts(uint8_t *p, uint32_t pts)
{
    p[23] = uint8_t(0x20 | ((pts >> 29) & 0x0E) | 1);
    p[24] = uint8_t(pts >> 22);
    p[25] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p[26] = uint8_t(pts >> 7);
    p[27] = uint8_t(((pts << 1) & 0xFE) | 1);
}

SpuRecord::SpuRecord()
{
    // The members start as Clear leaves them; only its display-state side is left to do.
    ClearHighlightState();
}

SpuRecord::~SpuRecord() = default;

// Puts every field listed here back to its starting value but leaves the byte buffer alone;
// TakeFirstPack and LoadFromSup fill that afresh.
void SpuRecord::Clear()
{
    packCount = 0;
    packs = {};
    bytesLoaded = bytesWritten = 0;
    size = 0;
    tableOffset = 0;
    freeSpace = 0;
    // A negative slack means that none is known; ShiftTable then refuses to move the table toward
    // the pixel data.
    slack = -1;
    loaded = analysed = modified = empty = false;
    rawPts = contPts = 0;
    headerCopy = {};
    // -1 marks a unit that came from packs. Reload chooses its source by this value.
    supOffset = -1;
    navLba = 0;
    std::memset(area, 0, sizeof area);
    std::memset(homeArea, 0, sizeof homeArea);
    topFieldOffset = bottomFieldOffset = 0;
    width = height = 0;
    backgroundType = textType = antiAlias1Type = antiAlias2Type = 0xFF;
    contentTop = contentBottom = baseline = lastContentLine = -1;
    contentLeft = 720;
    contentRight = 0;
    std::memset(pixelCount, 0, sizeof pixelCount);
    verticalMove = horizontalMove = borderLines = hiddenTopLines = 0;
    buttonCount = 0;
    std::memset(selectionColours, 0, sizeof selectionColours);
    std::memset(selectionContrasts, 0, sizeof selectionContrasts);
    std::memset(actionColours, 0, sizeof actionColours);
    std::memset(actionContrasts, 0, sizeof actionContrasts);
    std::memset(buttonColourSet, 0, sizeof buttonColourSet);
    std::memset(buttonX, 0, sizeof buttonX);
    std::memset(buttonWidth, 0, sizeof buttonWidth);
    std::memset(buttonY, 0, sizeof buttonY);
    std::memset(buttonHeight, 0, sizeof buttonHeight);
    ocrText.Clear();
    savedOcrText.Clear();
    ocrBoxes.clear();
    ocrBoxCount = 0;
    currentSequence = 0;
    allSequences = false;
    // These two point into the commands held by the sequences, so they must not outlive the clear
    // that follows.
    colours = contrasts = nullptr;
    sequences.clear();
    colourChanges.clear();
    vobId = 0;
    cellId = 0;
    streamNumber = 0;
    spuNumber = indexInStream = 0;
    lineOffsets.Clear();
    ClearHighlightState();
}

// Returns 1 when the unit is whole and parsed, 0 when the pack was taken and more are needed, and
// -1 on failure. bytesLoaded tells a first pack from a continuation: at zero the pack's payload is
// read as the start of a unit.
int SpuRecord::AddPack(const uint8_t *pack,
                       OsFile *file,
                       uint32_t sectorInFile,
                       int32_t navLbaIn,
                       uint16_t vobIdIn,
                       uint8_t cellIdIn,
                       uint8_t stream,
                       uint32_t lba,
                       int fileIndex,
                       int unitNumber)
{
    const int h = pack[22];

    auto tooManyPacks = [&] {
        AlertF(0,
               "SPU # %d starting at LBA %u (LBA %u of VTS_XX_%d.VOB) needs more than %d "
               "packs! Dropping it...\nVCID: %d/%d StreamID 0x%x\n",
               unitNumber,
               packs[0].lba,
               packs[0].sectorInFile,
               fileIndex + 1,
               kMaxSpuPacks,
               vobId,
               cellId,
               0x20 + streamNumber);
        return -1;
    };

    // Padding packs take a place in the list too, so the limit on packs counts them and Reload
    // meets them again in the same order.
    if (IsPaddingPack(pack)) {
        if (packCount >= kMaxSpuPacks)
            return tooManyPacks();
        packs[packCount++] = {file, sectorInFile, lba};
        return 0;
    }

    // A set top bit in byte 21 says that the pack has a time stamp, which marks the start of a
    // unit. Clear also empties the pack list, so the pack in hand becomes entry 0 and is read as a
    // first pack below.
    if (bytesLoaded > 0 && h > 0 && (pack[21] & 0x80)) {
        // A new unit begins while this one is unfinished.
        AlertF(0,
               "SPU # %d starting at LBA %u (LBA %u of VTS_XX_%d.VOB) is incomplete! "
               "Dropping it...\nVCID: %d/%d StreamID 0x%x\n",
               unitNumber,
               packs[0].lba,
               packs[0].sectorInFile,
               fileIndex + 1,
               vobId,
               cellId,
               0x20 + streamNumber);
        Clear();
    }

    if (packCount >= kMaxSpuPacks)
        return tooManyPacks();
    // The entry is written before it is counted, because the reports below read packs[0].
    // CompletePack does the counting; a return of -1 before that leaves the slot free for the next
    // pack to overwrite.
    packs[packCount] = {file, sectorInFile, lba};

    int n = 0;
    if (bytesLoaded > 0) {
        // Capping n at what the unit still lacks keeps the copy inside the buffer, which
        // TakeFirstPack made at least size bytes long. With size 3000 and 2010 bytes loaded, at
        // most 990 are taken and the rest of the pack is ignored.
        n = std::min<int>(kPackPayload - h, int(size) - int(bytesLoaded));
        n = std::max(n, 0);
        std::memcpy(bytes.data() + bytesLoaded, pack + 24 + h, size_t(n));
        bytesLoaded += uint32_t(n);
    } else {
        // Without header data there is no time stamp, and ReadPts would take payload bytes for
        // one.
        if (h == 0) {
            LogF(0, "Len is zero or there's no PTS at LBA %u!", sectorInFile);
            // fetch_add gives the count before this report, so the values 0 to 3 raise an alert
            // and the fourth one adds the closing notice. Later ones only reach the log.
            int reports = gBrokenPackReports.fetch_add(1);
            if (reports < 4) {
                std::string text = Format(
                    "Serious error while reading SPU # %d starting at LBA %u (LBA %u of "
                    "VTS_XX_%d.VOB)\nReplacing with a stuffing pack...\nVCID: %d/%d StreamID "
                    "0x%x\n",
                    unitNumber,
                    packs[0].lba,
                    packs[0].sectorInFile,
                    fileIndex + 1,
                    vobIdIn,
                    cellIdIn,
                    0x20 + stream);
                if (reports == 3)
                    text += "\nI won't report this error again";
                AlertMessage(text);
            }
            return -1;
        }
        bool declaredDiffers = false;
        n = TakeFirstPack(pack, declaredDiffers);
        if (declaredDiffers)
            LogF(0,
                 "NOTE: There's probably a padding stream in the middle of the subpic data at "
                 "LBA %u",
                 sectorInFile);
        if (tableOffset >= size) {
            AlertF(0,
                   "Inconsistent data in subpic at LBA %u. Offset to commands past end of SPU",
                   packs[0].sectorInFile);
            // No 16-bit size is greater than this value, so the offset keeps lying past the end of
            // the unit.
            tableOffset = 0xFFFF;
        }
        // The unit's address and identity come from its first data pack; the values passed along
        // with continuation packs are not stored.
        navLba = navLbaIn;
        vobId = vobIdIn;
        cellId = cellIdIn;
        streamNumber = stream;
        if (n == 0 && size > 0) {
            // Nothing of the unit in its first pack: the following packs cannot be told
            // from new units, so the unit cannot be assembled.
            AlertF(0,
                   "Inconsistent data in subpic at LBA %u. The first pack carries no data",
                   sectorInFile);
            return -1;
        }
    }
    return CompletePack(n, h);
}

// Starts the unit from its first pack: time stamp, header copy, size, buffer and table offset.
// Returns the number of unit bytes taken. It reports nothing itself, so that AddPack can alert and
// PrepareFirstPack can stay quiet. The pack must have header data.
int SpuRecord::TakeFirstPack(const uint8_t *pack, bool &declaredDiffers)
{
    const int h = pack[22];
    rawPts = contPts = ReadPts(pack);
    std::memcpy(headerCopy.data(), pack, kHeaderCopySize);
    size = GetBE16(pack, size_t(24 + h));
    int n = std::min<int>(kPackPayload - h, size);
    // The stream's length field also counts two flag bytes, the header length byte, h bytes of
    // header data and the substream number, which is h + 4 in all. A length of 1009 with h = 5
    // declares 1000 bytes of data.
    const int declared = int(GetBE16(pack, 18)) - h - 4;
    declaredDiffers = n != declared;
    // A difference can only lower n: bytes beyond the declared length belong to another stream,
    // while a declared length above the unit's own size adds nothing to it.
    if (declaredDiffers)
        n = std::max(0, std::min(n, declared));
    // The unit's one buffer holds the unit and the room it can grow into, the rest
    // of its last pack; the last pack tells how much that is, reckoned here as
    // continuation packs are written.
    // The first pack's bytes go in as they are, only the rest starts as zeros.
    const size_t length = size_t(size) + size_t(RoomAfter(int(size) - n, n, h));
    bytes.clear();
    bytes.reserve(length);
    bytes.insert(bytes.end(), pack + 24 + h, pack + 24 + h + n);
    bytes.resize(length, 0);
    bytesLoaded = uint32_t(n);
    tableOffset = GetBE16(bytes.data(), 2);
    return n;
}

// Does the work of a first pack that needs neither its place on disk nor a report; PlaceFirstPack
// must follow to finish the record. It returns false in the cases that AddPack would report. By
// then the pack's bytes may already be in the record, and AddPack could take it for an unfinished
// unit unless Clear runs first.
bool SpuRecord::PrepareFirstPack(const uint8_t *pack)
{
    if (IsPaddingPack(pack) || pack[22] == 0)
        return false;
    bool declaredDiffers = false;
    const int n = TakeFirstPack(pack, declaredDiffers);
    if (declaredDiffers || tableOffset >= size || (n == 0 && size > 0))
        return false;
    // In this case loaded stays false, which tells PlaceFirstPack that the parsing is still to be
    // done.
    if (bytesLoaded < size || FormatOf(*this) == kFormatUnknown)
        return true; // its other packs, or its frame, come with the scan
    loaded = true;
    if (ParseSequencesSilently(*this) != 0)
        return false;
    Complete(n, pack[22]);
    return true;
}

// Expects a record for which PrepareFirstPack returned true and which has no packs yet, since it
// writes entry 0. Returns as AddPack does: 1 for a whole unit, 0 when more packs are needed, -1
// when the table does not parse.
int SpuRecord::PlaceFirstPack(OsFile *file,
                              uint32_t sectorInFile,
                              int32_t navLbaIn,
                              uint16_t vobIdIn,
                              uint8_t cellIdIn,
                              uint8_t stream,
                              uint32_t lba)
{
    packs[0] = {file, sectorInFile, lba};
    navLba = navLbaIn;
    vobId = vobIdIn;
    cellId = cellIdIn;
    streamNumber = stream;
    // The header copy still has the length of the header data in byte 22, and bytesLoaded is what
    // the first pack gave, so the pack itself is not needed again.
    if (!loaded)
        return CompletePack(int(bytesLoaded), headerCopy[22]);
    ++packCount; // parsed when prepared
    return 1;
}

// Counts the pack stored last and, once all bytes are there, parses the table. n and h belong to
// that pack and, when it is the last one, decide the room after the unit.
int SpuRecord::CompletePack(int n, int h)
{
    ++packCount;
    if (bytesLoaded < size)
        return 0;

    loaded = true;
    if (ParseSequences(*this, 0, 0) != 0)
        return -1;
    Complete(n, h);
    return 1;
}

// Needs the sequences already parsed, because the selection points into them.
void SpuRecord::Complete(int n, int h)
{
    SelectSequence(currentSequence);
    int room = 2018 - n - h;
    freeSpace = int16_t(room < 1 ? 0 : room);
    // Continuation packs with header data leave a different room: the buffer follows
    // (it never holds much more than the unit can grow into).
    const size_t keep = size_t(size) + size_t(freeSpace);
    // A single-pack unit of 1000 bytes with h = 5 needs 1000 + 1013 = 2013 bytes, just what
    // TakeFirstPack reserved, so nothing is copied. A surplus of up to 512 bytes is tolerated to
    // spare a reallocation.
    if (bytes.size() < keep || bytes.size() > keep + 512) {
        bytes.resize(keep, 0);
        bytes.shrink_to_fit();
    }
}

// The offset points at the record's time stamp, which is little-endian; the unit itself starts 8
// bytes later with its big-endian size and table offset. A return of -1 can leave fields already
// changed.
int SpuRecord::LoadFromSup(OsFile *supFile, int64_t offset, int unitNumber)
{
    if (!supFile)
        return -1;
    uint8_t head[12];
    if (supFile->ReadAt(offset, head, sizeof head) != int64_t(sizeof head))
        return -1;
    rawPts = contPts = GetLE32(head, 0);
    streamNumber = 0;
    uint16_t s = GetBE16(head, 8);
    // There is no pack to limit a .sup unit, so it gets a fixed room; the buffer below is made
    // longer by the same 2048 bytes.
    freeSpace = 2048;
    slack = 0;
    loaded = true;
    spuNumber = indexInStream = uint32_t(unitNumber);
    supOffset = int32_t(offset);
    size = s;
    tableOffset = GetBE16(head, 10);
    bytes.assign(size_t(s) + 2048, 0);
    if (s > 0 && supFile->ReadAt(offset + 8, bytes.data(), s) != int64_t(s))
        return -1;
    bytesLoaded = s;
    if (ParseSequences(*this, 0, 0) != 0)
        return -1;
    SelectSequence(currentSequence);
    // A .sup unit has no packs; the first entry only names the file it came from.
    packs[0].file = supFile;
    return 0;
}

// Reads the unit again from where it came from, which drops unsaved edits of its bytes. From a
// .sup file the time stamp is read again as well; from packs rawPts and contPts stay as they are.
// On -1 the record may be left half reloaded.
int SpuRecord::Reload()
{
    if (!loaded)
        return -1;
    bytesLoaded = 0;
    analysed = false;
    contentRight = 0;
    contentLeft = 720;
    contentBottom = contentTop = -1;

    if (supOffset != -1) {
        if (LoadFromSup(packs[0].file, supOffset, int(spuNumber)) != 0)
            return -1;
        if (ocrBoxCount < 0)
            ocrBoxCount = -ocrBoxCount;
    } else {
        uint8_t pack[2048];
        uint16_t s = size;
        for (uint32_t i = 0; i < packCount; ++i) {
            const SpuPack &entry = packs[i];
            if (!entry.file
                || entry.file->ReadAt(int64_t(entry.sectorInFile) * 2048, pack, sizeof pack)
                       != 2048) {
                AlertF(0,
                       "Failed to seek/read %u-th subpic pack at LBA %u\n",
                       i,
                       entry.sectorInFile);
                return -1;
            }
            if (IsPaddingPack(pack))
                continue;
            int h = pack[22];
            // The first pack that is not padding gives the size and the table offset anew, since a
            // save may have changed both.
            if (bytesLoaded == 0) {
                s = GetBE16(pack, size_t(24 + h));
                tableOffset = GetBE16(pack, size_t(26 + h));
                if (size_t(s) > bytes.size())
                    break; // cannot hold it: reported below as a short total
                size = s;
            }
            int n = std::min<int>(kPackPayload - h, int(s) - int(bytesLoaded));
            // The same limit as in TakeFirstPack: only bytes the stream declares belong to the
            // unit, even where a padding stream follows in the pack.
            n = std::min<int>(n, int(GetBE16(pack, 18)) - h - 4);
            n = std::max(n, 0);
            std::memcpy(bytes.data() + bytesLoaded, pack + 24 + h, size_t(n));
            bytesLoaded += uint32_t(n);
            if (i + 1 == packCount)
                freeSpace = int16_t(2017 - n - h);
        }
        // The second test catches the early break above, where the size on disk exceeds the buffer
        // and spu size was not updated.
        if (bytesLoaded != size || size_t(s) > bytes.size()) {
            AlertMessage("Failed to re-load enough data");
            return -1;
        }
        // Packs laid out afresh by a save can leave more room after the unit than the
        // load saw; the buffer follows, so the unit can grow into all of it.
        if (freeSpace > 0 && bytes.size() < size_t(size) + size_t(freeSpace))
            bytes.resize(size_t(size) + size_t(freeSpace), 0);
        if (ParseSequences(*this, 0, 0) != 0)
            return -1;
        SelectSequence(0);
        SelectSequence(currentSequence);
    }
    modified = false;
    verticalMove = horizontalMove = borderLines = 0;
    return 0;
}

void SpuRecord::SetPts(uint32_t pts)
{
    // This must come before rawPts is overwritten, as the shift is taken from the old value. With
    // rawPts 90000 and contPts 180000, a new stamp of 93600 moves contPts to 183600, so the
    // distance between the two is kept.
    contPts += pts - rawPts;
    rawPts = pts;
    WritePts(headerCopy.data(), pts);
}

// Copies what an edit of the unit can change, the whole buffer with its spare room included. The
// colour and contrast pointers are left out because they point into the live record's sequences;
// Restore finds them again. Time stamps, the pack list and the pixel map are not covered.
SpuEditState::SpuEditState(const SpuRecord &spu)
    : bytes_(spu.bytes)
    , size_(spu.size)
    , tableOffset_(spu.tableOffset)
    , freeSpace_(spu.freeSpace)
    , slack_(spu.slack)
    , sequences_(spu.sequences)
    , colourChanges_(spu.colourChanges)
    , currentSequence_(spu.currentSequence)
    , topFieldOffset_(spu.topFieldOffset)
    , bottomFieldOffset_(spu.bottomFieldOffset)
    , width_(spu.width)
    , height_(spu.height)
    , analysed_(spu.analysed)
    , empty_(spu.empty)
    , modified_(spu.modified)
    , types_{spu.backgroundType, spu.textType, spu.antiAlias1Type, spu.antiAlias2Type}
    , content_{spu.contentLeft, spu.contentRight, spu.contentTop, spu.contentBottom}
    , lastContentLine_(spu.lastContentLine)
    , baseline_(spu.baseline)
    , lineOffsets_(spu.lineOffsets)
    , verticalMove_(spu.verticalMove)
    , horizontalMove_(spu.horizontalMove)
    , borderLines_(spu.borderLines)
    , hiddenTopLines_(spu.hiddenTopLines)
{
    std::memcpy(area_, spu.area, sizeof area_);
    std::memcpy(homeArea_, spu.homeArea, sizeof homeArea_);
    std::memcpy(pixelCount_, spu.pixelCount, sizeof pixelCount_);
}

void SpuEditState::Restore(SpuRecord &spu) const
{
    // The buffer keeps its size: only its contents go back.
    std::copy(bytes_.begin(),
              bytes_.begin() + long(std::min(bytes_.size(), spu.bytes.size())),
              spu.bytes.begin());
    spu.size = size_;
    spu.tableOffset = tableOffset_;
    spu.freeSpace = freeSpace_;
    spu.slack = slack_;
    spu.sequences = sequences_;
    spu.colourChanges = colourChanges_;
    std::memcpy(spu.area, area_, sizeof area_);
    std::memcpy(spu.homeArea, homeArea_, sizeof homeArea_);
    spu.topFieldOffset = topFieldOffset_;
    spu.bottomFieldOffset = bottomFieldOffset_;
    spu.width = width_;
    spu.height = height_;
    spu.analysed = analysed_;
    spu.empty = empty_;
    spu.modified = modified_;
    std::memcpy(spu.pixelCount, pixelCount_, sizeof pixelCount_);
    // The order of types_ and content_ is fixed by the constructor's initialisers; a change there
    // has to be made here too.
    spu.backgroundType = types_[0];
    spu.textType = types_[1];
    spu.antiAlias1Type = types_[2];
    spu.antiAlias2Type = types_[3];
    spu.contentLeft = content_[0];
    spu.contentRight = content_[1];
    spu.contentTop = content_[2];
    spu.contentBottom = content_[3];
    spu.lastContentLine = lastContentLine_;
    spu.baseline = baseline_;
    spu.lineOffsets = lineOffsets_;
    spu.verticalMove = verticalMove_;
    spu.horizontalMove = horizontalMove_;
    spu.borderLines = borderLines_;
    spu.hiddenTopLines = hiddenTopLines_;
    // The colour and contrast pointers point into the sequences put back.
    spu.currentSequence = currentSequence_;
    // SelectSequence returns early when there are no sequences or the index is out of range.
    // Clearing the pointers first keeps them from dangling into the replaced list in that case.
    spu.colours = spu.contrasts = nullptr;
    spu.SelectSequence(currentSequence_);
}

// Makes a sequence current and points colours and contrasts at its values. An index outside the
// table changes nothing. The pointers go straight into the sequences' commands, so this has to run
// again after the list is parsed, replaced, or has entries inserted or erased.
void SpuRecord::SelectSequence(uint32_t index)
{
    if (sequences.empty() || index >= sequences.size())
        return;
    auto valuesOf = [](ControlSequence &seq, uint32_t code) -> uint16_t * {
        for (auto &c : seq.commands)
            if (c.code == code)
                return c.values;
        return nullptr;
    };
    // Sequence 0 supplies whatever the chosen one does not set. If sequence 1 holds only
    // SET_CONTR, contrasts point into sequence 1 and colours into sequence 0. Sequences in between
    // are not consulted.
    colours = valuesOf(sequences[0], kSetColor);
    contrasts = valuesOf(sequences[0], kSetContr);
    if (uint16_t *c = valuesOf(sequences[index], kSetColor))
        colours = c;
    if (uint16_t *c = valuesOf(sequences[index], kSetContr))
        contrasts = c;
    currentSequence = index;
}

// Returns the offset of the first command with that code, or -1 when there is none, the unit is
// not loaded or the index is outside the table. The optional output is written only when a command
// is found.
int SpuRecord::FindCommand(uint32_t code, int sequence, SpuCommand *command) const
{
    if (!loaded || sequences.empty() || sequence < 0 || sequence >= int(sequences.size()))
        return -1;
    for (const auto &c : sequences[size_t(sequence)].commands) {
        if (c.code == code) {
            if (command)
                *command = c;
            return c.offset;
        }
    }
    return -1;
}

// Only sequence 0 is searched, the one in which SetStartCommand swaps the two start commands.
bool SpuRecord::HasForcedStart() const
{
    return FindCommand(kFstaDsp, 0) >= 0;
}

bool SpuRecord::IsForcedMenu() const
{
    return buttonCount > 0 && HasForcedStart();
}

// The area is left, top, right, bottom, with the last column and line included. The order of the
// tests matters: an area that starts beyond the frame also ends beyond it and would otherwise
// count as PastEdge.
AreaFault CheckArea(const SpuRecord &spu, int frameHeight)
{
    const int sx = spu.area[0], sy = spu.area[1], ex = spu.area[2], ey = spu.area[3];
    if (ex < sx || ey < sy)
        return AreaFault::Inverted;
    if (sx >= kFrameWidth || sy >= frameHeight)
        return AreaFault::Outside;
    // The edges are inclusive, so in a frame of 480 lines a bottom of 479 fits and 480 is already
    // past the edge.
    if (ex >= kFrameWidth || ey >= frameHeight)
        return AreaFault::PastEdge;
    return AreaFault::None;
}

// The fault should be the one CheckArea gave for the same area and frame height, since the text
// reads the area again. An area 100,400-619,500 in a 480-line frame gives "its display area
// 100,400-619,500 reaches past the edge of the frame (720x480)".
std::string AreaFaultText(const SpuRecord &spu, AreaFault fault, int frameHeight)
{
    const char *what = "";
    switch (fault) {
    case AreaFault::None:
        what = "lies in the frame";
        break;
    case AreaFault::Inverted:
        // When both directions are inverted, only the horizontal one is named.
        what = spu.area[2] < spu.area[0] ? "ends left of its start" : "ends above its top";
        break;
    case AreaFault::Outside:
        what = "lies outside the frame";
        break;
    case AreaFault::PastEdge:
        what = "reaches past the edge of the frame";
        break;
    }
    return Format("its display area %d,%d-%d,%d %s (%dx%d)",
                  spu.area[0],
                  spu.area[1],
                  spu.area[2],
                  spu.area[3],
                  what,
                  kFrameWidth,
                  frameHeight);
}

} // namespace qm
