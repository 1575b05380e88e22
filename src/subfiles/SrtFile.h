// The .srt export of the recognised text: one entry per selected unit that has text and
// can be seen, numbered by its position in the selection, timed on the continuous PTS.
#pragma once

#include <string>
#include <vector>

namespace qm {

class PixelMap;
struct SpuRecord;

// The file's content: per entry the number (position in the selection from 1), the
// time line, the text lines up to the first empty one, an empty line; every line ends
// in CR LF. Units without text and fully transparent ones are left out (their numbers
// stay unused). Units not yet analysed are decoded into map.
std::string SrtText(const std::vector<SpuRecord *> &selection, PixelMap &map);

// Writes SrtText to path, replacing an existing file, as SaveWholeFile does (0, -1 or -2).
int WriteSrt(const std::string &path, const std::vector<SpuRecord *> &selection, PixelMap &map);

} // namespace qm
