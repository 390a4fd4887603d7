// Stand-ins for the services that later subsystems and the application give the core:
// programs that accept every program and run none, and a main window that does nothing.
// With them the core offers every kind that needs a program runner. Tests only.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/gdeviceservices.h"
#include "devices/gdriver.h"
#include "registers/gregisterhooks.h"
#include "registers/gregistersummary.h"
#include "security/gmainframe.h"
#include "station/gstationobject.h"

class gidleRegisterPrograms : public gregisterProgramServices, public gsummaryProgramRunner {
public:
    gstationObject* createInlineProgram() override { return new gstationObject; }
    int canStart() override { return 0; }
    void startEventTask(gregister&, gdatabaseObject*, gstationObject*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, gprocessorResult&) override { return 0; }
};

class gidleDevicePrograms : public gdeviceProgramServices, public gresponseProgramRunner {
public:
    std::unique_ptr<gstationObject> makeProgramBlock() override { return std::make_unique<gstationObject>(); }
    int canStart() override { return 0; }
    void startTriggerTask(gdriver&, gstationObject&, const gstr&, const gdriverResponse*) override {}
    int runProcessor(const gregisterProgramRef&, gregister&, const char*, int32_t, gresponseProgramResult&) override {
        return 0;
    }
};

class gidleMainFrame : public gmainFrame {
public:
    void postSignOnResult(int) override {}
    void setShiftTimer(uint32_t) override {}
    void killShiftTimer() override {}
};
