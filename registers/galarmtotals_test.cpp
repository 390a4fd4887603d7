#include "registers/galarmtotals.h"

#include <gtest/gtest.h>

#include "station/gstationloader.h"

namespace {

// The counts follow each change; the change counters rise exactly when the count of active
// alarms becomes zero or stops being zero.
TEST(galarmTotals, CountsAndZeroCrossings) {
    resetLocalAlarmCounts();
    struct {
        int pb, ab, pa, aa;
        int32_t present, active;
        bool crossed;
    } steps[] = {
        {0, 0, 1, 1, 1, 1, true},    // the first new alarm
        {0, 0, 1, 1, 2, 2, false},   // a second one changes no zero-ness
        {1, 1, 1, 0, 2, 1, false},   // one acknowledged
        {1, 1, 1, 0, 2, 0, true},    // the last acknowledged
        {1, 0, 0, 0, 1, 0, false},   // one clears
        {1, 0, 0, 0, 0, 0, false},
    };
    for (const auto& s : steps) {
        const int32_t changes = gstationStateChangeCount.load();
        const int32_t generation = gstationGeneration.load();
        countLocalAlarmChange(s.pb, s.ab, s.pa, s.aa);
        EXPECT_EQ(localPresentAlarms(), s.present);
        EXPECT_EQ(localActiveAlarms(), s.active);
        EXPECT_EQ(gstationStateChangeCount.load() - changes, s.crossed ? 1 : 0);
        EXPECT_EQ(gstationGeneration.load() - generation, s.crossed ? 1 : 0);
    }
    resetLocalAlarmCounts();
}

}  // namespace
