// The info panel's text of one unit: identity, times and every control sequence with
// its commands, as coloured lines and as the panel's rich text.
#pragma once

#include <string>
#include <vector>

namespace qm {

struct SpuRecord;

// Colour indexes of the info text: 0 black, 1 red, 2 green, 3 blue.
enum InfoColour : int { kInfoBlack = 0, kInfoRed = 1, kInfoGreen = 2, kInfoBlue = 3 };

struct InfoLine
{
    std::string text; // as shown, without a line end or rich-text codes
    int colour = kInfoBlack;
    bool underline = false;
    bool bold = false; // the first line is smaller, bold and underlined
};

struct InfoText
{
    std::vector<InfoLine> lines;
    std::string rtf;
    // The lines as the panel shows them, each ending in a line feed.
    std::string PlainText() const;
    // The unit's duration in ms as the duration controls take it; -1 for "infinite".
    int durationMs = -1;
};

// RGB of an info colour index.
void InfoColourRgb(int colour, int rgb[3]);

InfoText BuildInfoText(const SpuRecord &spu);

} // namespace qm
