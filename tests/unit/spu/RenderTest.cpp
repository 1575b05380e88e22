// Colours, opacities, highlights and the two painters.
#include "spu/Render.h"

#include "UnitBuilder.h"
#include "dvdnav/IfoInfo.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <gtest/gtest.h>
#include <random>

namespace qm {
namespace {

using test::UnitFromBitmap;

class Render : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 16; ++i)
            clut.rgb[size_t(i)] = {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(7 * i)};
    }

    // A unit of the given pixel types with colours and contrasts set in its first sequence.
    std::unique_ptr<SpuRecord> Unit(const std::vector<uint8_t> &types,
                                    int width,
                                    int height,
                                    int sx,
                                    int sy,
                                    std::array<uint16_t, 4> colours,
                                    std::array<uint16_t, 4> contrasts)
    {
        test::UnitSpec spec;
        spec.sx = sx;
        spec.sy = sy;
        spec.ex = sx + width - 1;
        spec.ey = sy + height - 1;
        std::copy(colours.begin(), colours.end(), spec.colours);
        std::copy(contrasts.begin(), contrasts.end(), spec.contrasts);
        test::CodeBitmap(spec, types, width, height);
        auto spu = test::BuildUnit(spec);
        EXPECT_EQ(Analyse(*spu, map), 0);
        return spu;
    }

    // Frame pixel (x, y from the top) of a bottom-up BGR buffer, as red, green, blue.
    static Rgb At(const std::vector<uint8_t> &frame, int w, int h, int x, int y)
    {
        const uint8_t *p = &frame[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 3];
        return {p[2], p[1], p[0]};
    }

    static std::vector<uint8_t> Frame(int w, int h, Rgb colour)
    {
        std::vector<uint8_t> f(size_t(w) * size_t(h) * 3);
        for (size_t i = 0; i < f.size(); i += 3) {
            f[i] = colour[2];
            f[i + 1] = colour[1];
            f[i + 2] = colour[0];
        }
        return f;
    }

    Clut clut;
    PixelMap map;
    PaintTables tables;
    DisplayState state;
};

