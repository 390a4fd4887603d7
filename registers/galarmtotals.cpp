/*
 * Keeps the station's counts of present and active alarms and carries them into the GRAND SUMMARY
 * registers. A register change adjusts the counters without a lock; when one of them reaches or
 * leaves zero and a node has joined the list, a request goes to the work queue. The request copies
 * the nodes' supplements under the list's lock and sets their registers after releasing it.
 */
#include "registers/galarmtotals.h"

#include <vector>

#include "foundation/gworkqueue.h"
#include "registers/gbistatesupplement.h"
#include "registers/gregister.h"
#include "station/gstationloader.h"

namespace {

std::atomic<int32_t> g_present{0};
std::atomic<int32_t> g_active{0};

// Lives for the whole process: GRAND SUMMARY sources may leave it during exit.
gqueue& grandSummaryList() {
    static gqueue* list = new gqueue;
    return *list;
}

class grequestGrandSummary : public grequest {
public:
    grequestGrandSummary(int anyPresent, int anyActive, int raise)
        : anyPresent(anyPresent), anyActive(anyActive), raise(raise) {}
    void execute() override { updateGrandSummaries(anyPresent, anyActive, raise); }

    int anyPresent, anyActive, raise;
};

}  // namespace

std::atomic<int32_t> gstationStateChangeCount{0};

void countLocalAlarmChange(int presentBefore, int activeBefore, int presentAfter, int activeAfter) {
    // Only a change between zero and nonzero counts, so each difference is -1, 0 or 1: going from
    // 0,0 to 1,1 gives dp 1 and da 1, while 1,1 to 1,0 gives 0 and -1.
    int dp = (presentAfter ? 1 : 0) - (presentBefore ? 1 : 0);
    int da = (activeAfter ? 1 : 0) - (activeBefore ? 1 : 0);
    if (dp == 0 && da == 0) return;
    // fetch_add returns the count before the addition. Working from that result rather than a
    // second load means the thread whose change makes the crossing is the one that sees it.
    int32_t presentNow = g_present.fetch_add(dp) + dp;
    int32_t activeNow = g_active.fetch_add(da) + da;
    bool presentCrossed = dp != 0 && (presentNow == 0 || presentNow - dp == 0);
    bool activeCrossed = da != 0 && (activeNow == 0 || activeNow - da == 0);
    if (activeCrossed) {
        ++gstationStateChangeCount;
        ++gstationGeneration;
    }
    if ((presentCrossed || activeCrossed) && anyGrandSummarySource()) {
        // Acknowledging the last active alarm, 1,1 to 1,0, posts 1, 0, 0: the summaries are
        // acknowledged but not raised again.
        postGrandSummaryUpdate(presentNow != 0, activeNow != 0, activeBefore ? 0 : 1);
    }
}

int32_t localPresentAlarms() { return g_present.load(); }
int32_t localActiveAlarms() { return g_active.load(); }

void resetLocalAlarmCounts() {
    g_present.store(0);
    g_active.store(0);
}

ggrandSummaryNode::~ggrandSummaryNode() {
    gqueue& list = grandSummaryList();
    gmutexLock hold(list.mutex, gtimeout::infinite);
    unqueue();
}

void ggrandSummaryNode::join() {
    gregister& reg = supplement->reg;
    // The register leaves the totals before its node is queued, so no update can set it while it
    // is still counted.
    reg.markAsSummary();
    reg.leaveOutOfTotals();
    gqueue& list = grandSummaryList();
    gmutexLock hold(list.mutex, gtimeout::infinite);
    queue(list);
}

bool anyGrandSummarySource() { return grandSummaryList().head != nullptr; }

void updateGrandSummaries(int anyPresent, int anyActive, int raise) {
    // The registers are set outside the list's lock: setting one changes no count (they
    // are not counted), but its programs and messages must not run under the lock.
    std::vector<gbistateSupplement*> targets;
    {
        gqueue& list = grandSummaryList();
        gmutexLock hold(list.mutex, gtimeout::infinite);
        for (gqueueObject* node = list.head; node; node = node->older) {
            targets.push_back(static_cast<ggrandSummaryNode*>(node)->supplement);
        }
    }
    for (gbistateSupplement* s : targets) {
        // With alarms still active and raise 0 the register is left as it is.
        if (anyPresent) {
            if (raise) s->setState(1, 0, 1);
            if (!anyActive) s->reg.acknowledge();
        } else {
            s->setState(0, 0, 1);
        }
    }
}

void postGrandSummaryUpdate(int anyPresent, int anyActive, int raise) {
    gworkQueue::instance().post(new grequestGrandSummary(anyPresent, anyActive, raise));
}
