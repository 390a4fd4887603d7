// What the main window's tests share: a station file loaded straight through the loader,
// and the end of a test that built the window. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/cmainframe.h"
#include "foundation/gfile.h"
#include "platform/testfolders.h"
#include "security/gsignonsession.h"
#include "security/guserrecord.h"
#include "station/gstationloader.h"

namespace apptest {

// Writes the text as a station file in the test's folder and loads it, closing the station
// that is open first.
inline void loadStationText(platform::TestHome& home, const std::string& text) {
    if (gstationLoaded.load() != 0) closeStation();
    unloadStation();
    const std::string path = home.at("frame.stn");
    std::ofstream(path) << text;
    gfileName file;
    file.path.assign(path.c_str());
    ASSERT_EQ(loadStationFile(file), gloadOk);
}

// The window shuts down, the station goes and nobody is signed on any more.
inline void endMainFrameTest(CMainFrame& frame) {
    frame.shutDown();
    if (gstationLoaded.load() != 0) closeStation();
    unloadStation();
    gmutexLock lock(gsecuritySession().mutex(), gtimeout::infinite);
    gsecuritySession().current.reset();
}

}  // namespace apptest
