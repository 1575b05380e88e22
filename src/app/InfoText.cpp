// BuildInfoText: the lines of the info panel and their rich-text encoding.
#include "app/InfoText.h"

#include "base/ReportHooks.h"
#include "spu/ControlSequence.h"
#include "spu/SpuRecord.h"
#include "subfiles/TimeCode.h"

namespace qm {

namespace {

// The entries of the colour table are numbered from 0 in the order written, and \cfN picks one by
// that number. InfoColourRgb repeats the same four colours in the same order, so a change to one
// needs the same change in the other. The brace opened here stays open until BuildInfoText appends
// the last one.
const char kRtfHeader[]
    = "{\\rtf1\\ansi\\deff0\\deftab720{\\fonttbl{\\f0\\froman Tahoma;}}\n{\\colortbl\\red0\\green0"
      "\\blue0;\\red255\\green0\\blue0;\\red0\\green134\\blue37;\\red0\\green0\\blue255;}"
      "\n\\deflang"
      "1033\\pard\\tx360\\tx720\\tx1080\\tx1440\\tx1800\\tx2160\\tx2520\\tx2880\\tx3240\\tx3600\\tx"
      "3960\\tx4320\\tx4680\\tx5040\\tx5400\\tx5760\\tx6120\\tx6480\\plain\\f3\\fs20 ";

// One piece of the listing as it goes into the rich text, and its shown lines.
void AddPiece(InfoText &info, const std::string &piece, int colour)
{
    // The braces confine the underline to this piece; without them it would run on into the next.
    // The text goes in unescaped, so a piece can carry RTF codes of its own, such as the \par
    // between the lines of a block.
    if (piece.size() > 1 && piece[1] == 'C')
        info.rtf += Format("{\\ul\\cf%d %s}", colour, piece.c_str());
    else
        info.rtf += Format("\\cf%d %s", colour, piece.c_str());
    info.rtf += "\\par ";

    // A colour-change block holds several lines separated by "\n\\par ".
    std::string rest = piece;
    const std::string separator = "\n\\par ";
    // Each pass takes one line off the front: "a\n\\par b\n" gives "a", then "b". The separator
    // goes with the cut, and only the last line has a newline of its own to drop. An empty piece
    // adds no line.
    while (!rest.empty()) {
        size_t cut = rest.find(separator);
        std::string line = rest.substr(0, cut);
        if (cut == std::string::npos) {
            rest.clear();
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
        } else {
            rest.erase(0, cut + separator.size());
        }
        InfoLine l;
        l.text = line;
        l.colour = colour;
        l.underline = line.size() > 1 && line[1] == 'C';
        info.lines.push_back(l);
    }
}

} // namespace

void InfoColourRgb(int colour, int rgb[3])
{
    static const int table[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 134, 37}, {0, 0, 255}};
    // Any number outside 0 to 3 falls back to entry 0, black, so the table is never read out of
    // bounds.
    colour = colour < 0 || colour > 3 ? 0 : colour;
    for (int i = 0; i < 3; ++i)
        rgb[i] = table[colour][i];
}

std::string InfoText::PlainText() const
{
    std::string out;
    for (const auto &l : lines)
        out += l.text + "\n";
    return out;
}

InfoText BuildInfoText(const SpuRecord &spu)
{
    InfoText info;
    info.rtf = kRtfHeader;

    // The first line carries its own size, bold and underline codes.
    info.rtf += Format("\\cf%d \\fs16\\b\\ul Subpic# = %u (%u in stream)\\b0\\ul0\n\\par ",
                       kInfoBlue,
                       spu.spuNumber,
                       spu.indexInStream);
    // The heading bypasses AddPiece because of its own codes, so its shown line is added by hand.
    // The text is formatted twice and both copies must stay the same.
    info.lines.push_back({Format("Subpic# = %u (%u in stream)", spu.spuNumber, spu.indexInStream),
                          kInfoBlue,
                          true,
                          true});

    auto blue = [&](const std::string &text) { AddPiece(info, text, kInfoBlue); };
    blue(Format("StreamID = 0x%x\n", 0x20 + spu.streamNumber));
    blue(Format("LBA = %u\n", spu.FirstSectorInFile()));
    blue(Format("V/CID = %d/%d\n", spu.vobId, spu.cellId));
    blue(Format("PTS = %u\n", spu.rawPts));
    // With a single control sequence the duration is reported as infinite, and -1 stands for that
    // both in durationMs and in the call to FormatTimeCode.
    if (spu.SequenceCount() == 1) {
        info.durationMs = -1;
        blue("Duration = infinite\n");
        blue(Format("TimeCode: %s\n", FormatTimeCode(spu.rawPts, -1).c_str()));
    } else {
        int d = DelayMs(spu, -1);
        info.durationMs = d;
        // The delay is in milliseconds, so 2500 is shown as 2.500s.
        blue(Format("Duration = %.3fs\n", d * 0.001));
        blue(Format("TimeCode: %s\n", FormatTimeCode(spu.rawPts, d).c_str()));
    }
    if (spu.modified)
        AddPiece(info, "Modified\n", kInfoGreen);

    // Nothing in this loop changes the two positions, so it relies on ListCommands to advance them
    // and to return non-zero at the end. The piece is added before that result is tested, so text
    // delivered with the final call is kept.
    int sequence = 0, command = -1;
    while (true) {
        std::string piece;
        int more = ListCommands(spu, piece, sequence, command);
        // A leading space selects black and any other first character red.
        if (!piece.empty())
            AddPiece(info, piece, piece[0] == ' ' ? kInfoBlack : kInfoRed);
        if (more != 0)
            break;
    }
    info.rtf += "\n\\par }";
    return info;
}

} // namespace qm
