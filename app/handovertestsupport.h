// A later start's hand-over made in a test whose running instance listens on the test's own
// thread: the hand-over waits for the instance's answer, so it runs on a thread of its own
// while this one serves the instance's events.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/ginstancechannel.h"

namespace apptest {

inline ginstanceChannel::handOverResult handOverResultServed(const std::string& folder,
                                                             const std::vector<std::string>& texts,
                                                             uid_t allowedUid = ::geteuid()) {
    std::future<ginstanceChannel::handOverResult> handedOver =
        std::async(std::launch::async, [&folder, &texts, allowedUid] {
            return ginstanceChannel::handOver(folder, texts, allowedUid);
        });
    // The hand-over ends within its own limit.
    constexpr std::chrono::milliseconds serveStep{1};
    while (handedOver.wait_for(serveStep) != std::future_status::ready) QCoreApplication::processEvents();
    return handedOver.get();
}

inline bool handOverServed(const std::string& folder, const std::vector<std::string>& texts,
                           uid_t allowedUid = ::geteuid()) {
    return handOverResultServed(folder, texts, allowedUid) == ginstanceChannel::handOverResult::handedOver;
}

}  // namespace apptest
