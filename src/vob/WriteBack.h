// Writing a changed subpicture unit back into the very packs it was read from: no pack
// is added, moved or removed, the unit is laid out over its packs again, the PES
// lengths are fixed and what is left over becomes a padding stream, PES stuffing or a
// whole padding pack.
//
// A write-back never leaves the disc worse than it was: every pack is read and every
// new pack built in memory before the first write, each pack is written whole, only
// sectors of the unit's own packs are written, and when a write fails the packs already
// written get their original bytes back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

class OsFile;
class PixelMap;
class WriteJournal;
struct SpuRecord;

// Where the packs go. The default writes each pack with one positioned write; tests
// replace it to make a chosen write fail.
class PackWriter
{
public:
    virtual ~PackWriter() = default;
    // Writes one whole 2048-byte pack at offset; false on failure.
    virtual bool WritePack(OsFile &file, int64_t offset, const uint8_t *pack);
};

// Writes the unit into its packs. 0, or -1 with a report (the unit then stays modified
// and its packs on disk are as they were, unless restoring them failed too, which is
// reported as well and fails the journal's operation). The unit must come from VOB files
// (not a .sup file); its pack list names the open files, which must be writable. With a
// journal, the packs' original bytes are durably in it before the first write.
int WriteBack(SpuRecord &spu,
              PixelMap &map,
              PackWriter *writer = nullptr,
              WriteJournal *journal = nullptr);

// Stores the top field's pixel data before the bottom field's, moving the data of both
// fields whole so that every line (hidden ones included) keeps its data. Decodes the
// unit (when it is not analysed yet) only when the fields are stored the other way.
void ReorderFields(SpuRecord &spu, PixelMap &map);

} // namespace qm
