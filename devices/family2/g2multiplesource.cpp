#include "devices/family2/g2multiplesource.h"

#include <algorithm>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "station/gkeywordids.h"

// The member's side of the object's error: asks the source at each cell its replies reach.
class g2multipleSource::memberWatch : public g2replyWatch {
public:
    memberWatch(g2multipleSource& source, size_t index, g2replyWatch* outer)
        : m_source(source), m_index(index), m_outer(outer) {}
    bool reached(g2driverObjectValue& cell, bool replied, const g2serialTransaction* transaction) override {
        if (m_outer != nullptr && !m_outer->reached(cell, replied, transaction)) return false;
        return m_source.memberReached(m_index, cell, replied, transaction);
    }

private:
    g2multipleSource& m_source;
    size_t m_index;
    g2replyWatch* m_outer;
};

g2multipleSource::g2multipleSource() = default;
g2multipleSource::~g2multipleSource() = default;

int g2multipleSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordAutoMask: return readBooleanKeyword(value, autoMask, keywordAll, keywordSingle);
    case keywordSource: {
        if (owner == nullptr) return badValue;
        std::unique_ptr<g2objectSource> member = gcreateValueSource(value, *owner, false);
        if (!member) return badValue;
        child = member.get();
        members.push_back(std::move(member));
        return accepted;
    }
    default: return g2objectSource::parseKeyword(id, value);
    }
}

void g2multipleSource::end() {
    if (autoMask == autoMaskUnset) autoMask = autoMaskSingle;
}

void g2multipleSource::resolve(g2driverObject& object) {
    for (auto& member : members) member->resolve(object);
}

void g2multipleSource::followedObjects(std::vector<const g2driverObject*>& out) const {
    for (const auto& member : members) member->followedObjects(out);
}

void g2multipleSource::bind(g2serialDevice& device, g2objectValues& record) {
    for (auto& member : members) member->bind(device, record);
}

void g2multipleSource::deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran,
                               const char* window, const g2replyPositions* match,
                               const g2serialTransaction* transaction, g2replyWatch* watch) {
    for (size_t i = 0; i < members.size(); ++i) {
        memberWatch mine(*this, i, watch);
        members[i]->deliver(record, command, ran, window, match, transaction, &mine);
    }
}

void g2multipleSource::commandSwitched(g2objectValues& record, const g2command& command,
                                       const jhashParameterValues& instance, bool enabled) {
    for (auto& member : members) member->commandSwitched(record, command, instance, enabled);
}

void g2multipleSource::readingsLost(g2objectValues& record) {
    for (auto& member : members) member->readingsLost(record);
}

bool g2multipleSource::inError(const std::vector<bool>& memberErrors) const {
    const auto failed = [](bool error) { return error; };
    if (autoMask == autoMaskAll) return !memberErrors.empty() && std::all_of(memberErrors.begin(), memberErrors.end(), failed);
    return std::any_of(memberErrors.begin(), memberErrors.end(), failed);
}

bool g2multipleSource::memberReached(size_t index, g2driverObjectValue& cell, bool replied,
                                     const g2serialTransaction* transaction) {
    auto hold = m_cells.lock();
    cellState& state = m_cells.at(cell, [&](cellState& made) { made.errors.assign(members.size(), false); });
    state.errors[index] = !replied;
    const bool error = inError(state.errors);
    if (error != state.error) {
        state.error = error;
        // Going into error takes the value away; coming out of it leaves the cell waiting
        // for the next value.
        cell.loseValue(transaction);
    }
    return replied && !state.error;
}
