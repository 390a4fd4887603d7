// gownedPtr: the holder of one object that it owns and deletes through the object's
// virtual destructor.
#pragma once

#include <type_traits>

template <class T>
class gownedPtr {
public:
    gownedPtr() noexcept = default;
    explicit gownedPtr(T* object) noexcept : m_object(object) {}
    gownedPtr(const gownedPtr&) = delete;
    gownedPtr& operator=(const gownedPtr&) = delete;
    gownedPtr(gownedPtr&& other) noexcept : m_object(other.release()) {}
    gownedPtr& operator=(gownedPtr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~gownedPtr() { reset(); }

    // Deletes the owned object (if any) and holds the given one instead (null by default).
    void reset(T* object = nullptr) noexcept {
        static_assert(std::has_virtual_destructor_v<T>, "gownedPtr deletes through a virtual destructor");
        T* old = m_object;
        m_object = object;
        delete old;
    }

    // Gives up the object without deleting it.
    T* release() noexcept {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};
