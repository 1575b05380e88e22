// Small text and colour conversions shared by the main window's source files.
#pragma once

#include "spu/Render.h"

#include <cstdint>
#include <string>

#include <QColor>
#include <QString>
#include <QStringList>

namespace qm::ui {

inline QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

inline QColor ToQColor(const Rgb &rgb)
{
    return QColor(rgb[0], rgb[1], rgb[2]);
}

// The display modes of a stream's mode bits, joined by "+".
inline QString ModesText(uint8_t bits)
{
    static const char *names[] = {"4:3", "WS", "LB", "P&S"};
    QStringList parts;
    for (int b = 0; b < 4; ++b)
        if (bits & (1 << b))
            parts << names[b];
    return parts.join('+');
}

// "%d/%d", or "%d/*" for a whole VOB.
inline QString VcidText(uint32_t v)
{
    return (v & 0xFF) ? QString("%1/%2").arg(v >> 8).arg(v & 0xFF) : QString("%1/*").arg(v >> 8);
}

} // namespace qm::ui
