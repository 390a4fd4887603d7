#include "app/gsclhost.h"

#include "app/cscriptdialog.h"
#include "app/gscripterrordialog.h"
#include "app/gsclprompts.h"
#include "foundation/gguiowner.h"
#include "programs/gscheduler.h"
#include "scl/sclthreadtask.h"

void gqtSclInterface::showError(const gstr& report, const gstr& programText, int32_t errorOffset,
                                sclReportMode mode) {
    // Only a control waits for its report: like its prompts, the report goes when the
    // controls stop.
    gsclErrorDialog(report, programText, errorOffset, mode == sclReportMode::post, sclThreadTask::promptOwner());
}

// The prompts of this station's controls all have the controls' owner, so that stopping
// the controls takes them away (see sclThreadTask::promptOwner).
void gqtSclInterface::message(const gstr& caption, sclMessageKind kind, const gstr& text) {
    gsclMessageBox(caption, static_cast<gsclMessageKind>(kind), text, sclThreadTask::promptOwner());
}

int gqtSclInterface::confirm(const gstr& caption, bool yesNo, const gstr& text) {
    return gsclConfirmBox(caption, yesNo, text, sclThreadTask::promptOwner());
}

int gqtSclInterface::input(const gstr& caption, const gstr& prompt, gstr& value) {
    return gsclInputDialog(caption, prompt, value, sclThreadTask::promptOwner());
}

int32_t gqtSclInterface::dialog(sclDialogRuntime& dialog) {
    std::shared_ptr<gguiOwner> owner = sclThreadTask::promptOwner();
    const gguiOwner* marked = owner.get();
    return gscriptDialogRun(dialog, [owner = std::move(owner)] { return owner->stillRunning(); }, marked);
}

sclDialogMeasure* gqtSclInterface::dialogMeasure() { return &gscriptDialogMeasure(); }

void gaddProgramHooks(gshellHooks& hooks) {
    hooks.stopControls = [] { return sclThreadTask::stopAll(); };
    hooks.askKillControls = [] { return sclThreadTask::askToKill(); };
    hooks.killControls = [] { sclThreadTask::kill(); };
    hooks.stopScheduler = [] { gscheduler::instance().stop(); };
}
