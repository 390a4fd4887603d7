// A test fixture that loads station files with the first family installed and closes,
// unloads and forgets them after each test; the data folder is a temporary one.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/gdeviceservices.h"
#include "devices/gdriver.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gworkqueue.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"

class family1StationTest : public ::testing::Test {
protected:
    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        gundefinedObjects = 0;
    }
    void TearDown() override {
        closeAllPorts();
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
    }

    // Loads the text as a station file; a result other than 0 fails the test.
    int load(const std::string& text) {
        const std::string path = folder + "/site.stn";
        std::ofstream(path, std::ios::binary) << text;
        gfileName file;
        file.path.assign(path.c_str());
        int32_t line = 0;
        const int result = loadStationFile(file, &line);
        if (result != 0) ADD_FAILURE() << "load result " << result << " at line " << line;
        return result;
    }

    // Enables or disables the first device of the named port on the executor, as an
    // operator's command does, and waits for it.
    static void enableFirstDevice(const char* portName, int enabled) {
        struct enable : grequest {
            enable(gdriver& d, int e) : device(d), enabled(e) {}
            void execute() override { device.setEnabled(enabled, 1); }
            gdriver& device;
            int enabled;
        };
        auto* port = dynamic_cast<jserialPort*>(gobjectKind::port().table.find(gstr(portName)));
        ASSERT_TRUE(port != nullptr && port->firstDevice() != nullptr) << portName;
        gworkQueue::instance().post(new enable(*port->firstDevice(), enabled), gworkQueue::posting::waitUntilRun);
    }

    platform::TestHome home{"orvant-family1"};
    std::string folder{home.path()};
};
