// A field that any thread may read and only its owner class changes. The owner offers a
// named operation for each change, so that whoever changes the field is found by that
// name, and a change from elsewhere does not compile.
#pragma once

#include <atomic>

template <class T, class Owner, std::memory_order readOrder = std::memory_order_seq_cst>
class gownedAtomic {
public:
    constexpr gownedAtomic(T value) noexcept : m_value(value) {}
    gownedAtomic(const gownedAtomic&) = delete;
    gownedAtomic& operator=(const gownedAtomic&) = delete;

    T load(std::memory_order order = readOrder) const noexcept { return m_value.load(order); }
    operator T() const noexcept { return load(); }

private:
    friend Owner;
    void store(T value, std::memory_order order = readOrder == std::memory_order_relaxed ? std::memory_order_relaxed
                                                                                          : std::memory_order_seq_cst) noexcept {
        m_value.store(value, order);
    }

    std::atomic<T> m_value;
};
