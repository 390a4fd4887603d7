#include "security/gclearancelevels.h"

#include <algorithm>

#include "foundation/gregistrykey.h"
#include "security/guserrecord.h"

namespace {

struct clearanceSetting {
    const char* name;
    int32_t defaultLevel;
};

constexpr clearanceSetting settings[gclearanceLevels::count] = {
    {"AcknowledgeLevel", 2}, {"ControlLevel", 2},     {"DiagnosticsLevel", 2},     {"DisableDriverLevel", 3},
    {"MaskLevel", 2},        {"CalibrateLevel", 3},   {"SetLimitsLevel", 3},       {"SetResponseTimeLevel", 3},
    {"SetNameLevel", 4},     {"LogFileLevel", 4},     {"UplinkPortLevel", 4},
};

// The order in which the values are read and written, as administrators see them listed.
constexpr int registryOrder[gclearanceLevels::count] = {
    gclearanceLevels::acknowledge,     gclearanceLevels::control,       gclearanceLevels::calibrate,
    gclearanceLevels::setLimits,       gclearanceLevels::setResponseTime, gclearanceLevels::disableDriver,
    gclearanceLevels::diagnostics,     gclearanceLevels::mask,          gclearanceLevels::setName,
    gclearanceLevels::uplinkPort,      gclearanceLevels::logFile,
};

}  // namespace

gclearanceLevels::gclearanceLevels() {
    for (int i = 0; i < count; ++i) m_levels[i] = settings[i].defaultLevel;
}

int32_t gclearanceLevels::defaultLevel(int i) { return settings[i].defaultLevel; }

const char* gclearanceLevels::registryName(int i) { return settings[i].name; }

void gclearanceLevels::read(guserRecord& record) {
    gregistryKey key("Security");
    for (int i : registryOrder) {
        int value = key.readInt(settings[i].name, settings[i].defaultLevel);
        // Below 1 would allow the action even while another computer's user is signed on;
        // above 4 would lock everyone out of it.
        record.clearances[i] = std::clamp(value, 1, 4);
    }
}

void gclearanceLevels::write(const guserRecord& record) {
    gregistryKey key("Security");
    for (int i : registryOrder) key.writeInt(settings[i].name, record.clearances[i]);
}
