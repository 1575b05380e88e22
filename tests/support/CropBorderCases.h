// Crop borders as a hand-edited settings file may hold them, and the borders every front
// end must take from them: the preferences dialog's limits (0-720 pixels beside the text,
// 0-576 above and below).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qm::test {

struct CropBorderCase
{
    int value; // CropBackgroundBorderX and CropBackgroundBorderY in the file
    int x;     // the borders taken
    int y;
};

inline const std::vector<CropBorderCase> &CropBorderCases()
{
    static const std::vector<CropBorderCase> cases = {{-3, 0, 0},
                                                      {0, 0, 0},
                                                      {100, 100, 100},
                                                      {101, 101, 101},
                                                      {576, 576, 576},
                                                      {577, 577, 576},
                                                      {720, 720, 576},
                                                      {721, 720, 576}};
    return cases;
}

// A settings file of the program with only the two crop borders.
inline void WriteCropBorders(const std::filesystem::path &ini, int value)
{
    std::ofstream out(ini);
    out << "[quillmarch]\nCropBackgroundBorderX=" << value << "\nCropBackgroundBorderY=" << value
        << "\n";
}

} // namespace qm::test
