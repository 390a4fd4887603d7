// gstationPrograms: how the station's registers, devices and screens start programs and run
// data processors, and the station's steps that bring its programs to life (the starts may
// begin once a station is loaded; start-up programs, intervals and schedules start with
// it). gprogramsInstall makes the PROGRAM kind available and fills those steps.
#pragma once

#include "devices/family2/g2programcall.h"
#include "devices/gdriver.h"
#include "devices/gresponsesource.h"
#include "registers/gregisterhooks.h"
#include "registers/gregistersummary.h"
#include "screens/gscreenwindow.h"
#include "scl/gprogramreference.h"
#include "scl/sclservices.h"

class gstationPrograms : public gregisterProgramServices,
                         public gsummaryProgramRunner,
                         public gdeviceProgramServices,
                         public gresponseProgramRunner,
                         public g2driverProgramRunner,
                         public gscreenPrograms,
                         public sclProgramFinder {
public:
    static gstationPrograms& instance();

    // registers
    gstationObject* createInlineProgram() override;
    int canStart() override;
    void startEventTask(gregister& reg, gdatabaseObject* program, gstationObject* inlineBlock) override;
    int runProcessor(const gregisterProgramRef& program, gregister& summaryRegister, gprocessorResult& result) override;

    // devices
    std::unique_ptr<gstationObject> makeProgramBlock() override;
    void startTriggerTask(gdriver& device, gstationObject& block, const gstr& bytes,
                          const gdriverResponse* message) override;
    int runProcessor(const gregisterProgramRef& program, gregister& reg, const char* field, int32_t length,
                     gresponseProgramResult& result) override;
    int runProgram(g2driverProgram& program, const std::vector<gprogramArgument>& arguments,
                   const g2programTrigger& trigger, const gstr& bytes, int32_t elements,
                   g2programResults& results) override;

    // screens
    void startProgram(gdatabaseObject* program, gstationObject* inlineBlock, uint32_t delayMs) override;
    int startControlProgram(gdatabaseObject* program, gstationObject* inlineBlock, std::function<void()> ended) override;
    int showsAlways(gdatabaseObject* program, gstationObject* inlineBlock) override;

    // programs
    gcodeTable* findProgram(const gstr& name) override;
    deviceSearch findDevice(const gstr& port, const gstr& name, gdriver*& device) override;
    // A second-family device's programs are its driver's; a first-family device has none.
    gcodeTable* findDeviceProgram(gdriver& device, const gstr& name) override;
};

// Makes the PROGRAM kind available and installs the station's program steps.
void gprogramsInstall();
// Starts every PROGRAM's start-up run, interval and schedules (the station's step).
void gstartStationPrograms();
// The reference a control runs: its station PROGRAM or its program block; false when there
// is nothing to run.
bool gcontrolProgramReference(const gregisterProgramRef& program, gprogramReference& out);
