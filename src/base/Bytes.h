// Big-endian byte helpers for every DVD structure, and a bounded view that never
// reads or writes outside its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm {

// A null buffer makes every read return 0 and every write do nothing.
inline uint16_t GetBE16(const uint8_t *p, size_t offset = 0)
{
    if (!p)
        return 0;
    return uint16_t((p[offset] << 8) | p[offset + 1]);
}

inline uint32_t GetBE32(const uint8_t *p, size_t offset = 0)
{
    if (!p)
        return 0;
    return (uint32_t(p[offset]) << 24) | (uint32_t(p[offset + 1]) << 16)
           | (uint32_t(p[offset + 2]) << 8) | uint32_t(p[offset + 3]);
}

inline void PutBE16(uint8_t *p, size_t offset, uint16_t v)
{
    if (!p)
        return;
    p[offset] = uint8_t(v >> 8);
    p[offset + 1] = uint8_t(v);
}

inline void PutBE32(uint8_t *p, size_t offset, uint32_t v)
{
    if (!p)
        return;
    p[offset] = uint8_t(v >> 24);
    p[offset + 1] = uint8_t(v >> 16);
    p[offset + 2] = uint8_t(v >> 8);
    p[offset + 3] = uint8_t(v);
}

// Adds a signed delta; wraps modulo 2^32.
inline void AddBE32(uint8_t *p, size_t offset, int32_t delta)
{
    PutBE32(p, offset, GetBE32(p, offset) + uint32_t(delta));
}

inline uint16_t SwapBE16(uint16_t v)
{
    return uint16_t((v >> 8) | (v << 8));
}

inline uint32_t SwapBE32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline uint32_t GetLE32(const uint8_t *p, size_t offset = 0)
{
    if (!p)
        return 0;
    return uint32_t(p[offset]) | (uint32_t(p[offset + 1]) << 8) | (uint32_t(p[offset + 2]) << 16)
           | (uint32_t(p[offset + 3]) << 24);
}

inline void PutLE32(uint8_t *p, size_t offset, uint32_t v)
{
    if (!p)
        return;
    p[offset] = uint8_t(v);
    p[offset + 1] = uint8_t(v >> 8);
    p[offset + 2] = uint8_t(v >> 16);
    p[offset + 3] = uint8_t(v >> 24);
}

// A view over [data, data + size) whose accessors check every access. An access
// outside is logged ("Out-of-bound address in GetInt ...") and does nothing; reads
// give 0. Positions are byte offsets into the view: base + offset.
class BoundedView
{
public:
    BoundedView() = default;
    BoundedView(uint8_t *data, size_t size)
        : data_(data)
        , size_(size)
    {}

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool Contains(int64_t position, int64_t width) const
    {
        return data_ && position >= 0 && width >= 0 && position + width <= int64_t(size_);
    }

    uint32_t GetInt(int64_t base, int64_t offset) const;
    uint16_t GetShort(int64_t base, int64_t offset) const;
    uint8_t GetByte(int64_t base, int64_t offset) const;
    void PutInt(int64_t base, int64_t offset, uint32_t value);
    void PutShort(int64_t base, int64_t offset, uint16_t value);
    void AddInt(int64_t base, int64_t offset, int32_t delta);

private:
    bool Check(const char *what, int64_t position, int64_t width) const;

    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

} // namespace qm
