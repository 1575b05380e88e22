// Report hooks that record what the engine said, for tests.
#pragma once

#include "base/ReportHooks.h"

#include <string>
#include <vector>

namespace qm::test {

class RecordingHooks : public ReportHooks
{
public:
    RecordingHooks() { InstallReportHooks(this); }
    ~RecordingHooks() override { InstallReportHooks(nullptr); }

    void ShowAlert(const std::string &text) override { alerts.push_back(text); }
    bool ShowYesNo(const std::string &text) override
    {
        questions.push_back(text);
        return answer;
    }

    std::vector<std::string> alerts;
    std::vector<std::string> questions;
    bool answer = false;
};

} // namespace qm::test
