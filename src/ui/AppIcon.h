// The program's icon, painted in code in the design of data/quillmarch.svg (the icon the
// desktop menus show), so that the window needs no image plug-in.
#pragma once

#include <QIcon>

namespace qm::ui {

QIcon AppIcon();

} // namespace qm::ui
