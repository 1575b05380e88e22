// SubRip text from the units' recognised lines.
#include "subfiles/SrtFile.h"

#include "base/OsFile.h"
#include "base/TextCodec.h"
#include "spu/ControlSequence.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"
#include "subfiles/TimeCode.h"

#include <cstdio>
#include <cstring>

namespace qm {

namespace {

constexpr const char *kLineEnd = "\r\n";

// The mean current contrast of the types that occur; 0 means nothing of the unit can be
// seen.
int Visibility(SpuRecord &spu, PixelMap &map)
{
    if (!spu.analysed && Analyse(spu, map) != 0)
        return 0;
    return AverageContrast(spu);
}

// A unit without a timed stop (one control sequence) stays on the screen until the next
// unit of its stream replaces it: an entry that ended where it starts would never be
// shown. The last of its stream has nothing to end it, and gets as long as a long line.
constexpr int kOpenEndMs = 5000;

int32_t EntryDurationMs(const SpuRecord &u)
{
    if (u.SequenceCount() > 1)
        return DelayMs(u, u.SequenceCount() - 1);
    const SpuRecord *next = u.nextInStream;
    if (next && next->contPts > u.contPts)
        return int32_t((next->contPts - u.contPts) / 90);
    return kOpenEndMs;
}

} // namespace

std::string SrtText(const std::vector<SpuRecord *> &selection, PixelMap &map)
{
    std::string out;
    for (size_t i = 0; i < selection.size(); ++i) {
        SpuRecord &u = *selection[i];
        if (!u.HasText() || Visibility(u, map) == 0)
            continue;
        out += std::to_string(i + 1) + kLineEnd;
        out += FormatTimeCode(u.contPts, EntryDurationMs(u)) + kLineEnd;
        for (const auto &line : u.ocrText) {
            const size_t length = strnlen(line.data(), line.size());
            if (length == 0)
                break;
            // The units' text is one byte per character; SubRip files are UTF-8.
            out += Cp1252ToUtf8(std::string_view(line.data(), length));
            out += kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

int WriteSrt(const std::string &path, const std::vector<SpuRecord *> &selection, PixelMap &map)
{
    const std::string text = SrtText(selection, map);
    return SaveWholeFile(path, text.data(), text.size());
}

} // namespace qm
