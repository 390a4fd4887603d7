// gobjectArray: a list of objects that it owns; each one is deleted (through its virtual
// destructor) with the list, last first.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "foundation/garray.h"

template <class T>
class gobjectArray {
public:
    gobjectArray() noexcept = default;
    gobjectArray(const gobjectArray&) = delete;
    gobjectArray& operator=(const gobjectArray&) = delete;
    ~gobjectArray() { clear(); }

    int32_t count() const noexcept { return m_items.count(); }
    T* operator[](int32_t i) const noexcept { return m_items[i]; }

    // Takes the object over and appends it; should the list fail to grow, the object is
    // deleted rather than lost.
    T* push(std::unique_ptr<T> object) {
        static_assert(std::has_virtual_destructor_v<T>, "gobjectArray deletes through a virtual destructor");
        m_items.push(object.get());
        return object.release();
    }

    // Deletes every object, last first; the list is empty.
    void clear() noexcept {
        for (int32_t i = m_items.count(); i > 0; --i) delete m_items[i - 1];
        m_items.clear();
    }

private:
    garray<T*> m_items;
};
