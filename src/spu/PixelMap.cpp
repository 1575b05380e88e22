// The per-thread decoded bitmap.
#include "spu/PixelMap.h"

namespace qm {

PixelMap &ThreadPixelMap()
{
    thread_local PixelMap map;
    return map;
}

} // namespace qm
