// The station's alarm totals and the GRAND SUMMARY registers that follow them. Every
// counted register change adjusts the counts of present and of active alarms; when a
// count crosses zero and the station has GRAND SUMMARY sources, an update of those is
// posted to the work queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gqueue.h"

class gbistateSupplement;

// Raised whenever the count of active (unacknowledged) alarms becomes zero or stops being
// zero; with it the local station's generation (gstationGeneration). Windows that show the
// stations' alarm states compare it with the value they saw last.
extern std::atomic<int32_t> gstationStateChangeCount;

// Keeps the counts (+1/-1 by the before and after tests of one register change).
void countLocalAlarmChange(int presentBefore, int activeBefore, int presentAfter, int activeAfter);
int32_t localPresentAlarms();
int32_t localActiveAlarms();
// Sets both counts to 0 (a station is unloaded).
void resetLocalAlarmCounts();

// A GRAND SUMMARY source's place in the station's list: the bistate register it sets.
class ggrandSummaryNode : public gqueueObject {
public:
    explicit ggrandSummaryNode(gbistateSupplement* supplement) : supplement(supplement) {}
    ~ggrandSummaryNode() override;

    // At the source's END: its register becomes a summary register kept out of the totals,
    // and the node joins the head of the list.
    void join();

    gbistateSupplement* supplement;
};

// Quick test without the lock: any GRAND SUMMARY source.
bool anyGrandSummarySource();
// Sets every GRAND SUMMARY register: ON while any alarm is present (raised anew with raise
// 1), acknowledged when none is active, OFF when none is present. On the executor.
void updateGrandSummaries(int anyPresent, int anyActive, int raise);
// Posts updateGrandSummaries without waiting.
void postGrandSummaryUpdate(int anyPresent, int anyActive, int raise);
