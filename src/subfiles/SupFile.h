// .sup subtitle files: the units of one stream without MPEG packing, each record "SP",
// the presentation time (90 kHz ticks, little-endian), a second time field written as
// 0, then the unit exactly as in a VOB. Reading fills a store (LoadSup); writing takes
// the store's selection into a new file, or all of its units back into the opened .sup
// file (SaveSup).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

class SpuStore;
struct SpuRecord;

// Record layout.
constexpr int kSupMarkerSize = 2; // "SP"
constexpr int kSupTimeOffset = 2; // the time field, little-endian
constexpr int kSupSecondTimeOffset = 6;
constexpr int kSupRecordHeader = 10; // the unit follows

// The .sup image of the units, in order: for each, "SP", its continuous PTS, 0, its
// bytes (a gap of more than one byte between its pixel data and its table is closed
// first, in the record itself; a unit not yet analysed is analysed to find it).
// timeOffsets gets the offset of each record's time field.
std::vector<uint8_t> BuildSupImage(const std::vector<SpuRecord *> &units,
                                   std::vector<int64_t> *timeOffsets = nullptr);

// Replaces the file at path by the bytes: they go to a temporary file beside it, which
// is flushed to disk and then renamed over the path, so a failure leaves the old file
// as it was. The mode of an existing file is kept. False on any failure (reported).
bool ReplaceFileContents(const std::string &path, const std::vector<uint8_t> &bytes);

// Resets the store and reads a .sup file (opened for reading and writing) into stream 0.
// 0, or -1 when it cannot be opened so.
int LoadSup(SpuStore &store, const std::string &path);
// Writes the selected units as a new .sup file at path; an empty path writes every unit
// back into the opened .sup file, which is then opened again. 0 or -1 (reported).
int SaveSup(SpuStore &store, const std::string &path);

} // namespace qm
