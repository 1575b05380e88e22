// VobSub as a source and as an export. The .sub holds the units in MPEG-2 packs of
// private stream 1 without navigation packs, so it is opened as the one file of a set and
// scanned like a VOB file; its .idx times, colours and names the units. Edits are saved
// in place into the same packs (the store's save); a palette change goes into the .idx.
// The export writes units of one or more streams as a new .idx/.sub pair.
#pragma once

#include <string>
#include <vector>

namespace qm {

class SpuStore;
struct SpuRecord;
struct VobSubIndex;

// True for a path ending in .idx or .sub (any case).
bool IsVobSubPath(const std::string &path);
// The file beside path with the other extension of the pair (.idx <-> .sub), in the case
// it exists in, else with the extension in the case of path's; empty for other paths.
std::string VobSubPartner(const std::string &path);

// Frame sizes of a VobSub that fit a DVD frame open on the frame of their height; a
// larger one (Blu-ray VobSubs are 1920x1080) cannot be carried. The reason, or empty.
std::string VobSubFrameRefusal(const VobSubIndex &index, const std::string &idxPath);

// Resets the store and prepares it to scan the VobSub named by path (its .idx or .sub):
// the .sub becomes the set's one file, and the .idx, when there is one, gives the
// units' times (its "timestamp:" lines with their delays), the frame, the palette and
// the stream languages. Without an .idx the .sub is scanned on its own, timed by its
// packs. The caller then runs the scan. 0, or -1 when the .sub cannot be opened or the
// .idx cannot be read or is refused (reported).
int PrepareVobSub(SpuStore &store, const std::string &path);

// Writes the store's palette into the .idx of an indexed source when it was changed
// (the rest of the file stays as it was). 0 when written or nothing was changed; -1
// (reported) when the .idx could not be read or written, and the change stays pending.
int SaveVobSubPalette(SpuStore &store);

// Writes units (in their order; one or more streams, each keeping its stream number) as
// a VobSub: out names the pair ("name", "name.idx" or "name.sub"). Each unit is laid
// into packs of its own, timed by its continuous PTS; the palette is the CLUT of the
// first unit that has one. 0, or -1 (reported; neither file is left half written).
int ExportVobSub(const SpuStore &store,
                 const std::vector<SpuRecord *> &units,
                 const std::string &out);

// The .idx and .sub paths an export to out writes.
std::string VobSubBase(const std::string &out);

} // namespace qm
