// Opening an uplink port in a test, whose open answers on a thread of its own. Tests only.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "uplink/guplinkport.h"

namespace uplinktest {

// Only a fault waits this long for an open's answer.
inline constexpr std::chrono::seconds openPatience{30};

// Opens the port and waits for the open's answer: 1 when the port serves, 0 when the line did
// not open, -1 when no answer came.
inline int openAndWait(guplinkPort& port, const guplinkSettings& settings, int save) {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> answered = answer->get_future();
    port.open(settings, save, [answer](int opened) { answer->set_value(opened); });
    return answered.wait_for(openPatience) == std::future_status::ready ? answered.get() : -1;
}

}  // namespace uplinktest
