// gsizedArray: an array whose size is set and reset as a whole. It has no spare capacity:
// every change of count makes a new array, and resize drops the contents (resizeKeep keeps
// the leading elements). New elements are value-initialised: strings are null, points unset.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>

#include "foundation/gstr.h"

// A point of two integers; (INT_MAX, INT_MAX) means not set.
struct gpoint {
    int32_t x = INT_MAX;
    int32_t y = INT_MAX;

    gpoint() noexcept = default;
    gpoint(int32_t px, int32_t py) noexcept : x(px), y(py) {}
    bool isSet() const noexcept { return !(x == INT_MAX && y == INT_MAX); }
    bool operator==(const gpoint&) const noexcept = default;
};

namespace gsizedArrayDetail {
template <class T>
inline void copyElement(T& to, const T& from) { to = from; }
// Strings copy explicitly.
inline void copyElement(gstr& to, const gstr& from) { to.assignFrom(from); }
}  // namespace gsizedArrayDetail

template <class T>
class gsizedArray {
public:
    gsizedArray() noexcept = default;
    explicit gsizedArray(int32_t n) { make(n); }
    gsizedArray(const gsizedArray& other) {
        if (other.m_items) {
            make(other.m_count);
            copyFrom(other);
        } else {
            m_count = other.m_count;
        }
    }
    gsizedArray& operator=(const gsizedArray&) = delete;   // assign says what happens
    ~gsizedArray() { delete[] m_items; }

    int32_t count() const noexcept { return m_count; }
    T* items() noexcept { return m_items; }
    const T* items() const noexcept { return m_items; }
    T& operator[](int32_t i) noexcept { return m_items[i]; }
    const T& operator[](int32_t i) const noexcept { return m_items[i]; }

    // A new set of n elements; the old contents are lost unless n equals count.
    void resize(int32_t n) {
        if (n == m_count) return;
        release();
        make(n);
    }

    // Keeps the first min(count, n) elements.
    void resizeKeep(int32_t n) {
        if (n <= 0) {
            release();
            return;
        }
        if (!m_items) {
            if (n != m_count) make(n);
            return;
        }
        T* fresh = new T[static_cast<size_t>(n)]();
        int32_t keep = m_count < n ? m_count : n;
        for (int32_t i = 0; i < keep; ++i) fresh[i] = std::move(m_items[i]);
        delete[] m_items;
        m_items = fresh;
        m_count = n;
    }

    // A copy of other's elements; an empty other empties this array.
    void assign(const gsizedArray& other) {
        if (this == &other) return;
        if (other.m_count <= 0 || !other.m_items) {
            release();
            return;
        }
        resize(other.m_count);
        copyFrom(other);
    }

    // Drops this array's elements and takes other's; other is left empty.
    void take(gsizedArray& other) noexcept {
        if (this == &other) return;
        delete[] m_items;
        m_items = other.m_items;
        m_count = other.m_count;
        other.m_items = nullptr;
        other.m_count = 0;
    }

private:
    void release() noexcept {
        delete[] m_items;
        m_items = nullptr;
        m_count = 0;
    }
    // count = n with n fresh elements (none for n <= 0).
    void make(int32_t n) {
        m_items = n > 0 ? new T[static_cast<size_t>(n)]() : nullptr;
        m_count = n > 0 ? n : 0;
    }
    void copyFrom(const gsizedArray& other) {
        for (int32_t i = 0; i < m_count; ++i) gsizedArrayDetail::copyElement(m_items[i], other.m_items[i]);
    }

    int32_t m_count = 0;
    T* m_items = nullptr;
};

using gbyteArray = gsizedArray<uint8_t>;
using gintArray = gsizedArray<int32_t>;
using gdoubleArray = gsizedArray<double>;
using gstrArray = gsizedArray<gstr>;
using gpointArray = gsizedArray<gpoint>;
// Arrays of object addresses (the objects are not owned).
template <class T>
using gaddressArray = gsizedArray<T*>;
