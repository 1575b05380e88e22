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

// Writes SrtText to path, replacing an existing file. 0; -1 when the file could not be
// created or opened for writing; -2 when it could, but not all of it was written (a full
// disk): an existing file is left as it was, and no new one is left behind.
int WriteSrt(const std::string &path, const std::vector<SpuRecord *> &selection, PixelMap &map);
// What the user is told of a WriteSrt result other than 0.
std::string SrtWriteFailureText(int result, const std::string &path);

} // namespace qm
