// The "Only show fully transparent subpics" filter of the selection.
#include "../spu/UnitBuilder.h"
#include "spu/Picture.h"
#include "vob/SpuStore.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

std::unique_ptr<SpuRecord> Unit(std::array<uint16_t, 4> contrasts, bool withContrast = true)
{
    test::UnitSpec spec;
    spec.ex = 7;
    spec.ey = 1;
    std::copy(contrasts.begin(), contrasts.end(), spec.contrasts);
    spec.withContrast = withContrast;
    // Background 0 with pixels of types 1 and 2 (none of 3).
    test::CodeBitmap(spec, {0, 1, 1, 2, 0, 0, 0, 0, 0, 2, 2, 1, 0, 0, 0, 0}, 8, 2);
    auto spu = test::BuildUnit(spec);
    spu->navLba = 100;
    return spu;
}

TEST(SelectTransparent, KeepsOnlyUnitsWhoseUsedTypesAreInvisible)
{
    auto visible = Unit({0, 15, 15, 0});
    auto invisible = Unit({15, 0, 0, 15}); // the background and the absent type do not count
    auto faint = Unit({0, 1, 0, 0});       // (1 + 0 + 0.5) / 2 truncates to 0
    auto noContrast = Unit({0, 0, 0, 0}, false);
    {
        SpuStore store;
        for (SpuRecord *r : {visible.get(), invisible.get(), faint.get(), noContrast.get()})
            store.AddSpu(r, 0);

        SelectFilter filter;
        filter.transparentOnly = true;
        store.Select(filter);
        EXPECT_EQ(store.selected, (std::vector<SpuRecord *>{invisible.get(), faint.get()}));

        filter.transparentOnly = false;
        store.Select(filter);
        EXPECT_EQ(store.selected.size(), 4u);
    }
}

} // namespace
} // namespace qm
