// g2cellStates: what a composite source keeps for each cell of its object (a cell per
// device and combination of parameter values), made on first use and kept as long as the
// source. The replies of several devices reach one source, each on its own thread: the
// states are read and changed only under the lock.
#pragma once

#include <mutex>
#include <unordered_map>

class g2driverObjectValue;

template <class State>
class g2cellStates {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_lock); }
    // The cell's state, made by init on first use; the caller holds the lock.
    template <class Init>
    State& at(const g2driverObjectValue& cell, Init init) {
        auto [it, added] = m_states.try_emplace(&cell);
        if (added) init(it->second);
        return it->second;
    }

private:
    std::mutex m_lock;
    std::unordered_map<const g2driverObjectValue*, State> m_states;
};
