// MULTIPLE: a driver object's value from several sources at once. Each member is a source
// of another kind; whichever delivers last sets the value. A member whose command gets no
// reply is in error, and AUTO_MASK decides when the object is: ALL only while every member
// is, SINGLE (the default) while any member is. While the object is in error its cells
// hold no value and the members' values are kept from them; when the error clears, the
// cells wait for the next value.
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
                 const g2replyPositions* match, const g2serialTransaction* transaction, g2replyWatch* watch) override;
    void commandSwitched(g2objectValues& record, const g2command& command, const jhashParameterValues& instance,
                         bool enabled) override;
    void readingsLost(g2objectValues& record) override;

    // Whether the object is in error with the members' errors as given (one flag each).
    bool inError(const std::vector<bool>& memberErrors) const;

    std::vector<std::unique_ptr<g2objectSource>> members;  // in the order of their lines
    int32_t autoMask = autoMaskUnset;

private:
    struct cellState {
        std::vector<bool> errors;  // one per member
        bool error = false;
    };
    class memberWatch;
    // A reply of member index (or its absence) at the cell: whether the member may set it.
    bool memberReached(size_t index, g2driverObjectValue& cell, bool replied, const g2serialTransaction* transaction);

    g2cellStates<cellState> m_cells;
};
