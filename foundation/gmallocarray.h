// gmallocArray: a short list of plain values (integers, object addresses, small records)
// that grows by exactly one element per push. It keeps no spare capacity.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

// The C library's storage calls, for arrays of trivially copyable elements.
namespace gplainStorage {
template <class T>
T* resize(T* items, int32_t count) {
    static_assert(std::is_trivially_copyable_v<T>, "reallocated storage needs trivially copyable elements");
    if (count <= 0) {
        std::free(items);
        return nullptr;
    }
    void* fresh = std::realloc(items, static_cast<size_t>(count) * sizeof(T));
    if (!fresh) throw std::bad_alloc();
    return static_cast<T*>(fresh);
}
}  // namespace gplainStorage

// Four integers as one element (for instance the corners of a rectangle).
struct gintQuad {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    int32_t d = 0;
    bool operator==(const gintQuad&) const noexcept = default;
};

template <class T>
class gmallocArray {
    static_assert(std::is_trivially_copyable_v<T>, "gmallocArray holds trivially copyable values");

public:
    gmallocArray() noexcept = default;
    gmallocArray(const gmallocArray&) = delete;
    gmallocArray& operator=(const gmallocArray&) = delete;
    ~gmallocArray() { std::free(m_items); }

    int32_t count() const noexcept { return m_count; }
    T* items() noexcept { return m_items; }
    const T* items() const noexcept { return m_items; }
    T& operator[](int32_t i) noexcept { return m_items[i]; }
    const T& operator[](int32_t i) const noexcept { return m_items[i]; }

    // Appends the value and returns its index.
    int32_t push(const T& value) {
        T copy = value;   // value may live in this array
        m_items = gplainStorage::resize(m_items, m_count + 1);
        m_items[m_count] = copy;
        return m_count++;
    }
    // Appends a record built from its fields (the four-integer records).
    template <class A, class B, class... Rest>
    int32_t push(A a, B b, Rest... rest) {
        return push(T{a, b, rest...});
    }

    // The index of the first element equal to the value, or -1.
    int32_t indexOf(const T& value) const {
        for (int32_t i = 0; i < m_count; ++i) {
            if (m_items[i] == value) return i;
        }
        return -1;
    }

    // Frees this array's storage and takes other's; other is left empty.
    void take(gmallocArray& other) noexcept {
        if (this == &other) return;
        std::free(m_items);
        m_items = other.m_items;
        m_count = other.m_count;
        other.m_items = nullptr;
        other.m_count = 0;
    }

private:
    int32_t m_count = 0;
    T* m_items = nullptr;
};

using gintQuadArray = gmallocArray<gintQuad>;
