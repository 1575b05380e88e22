// A fixed-size array that takes no memory until it is first written: a unit's
// recognised text and its table of line offsets, which most units of a scan never use.
// Reading an array that was never written gives value-initialised elements (empty text
// lines, zero offsets). Any non-const access ([] or iteration) makes the elements, so a
// reference handed out for writing always points into the array's own storage; code
// that only reads should read through a const reference.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace qm {

template<typename T, size_t N>
class LazyArray
{
public:
    using Elements = std::array<T, N>;

    LazyArray() = default;
    LazyArray(const LazyArray &other) { *this = other; }
    LazyArray(LazyArray &&) noexcept = default;
    LazyArray &operator=(LazyArray &&) noexcept = default;
    LazyArray &operator=(const LazyArray &other)
    {
        if (this == &other)
            return *this;
        if (other.elements_)
            Make() = *other.elements_;
        else
            Clear();
        return *this;
    }

    static constexpr size_t size() { return N; }
    // True once the elements exist (after the first write).
    bool Allocated() const { return elements_ != nullptr; }

    const T &operator[](size_t i) const { return Read()[i]; }
    T &operator[](size_t i) { return Make()[i]; }

    const T *begin() const { return Read().data(); }
    const T *end() const { return Read().data() + N; }
    T *begin() { return Make().data(); }
    T *end() { return Make().data() + N; }

    // Every element back to its initial value; storage already made is kept.
    void Clear()
    {
        if (elements_)
            *elements_ = Elements{};
    }

    friend bool operator==(const LazyArray &a, const LazyArray &b) { return a.Read() == b.Read(); }

private:
    const Elements &Read() const { return elements_ ? *elements_ : kInitial; }
    Elements &Make()
    {
        if (!elements_)
            elements_ = std::make_unique<Elements>();
        return *elements_;
    }

    static constexpr Elements kInitial{};
    std::unique_ptr<Elements> elements_;
};

} // namespace qm
