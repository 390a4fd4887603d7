// A small value that one thread replaces while others read it (an indicator's range or
// mapping, changed by a program on the executor and read by drawing): read and written
// whole under a lock of its own.
#pragma once

#include <mutex>

template <class T>
class glockedValue {
public:
    T get() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_value;
    }
    void set(const T& value) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_value = value;
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};
