// SubRip text from the units' recognised lines.
#include "subfiles/SrtFile.h"

#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "base/TextCodec.h"
#include "spu/ControlSequence.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"
#include "subfiles/TimeCode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr const char *kLineEnd = "\r\n";

// The mean current contrast of the types that occur; 0 means nothing of the unit can be
// seen.
int Visibility(SpuRecord &spu, PixelMap &map)
{
    if (!spu.analysed && Analyse(spu, map) != 0)
        return 0;
    return AverageContrast(spu);
}

} // namespace

std::string SrtText(const std::vector<SpuRecord *> &selection, PixelMap &map)
{
    std::string out;
    for (size_t i = 0; i < selection.size(); ++i) {
        SpuRecord &u = *selection[i];
        if (!u.HasText() || Visibility(u, map) == 0)
            continue;
        out += std::to_string(i + 1) + kLineEnd;
        out += FormatTimeCode(u.contPts, DelayMs(u, u.SequenceCount() - 1)) + kLineEnd;
        for (const auto &line : u.ocrText) {
            const size_t length = strnlen(line.data(), line.size());
            if (length == 0)
                break;
            // The units' text is one byte per character; SubRip files are UTF-8.
            out += Cp1252ToUtf8(std::string_view(line.data(), length));
            out += kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

namespace {

int WriteInPlace(const std::string &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok ? 0 : -2;
}

} // namespace

std::string SrtWriteFailureText(int result, const std::string &path)
{
    if (result == -2)
        return Format("Couldn't write all of %s (is the disk full?): the .srt file was not saved",
                      path.c_str());
    return "Couldn't open file for writing!";
}

int WriteSrt(const std::string &path, const std::vector<SpuRecord *> &selection, PixelMap &map)
{
    const std::string text = SrtText(selection, map);
    struct stat st
    {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return WriteInPlace(path, text); // a pipe or a terminal
    // A file is replaced whole, so that a write that fails (a full disk) leaves the old
    // one. That it can be made at all is asked first: the two failures read differently.
    bool made = false;
    if (exists) {
        if (::access(path.c_str(), W_OK) != 0)
            return -1;
        // A folder that takes no new file leaves only the file itself to write into.
        const std::string dir = std::filesystem::path(path).parent_path().string();
        if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
            return WriteInPlace(path, text);
    } else {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        ::close(fd);
        made = true;
    }
    if (ReplaceWholeFile(path, text.data(), text.size(), 0666))
        return 0;
    if (made)
        ::unlink(path.c_str());
    return -2;
}

} // namespace qm
