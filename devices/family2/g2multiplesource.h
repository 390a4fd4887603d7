// MULTIPLE: a driver object's value from several sources at once. Each member is a source
// of another kind; whichever delivers last sets the value, and a member whose reply holds
// no value takes the value away until the next one, from any member. A member whose
// command instance is off is in error, and AUTO_MASK decides when the object is: ALL only
// while every member is, SINGLE (the default) while any member is. While the object is in
// error its cells are masked (their registers masked automatically); when the error
// clears, the cells wait for the next value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/family2/g2cellstates.h"
#include "devices/family2/g2objectsource.h"

class g2multipleSource : public g2objectSource {
public:
    enum : int32_t { autoMaskUnset = -1, autoMaskSingle = 0, autoMaskAll = 1 };

    g2multipleSource();
    ~g2multipleSource() override;

    int32_t valueType() const override { return typeOfObject; }
    int acceptsType(int32_t) const override { return 1; }
    // AUTO_MASK ALL|SINGLE and SOURCE <kind> (a member), then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return members.empty() ? 0 : 1; }
    void resolve(g2driverObject& object) override;
    void followedObjects(std::vector<const g2driverObject*>& out) const override;
    void bind(g2serialDevice& device, g2objectValues& record) override;
    void deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran, const char* window,
                 const g2replyPositions* match, const g2serialTransaction* transaction) override;
    // Each member tells its own watch; the object's cells are masked by the members' errors
    // together.
    void commandSwitched(g2objectValues& record, const g2command& command, const jhashParameterValues& instance,
                         bool enabled, g2maskWatch* watch) override;
    void readingsLost(g2objectValues& record) override;

    // Whether the object is in error with the members' errors as given (one flag each).
    bool inError(const std::vector<bool>& memberErrors) const;

    std::vector<std::unique_ptr<g2objectSource>> members;  // in the order of their lines
    int32_t autoMask = autoMaskUnset;

private:
    class memberWatch;
    // Member index's command instance at the cell went off or on.
    void memberSwitched(size_t index, g2driverObjectValue& cell, bool off);

    g2cellStates<std::vector<bool>> m_errors;  // per cell, one per member
};
