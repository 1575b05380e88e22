// The report hooks of the desktop program: the engine's alerts and questions become
// message boxes on the interface thread. A job thread that reports waits until the box
// is answered; from the interface thread the box is shown directly.
#pragma once

#include "base/ReportHooks.h"

#include <QString>

namespace qm::ui {

class MainWindow;

class GuiReportHooks : public ReportHooks
{
public:
    explicit GuiReportHooks(MainWindow &window)
        : window_(window)
    {}

    void ShowAlert(const std::string &text) override;
    bool ShowYesNo(const std::string &text) override;

private:
    MainWindow &window_;
};

} // namespace qm::ui
