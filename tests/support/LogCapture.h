// Sends the engine's log to a file of the test's own and reads the lines back.
#pragma once

#include "base/ReportHooks.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::test {

class LogCapture
{
public:
    explicit LogCapture(const std::filesystem::path &file)
        : file_(file)
    {
        OpenLogFile(file_);
    }
    ~LogCapture() { CloseLogFile(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The messages logged so far, without their time stamps.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            size_t dash = line.find(" -- ");
            lines.push_back(dash == std::string::npos ? line : line.substr(dash + 4));
        }
        return lines;
    }
    bool Has(const std::string &message) const
    {
        for (const auto &line : Lines())
            if (line == message)
                return true;
        return false;
    }

private:
    std::filesystem::path file_;
};

} // namespace qm::test
