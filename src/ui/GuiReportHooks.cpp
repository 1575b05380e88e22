// Message boxes for the engine's reports.
#include "GuiReportHooks.h"

#include "MainWindow.h"

namespace qm::ui {

void GuiReportHooks::ShowAlert(const std::string &text)
{
    // While the window is going away nobody is there to answer; the job goes on.
    if (window_.shuttingDown_)
        return;
    const QString message = QString::fromStdString(text);
    window_.RunOnUi([this, &message] {
        if (!window_.shuttingDown_)
            window_.prompts().Alert(&window_, message);
    });
}

bool GuiReportHooks::ShowYesNo(const std::string &text)
{
    if (window_.shuttingDown_)
        return false;
    const QString message = QString::fromStdString(text);
    bool yes = false;
    window_.RunOnUi([this, &message, &yes] {
        if (!window_.shuttingDown_)
            yes = window_.prompts().YesNo(&window_, message);
    });
    return yes;
}

} // namespace qm::ui
