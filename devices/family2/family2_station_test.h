// A test fixture that loads small station files with the second family installed: the
// ports' threads never start, the registry and the station are emptied after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "devices/family2/g2driver.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/g2serialdevice.h"
#include "devices/family2/gdriverref.h"
#include "devices/gdeviceservices.h"
#include "devices/jserialport.h"
#include "foundation/gfile.h"
#include "foundation/gservices.h"
#include "foundation/gworkqueue.h"
#include "platform/registry.h"
#include "platform/testfolders.h"
#include "registers/gregisterservices.h"
#include "station/gkeyword.h"
#include "station/gobjectkind.h"
#include "station/gstationloader.h"
#include "station/gstationstartup.h"

// The lines of a port whose line is never opened.
inline constexpr const char* g2stationTestPortLines =
    "DEVICE_PATH \"/nonexistent/orvant-test-line\"\nSETTINGS 9600, 8, NONE, 1\nLINE_TERM CR\n";

// The text of a file of the examples folder. A station file comes without its SCREEN blocks,
// for these tests install no screen kinds: a screen's own lines are indented, and its END is
// the first line after it that starts with END.
inline std::string g2exampleFile(const char* name) {
    std::ifstream in(platform::sourceFolder() / "examples" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!std::string_view(name).ends_with(".stn")) return text.str();
    std::istringstream lines(text.str());
    std::string kept;
    bool inScreen = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inScreen && line.starts_with("SCREEN "))
            inScreen = true;
        else if (!inScreen)
            kept += line + "\n";
        else if (line.starts_with("END"))
            inScreen = false;
    }
    return kept;
}

// The register services with the DEVICE binding of this family.
inline gregisterServices g2withDeviceBinding() {
    gregisterServices services = gregisterServices::installed();
    services.driverBinding = &g2makeDriverBinding;
    return services;
}

class g2stationTest : public ::testing::Test {
protected:

    void SetUp() override {
        stationKeywordTable();
        gregisterInstallKinds();
        gdevicesInstallKinds();
        m_saved = gstationHooks::installed();
        gstationHooks steps = m_saved;
        steps.startPorts = nullptr;
        gstationHooks::install(steps);
        platform::RegistryStore::resetInstance();
        gundefinedObjects = 0;
    }
    void TearDown() override {
        unload();
        gstationHooks::install(m_saved);
        platform::RegistryStore::resetInstance();
    }

    // Loads the text as a station file: the loader's result, and the line it names.
    int load(const std::string& text, int32_t* line = nullptr) {
        const std::string path = m_home.at("site.stn");
        std::ofstream(path, std::ios::binary) << text;
        gfileName file;
        file.path.assign(path.c_str());
        return loadStationFile(file, line);
    }
    // Loads a station that must load, and lets its devices restore their enabled states
    // (on the work queue) before the test touches their cells from this thread.
    void loadStarted(const std::string& text) {
        int32_t line = 0;
        ASSERT_EQ(load(text, &line), gloadOk) << line;
        drainWorkQueue();
    }
    // The cell of a device's object for no parameter values.
    static g2driverObjectValue& cellOf(g2serialDevice& device, const char* object) {
        const jhashParameterValues none;
        return *device.objectValues.find(gstr(object))->findOrCreate(none);
    }
    static void unload() {
        closeAllPorts();
        closeStation();
        unloadStation();
        gundefinedObjects = 0;
    }

    // A station text and what its load gives: the loader's result and the line it names.
    struct loadCase {
        std::string text;
        int result;
        int32_t line;
        const char* what;
    };
    void expectLoads(const std::vector<loadCase>& cases) {
        for (const loadCase& c : cases) {
            int32_t line = -1;
            EXPECT_EQ(load(c.text, &line), c.result) << c.what;
            EXPECT_EQ(line, c.line) << c.what;
            unload();
        }
    }

    static g2driver* driver(const char* name) {
        return static_cast<g2driver*>(gobjectKind::g2driver().table.find(gstr(name)));
    }
    static g2serialDevice* device(const char* port, const char* name) {
        auto* p = static_cast<jserialPort*>(gobjectKind::port().table.find(gstr(port)));
        return p != nullptr ? static_cast<g2serialDevice*>(p->devices(gdriverFamily::second).find(gstr(name))) : nullptr;
    }

    // Runs work on the executor, as device replies reach registers, and waits for it.
    static void onExecutor(std::function<void()> work) {
        struct request : grequest {
            explicit request(std::function<void()> w) : work(std::move(w)) {}
            void execute() override { work(); }
            std::function<void()> work;
        };
        gworkQueue::instance().post(new request(std::move(work)), gworkQueue::posting::waitUntilRun);
    }
    // Runs what was posted to the work queue so far, and what that posted in turn.
    static void drainWorkQueue() {
        struct nothing : grequest {
            void execute() override {}
        };
        for (int i = 0; i < 3; ++i) gworkQueue::instance().post(new nothing, gworkQueue::posting::waitUntilRun);
    }

private:
    platform::TestHome m_home{"orvant-family2"};
    gstationHooks m_saved;
};