TEST_F(Render, ClutColoursAndContrastsBlendOverTheFrame)
{
    auto spu = Unit({0, 1, 2, 3}, 4, 1, 100, 50, {5, 6, 7, 8}, {0, 15, 8, 15});
    const Rgb under{10, 20, 30};
    auto frame = Frame(720, 576, under);
    const TypeColours &used
        = OverlayOnFrame(*spu, map, frame.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_EQ(used, tables.colours);
    EXPECT_EQ(used[1], clut.rgb[6]);

    EXPECT_EQ(At(frame, 720, 576, 100, 50), under);       // contrast 0: untouched
    EXPECT_EQ(At(frame, 720, 576, 101, 50), clut.rgb[6]); // contrast 15: the pure colour
    const Rgb c7 = clut.rgb[7];
    Rgb half;
    for (int k = 0; k < 3; ++k)
        half[size_t(k)] = uint8_t(c7[size_t(k)] * 136 / 255 + under[size_t(k)] * 119 / 255);
    EXPECT_EQ(At(frame, 720, 576, 102, 50), half); // contrast 8: opacity 136
    EXPECT_EQ(At(frame, 720, 576, 103, 50), clut.rgb[8]);
    EXPECT_EQ(At(frame, 720, 576, 104, 50), under);
    EXPECT_EQ(At(frame, 720, 576, 101, 51), under);

    // The CLUT itself comes from the IFO's Y, Cr, Cb with rounding and clamping.
    uint8_t rgb[3];
    YCrCbToRgb(235, 128, 128, rgb);
    EXPECT_EQ(Rgb({rgb[0], rgb[1], rgb[2]}), Rgb({255, 255, 255}));
    YCrCbToRgb(16, 128, 128, rgb);
    EXPECT_EQ(Rgb({rgb[0], rgb[1], rgb[2]}), Rgb({0, 0, 0}));
}

TEST_F(Render, DisplayModesChangeTheOpacities)
{
    auto spu = Unit({0, 1, 2, 3}, 4, 1, 0, 0, {0, 1, 2, 3}, {3, 15, 8, 0});
    struct Case
    {
        int mode;
        std::array<uint8_t, 4> alpha;
    } cases[] = {
        {0, {51, 255, 136, 0}},
        {kIgnoreTransparency, {51, 255, 255, 255}}, // the background keeps its own
        {kShowOnlyE1, {0, 0, 255, 0}},
        {kShowOnlyE1 | kIgnoreTransparency, {0, 0, 255, 0}}, // the single-type view wins
        {kShowOnlyB, {255, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        state.displayMode = c.mode;
        AlphaTable(*spu, state, tables);
        EXPECT_EQ(tables.alpha, c.alpha) << "mode " << c.mode;
    }
}

TEST_F(Render, AutomaticColoursFollowThePixelRoles)
{
    // Text 1 outlined by 2 on background 0, one pixel of 3.
    std::vector<uint8_t> types(12 * 6, 0);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 11; ++x)
            types[size_t(y * 12 + x)] = (y == 1 || y == 4 || x == 1 || x == 10) ? 2 : 1;
    types[2 * 12 + 5] = 3;
    auto spu = Unit(types, 12, 6, 0, 0, {0, 1, 2, 3}, {0, 15, 15, 15});
    ASSERT_EQ(spu->textType, 1);
    ASSERT_EQ(spu->antiAlias1Type, 2);
    ASSERT_EQ(spu->antiAlias2Type, 3);

    ColourTable(*spu, nullptr, nullptr, state, tables);
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    EXPECT_EQ(tables.colours, (TypeColours{black, white, black, white}));

    state.autoColours.text = 0x0000FF; // red in the low byte
    ColourTable(*spu, nullptr, nullptr, state, tables);
    EXPECT_EQ(tables.colours[1], Rgb({255, 0, 0}));

    const TypeColours given{Rgb{1, 2, 3}, Rgb{4, 5, 6}, Rgb{7, 8, 9}, Rgb{10, 11, 12}};
    ColourTable(*spu, nullptr, &given, state, tables);
    EXPECT_EQ(tables.colours, given);
}

TEST_F(Render, MenuButtonsShowTheirHighlightColours)
{
    // 20 x 2 pixels of type 1 (the first one background) at (95, 50); button 0 covers
    // x 100-110, y 50-51.
    std::vector<uint8_t> types(40, 1);
    types[0] = 0;
    auto spu = Unit(types, 20, 2, 95, 50, {0, 3, 0, 0}, {0, 8, 0, 0});
    spu->buttonCount = 1;
    spu->buttonColourSet[0] = 1;
    spu->buttonX[0] = 100;
    spu->buttonWidth[0] = 10;
    spu->buttonY[0] = 50;
    spu->buttonHeight[0] = 1;
    const uint8_t selection[4] = {0, 10, 0, 0}, action[4] = {0, 12, 0, 0};
    std::copy(selection, selection + 4, spu->selectionColours[0]);
    std::copy(action, action + 4, spu->actionColours[0]);
    spu->selectionContrasts[0][1] = 15;
    spu->actionContrasts[0][1] = 15;
    const Rgb under{0, 0, 0};

    auto frame = Frame(720, 576, under);
    const TypeColours &used
        = OverlayOnFrame(*spu, map, frame.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_EQ(used, tables.highlightColours);
    EXPECT_EQ(At(frame, 720, 576, 100, 50), clut.rgb[10]); // inside: opaque highlight
    EXPECT_EQ(At(frame, 720, 576, 110, 51), clut.rgb[10]); // the rectangle is inclusive
    Rgb dimmed;
    for (int k = 0; k < 3; ++k)
        dimmed[size_t(k)] = uint8_t(clut.rgb[3][size_t(k)] * 136 / 255);
    EXPECT_EQ(At(frame, 720, 576, 99, 50), dimmed); // outside: the unit's own colour
    EXPECT_EQ(At(frame, 720, 576, 111, 50), dimmed);

    state.highlightKind = kHighlightAction;
    frame = Frame(720, 576, under);
    OverlayOnFrame(*spu, map, frame.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_EQ(At(frame, 720, 576, 105, 50), clut.rgb[12]);

    // "Ignore transparency": every pixel in the highlight colours, opaque but for the
    // background type.
    state.highlightKind = kHighlightSelection;
    state.displayMode = kIgnoreTransparency;
    frame = Frame(720, 576, under);
    OverlayOnFrame(*spu, map, frame.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_EQ(At(frame, 720, 576, 96, 50), clut.rgb[10]);
    EXPECT_EQ(At(frame, 720, 576, 105, 51), clut.rgb[10]);
    EXPECT_EQ(At(frame, 720, 576, 95, 50), under);

    // Clearing a record forgets the selected button and the highlight tables.
    SetDisplayState(DisplayState{0, 7, kHighlightSelection, {}});
    SpuRecord cleared;
    EXPECT_EQ(CurrentDisplayState().selectedButton, 0);
    spu->buttonColourSet[0] = 0; // a button without colour set keeps the tables as they are
    state.displayMode = 0;
    ColourTable(*spu, &clut, nullptr, state, tables);
    AlphaTable(*spu, state, tables);
    EXPECT_EQ(tables.highlightColours, TypeColours{});
    EXPECT_EQ(tables.highlightAlpha, (std::array<uint8_t, 4>{}));
}

TEST_F(Render, SmallerFramesScaleTheUnitDown)
{
    auto spu
        = Unit(std::vector<uint8_t>(40 * 20, 1), 40, 20, 100, 200, {0, 4, 0, 0}, {0, 15, 0, 0});
    const Rgb under{1, 1, 1};
    auto frame = Frame(360, 288, under);
    OverlayOnFrame(*spu, map, frame.data(), 360, 288, &clut, nullptr, false, 0, state, tables);
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 360; ++x) {
            const bool inside = x >= 50 && x < 70 && y >= 100 && y < 110;
            ASSERT_EQ(At(frame, 360, 288, x, y), inside ? clut.rgb[4] : under) << x << "," << y;
        }
}

TEST_F(Render, LargerFramesScaleTheUnitUpWhole)
{
    // A window wider than 720 pixels presents frames scaled up: every column of the unit
    // is painted, not only the first `width` output columns.
    auto spu
        = Unit(std::vector<uint8_t>(40 * 20, 1), 40, 20, 100, 200, {0, 4, 0, 0}, {0, 15, 0, 0});
    const Rgb under{1, 1, 1};
    auto frame = Frame(1440, 1152, under);
    OverlayOnFrame(*spu, map, frame.data(), 1440, 1152, &clut, nullptr, false, 0, state, tables);
    // Rows are sampled at the nearest bitmap line, so the last output row (439) falls past
    // the bitmap; the columns are what matter here.
    for (int y = 390; y < 450; ++y)
        for (int x = 190; x < 290; ++x) {
            if (y == 439)
                continue;
            const bool inside = x >= 200 && x < 280 && y >= 400 && y < 439;
            ASSERT_EQ(At(frame, 1440, 1152, x, y), inside ? clut.rgb[4] : under) << x << "," << y;
        }
}

TEST_F(Render, PaintingNeverWritesOutsideItsBuffer)
{
    const Rgb under{9, 9, 9};
    const size_t guard = 4096;
    auto check = [&](SpuRecord &spu, int w, int h) {
        std::vector<uint8_t> buffer(guard + size_t(w) * size_t(h) * 3 + guard, 0x5A);
        OverlayOnFrame(spu, map, buffer.data() + guard, w, h, &clut, nullptr, true, 0, state, tables);
        for (size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(buffer[i], 0x5A) << "before the frame";
            ASSERT_EQ(buffer[buffer.size() - 1 - i], 0x5A) << "after the frame";
        }
        int columns = 0, rows = 0;
        std::vector<uint8_t> alone(guard + 3000, 0x5A);
        RenderAlone(spu,
                    map,
                    alone.data(),
                    3000,
                    columns,
                    rows,
                    1.0,
                    1.0,
                    &clut,
                    nullptr,
                    false,
                    0,
                    state,
                    tables);
        EXPECT_LE(size_t(columns) * size_t(rows) * 3, 3000u);
        for (size_t i = 3000; i < alone.size(); ++i)
            ASSERT_EQ(alone[i], 0x5A) << "after the target";
    };

    // Past the right and bottom edges of the frame.
    auto edge
        = Unit(std::vector<uint8_t>(100 * 6, 1), 100, 6, 700, 570, {0, 2, 0, 0}, {0, 15, 0, 0});
    check(*edge, 720, 576);
    auto frame = Frame(720, 576, under);
    OverlayOnFrame(*edge, map, frame.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_EQ(At(frame, 720, 576, 719, 575), clut.rgb[2]);

    // Rows of mixed types, 40 pixels each, that fill the target to its last byte.
    std::vector<uint8_t> mixed(40 * 25);
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = uint8_t((i * 7 / 3) % 4);
    auto exact = Unit(mixed, 40, 25, 40, 40, {1, 2, 3, 4}, {15, 15, 8, 15});
    check(*exact, 720, 576);

    // An area wider than a frame and taller than the map holds.
    test::UnitSpec spec;
    spec.ex = 4095;
    spec.ey = 575;
    spec.top.assign(600, 0);
    spec.bottom.assign(600, 0);
    auto huge = test::BuildUnit(spec);
    ASSERT_EQ(Analyse(*huge, map), 0);
    check(*huge, 720, 576);
    check(*huge, 64, 48);
}

TEST_F(Render, RenderAloneRowsRunBottomUpPaddedToFourPixels)
{
    // Lines of type 1, 2 and 3, five pixels wide.
    std::vector<uint8_t> types = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
    auto spu = Unit(types, 5, 3, 0, 0, {0, 1, 2, 3}, {15, 15, 15, 15});
    const TypeColours given{Rgb{0, 0, 0}, Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};
    std::vector<uint8_t> out(4096, 0);
    int columns = 0, rows = 0;
    RenderAlone(*spu,
                map,
                out.data(),
                out.size(),
                columns,
                rows,
                1.0,
                1.0,
                nullptr,
                &given,
                false,
                0,
                state,
                tables);
    ASSERT_EQ(columns, 8);
    ASSERT_EQ(rows, 3);
    const Rgb back = RgbFromColourRef(state.autoColours.displayBackground);
    auto px = [&](int row, int col) {
        const uint8_t *p = &out[(size_t(row) * size_t(columns) + size_t(col)) * 3];
        return Rgb{p[2], p[1], p[0]};
    };
    EXPECT_EQ(px(0, 0), given[3]); // the first row written is the bitmap's last line
    EXPECT_EQ(px(1, 4), given[2]);
    EXPECT_EQ(px(2, 0), given[1]);
    EXPECT_EQ(px(0, 5), back); // padding
    EXPECT_EQ(px(2, 7), back);

    // Cropped: three lines above and below the useful pixels, their columns only.
    std::vector<uint8_t> sparse(30 * 20, 0);
    for (int y = 8; y <= 11; ++y)
        for (int x = 5; x <= 12; ++x)
            sparse[size_t(y * 30 + x)] = 1;
    auto zoom = Unit(sparse, 30, 20, 0, 0, {0, 1, 2, 3}, {0, 15, 15, 15});
    RenderAlone(*zoom,
                map,
                out.data(),
                out.size(),
                columns,
                rows,
                1.0,
                1.0,
                nullptr,
                &given,
                true,
                0,
                state,
                tables);
    EXPECT_EQ(rows, (zoom->contentBottom + 3) - (zoom->contentTop - 3) + 1);
    EXPECT_EQ(columns, 8);
    EXPECT_EQ(px(3, 0), given[1]); // line contentBottom, column contentLeft
}

TEST_F(Render, RunByRunAndPixelByPixelPaintingAgree)
{
    // Random runs of every type at every opacity; painted once as a subtitle (run by
    // run) and once as a menu whose selected button lies elsewhere (pixel by pixel).
    std::mt19937 rng(3);
    std::vector<uint8_t> types;
    while (types.size() < 300 * 40)
        types.insert(types.end(), 1 + rng() % 40, uint8_t(rng() % 4));
    types.resize(300 * 40);
    types[0] = 0;
    auto spu = Unit(types, 300, 40, 17, 33, {1, 2, 3, 4}, {0, 6, 15, 11});
    const Rgb under{40, 80, 120};
    auto runs = Frame(720, 576, under);
    OverlayOnFrame(*spu, map, runs.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    std::vector<uint8_t> aloneRuns(400 * 40 * 3);
    int columns = 0, rows = 0;
    RenderAlone(*spu,
                map,
                aloneRuns.data(),
                aloneRuns.size(),
                columns,
                rows,
                1.0,
                1.0,
                &clut,
                nullptr,
                false,
                0,
                state,
                tables);

    spu->buttonCount = 1;
    spu->buttonColourSet[0] = 1;
    spu->buttonX[0] = 700;
    spu->buttonY[0] = 500;
    auto pixels = Frame(720, 576, under);
    OverlayOnFrame(*spu, map, pixels.data(), 720, 576, &clut, nullptr, false, 0, state, tables);
    EXPECT_TRUE(runs == pixels);
    std::vector<uint8_t> alonePixels(400 * 40 * 3);
    RenderAlone(*spu,
                map,
                alonePixels.data(),
                alonePixels.size(),
                columns,
                rows,
                1.0,
                1.0,
                &clut,
                nullptr,
                false,
                0,
                state,
                tables);
    EXPECT_TRUE(aloneRuns == alonePixels);
    EXPECT_NE(runs, Frame(720, 576, under));
}

TEST_F(Render, VisibilityLevelAveragesTheContrastsOfTheTypesPresent)
{
    struct Case
    {
        std::vector<uint8_t> types;
        std::array<uint16_t, 4> contrasts;
        int level;
    } cases[] = {
        {{0, 1, 2, 0}, {0, 15, 8, 15}, 11}, // (15 + 8 + 0.5) / 2; type 3 is absent
        {{0, 1, 2, 3}, {0, 0, 0, 0}, 0},
        {{0, 0, 0, 0}, {0, 15, 15, 15}, 0}, // nothing but background
        {{2, 1, 1, 2}, {15, 1, 7, 15}, 1},  // the background is type 2 here
    };
    for (const Case &c : cases) {
        auto spu = Unit(c.types, 4, 1, 0, 0, {0, 1, 2, 3}, c.contrasts);
        EXPECT_EQ(VisibilityLevel(*spu), c.level);
    }
}

} // namespace
} // namespace qm
