// render --video: a unit over the video frame the window shows behind it.
#pragma once

#include "vob/SpuStore.h"

#include <string>

namespace qm::cli {

struct VideoRenderOptions
{
    std::string mode = "normal"; // normal, letterbox or panscan
    std::string scale;           // "X,Y"; empty: 1.0, 1.0
};

// Presents the frame at the unit's VOBU with the preview engine, at the given scale and
// display mode, with the unit drawn in by the window's hooks, and writes the presented
// bitmap as .bmp or .ppm. Throws CommandError.
void RenderOverVideo(SpuStore &store,
                     SpuRecord &unit,
                     const Clut *clut,
                     const VideoRenderOptions &options,
                     const std::string &out);

} // namespace qm::cli
