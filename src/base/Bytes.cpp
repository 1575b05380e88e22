// The bounded view's accessors: every IFO read goes through them.
#include "base/Bytes.h"

#include "base/ReportHooks.h"

namespace qm {

// Backs the view's typed accessors with one bounds check: each passes its summed position and
// width here first, and touches the buffer only on true. A refused access is logged under the
// accessor's name; a read then gives 0 and a write changes nothing.
bool BoundedView::Check(const char *what, int64_t position, int64_t width) const
{
    if (Contains(position, width))
        return true;
    // The start position is logged, which may itself be inside: 4 bytes at 98 of a 100-byte view
    // log 98 with the range 0 to 99.
    LogF(0,
         "Out-of-bound address in %s %lld %d %lld",
         what,
         (long long) position,
         0,
         (long long) size_ - 1);
    return false;
}

uint32_t BoundedView::GetInt(int64_t base, int64_t offset) const
{
    if (!Check("GetInt", base + offset, 4))
        return 0;
    return GetBE32(data_, size_t(base + offset));
}

uint16_t BoundedView::GetShort(int64_t base, int64_t offset) const
{
    if (!Check("GetShort", base + offset, 2))
        return 0;
    return GetBE16(data_, size_t(base + offset));
}

uint8_t BoundedView::GetByte(int64_t base, int64_t offset) const
{
    if (!Check("GetByte", base + offset, 1))
        return 0;
    return data_[base + offset];
}

void BoundedView::PutInt(int64_t base, int64_t offset, uint32_t value)
{
    if (Check("PutInt", base + offset, 4))
        PutBE32(data_, size_t(base + offset), value);
}

void BoundedView::PutShort(int64_t base, int64_t offset, uint16_t value)
{
    if (Check("PutShort", base + offset, 2))
        PutBE16(data_, size_t(base + offset), value);
}

void BoundedView::AddInt(int64_t base, int64_t offset, int32_t delta)
{
    if (Check("AddInt", base + offset, 4))
        AddBE32(data_, size_t(base + offset), delta);
}

} // namespace qm
