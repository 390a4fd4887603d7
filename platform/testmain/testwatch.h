// The limits of the watch that every test program's main keeps over its cases (testmain.cpp):
// past either, the program ends, naming the case it was in. Tests only.
#pragma once

#include <chrono>

namespace platform {

struct testWatch {
    // The seconds a run may take from the program's start: the runner's own limit less the
    // time the program needs to say its case and end. Unset when no runner limits the run.
    // CMake's orvant_test_limit sets it beside the runner's limit.
    static constexpr const char* runLimitVariable = "ORVANT_TEST_RUN_LIMIT";
    // The seconds one case may take; caseLimit when unset.
    static constexpr const char* caseLimitVariable = "ORVANT_TEST_CASE_LIMIT";
    // As much as a whole program's run is given: a case that passes never comes near it, and
    // a runner's limit, which is no larger, ends a run that waits first.
    static constexpr std::chrono::seconds caseLimit{600};
};

}  // namespace platform
