// The station server of a test process listens on a free port, never on the well-known one
// (which every test program refuses: testguard/serverportguard.cpp). Included by the fixtures that
// start a server, directly or by loading a station; the first inclusion in a test program sets
// the server so before its first test.
#pragma once

#include <gtest/gtest.h>

#include "net/gremoteserver.h"

// The program's own settings of the server, on any free port: what a fixture sets back.
inline gremoteServer::settings testServerSettings() {
    gremoteServer::settings s;
    s.port = 0;
    return s;
}

class freeServerPortEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gremoteServer::instance().configure(testServerSettings()); }
};

inline const ::testing::Environment* const freeServerPort =
    ::testing::AddGlobalTestEnvironment(new freeServerPortEnvironment);
