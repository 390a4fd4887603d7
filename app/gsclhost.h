// The application's side of the station's programs: their error dialog and prompts in the
// user interface, and the steps of a station's close that stop their controls and their
// scheduler.
#pragma once

#include "scl/sclservices.h"
#include "station/gshellhooks.h"

class gqtSclInterface : public sclUserInterface {
public:
    void showError(const gstr& report, const gstr& programText, int32_t errorOffset, sclReportMode mode) override;
    void message(const gstr& caption, sclMessageKind kind, const gstr& text) override;
    int confirm(const gstr& caption, bool yesNo, const gstr& text) override;
    int input(const gstr& caption, const gstr& prompt, gstr& value) override;
    int32_t dialog(sclDialogRuntime& dialog) override;
    sclDialogMeasure* dialogMeasure() override;
};

// Fills the close steps that belong to the programs: stopping and killing controls, and
// stopping the scheduler.
void gaddProgramHooks(gshellHooks& hooks);
