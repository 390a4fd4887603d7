#include "devices/family2/g2multiplesource.h"

#include <algorithm>

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "station/gkeywordids.h"

// A member's side of the object's error: its command instance at a cell went off or on.
class g2multipleSource::memberWatch : public g2maskWatch {
public:
    memberWatch(g2multipleSource& source, size_t index) : m_source(source), m_index(index) {}
    void switched(g2driverObjectValue& cell, bool off) override { m_source.memberSwitched(m_index, cell, off); }

private:
    g2multipleSource& m_source;
    size_t m_index;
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
                               const g2serialTransaction* transaction) {
    // Each member sets the value or takes it away at the cells its replies reach; a cell
    // already without a value stays so, its readers told once.
    for (auto& member : members) member->deliver(record, command, ran, window, match, transaction);
}

void g2multipleSource::commandSwitched(g2objectValues& record, const g2command& command,
                                       const jhashParameterValues& instance, bool enabled, g2maskWatch*) {
    // MULTIPLE is never a member itself: it answers for its cells' masks alone.
    for (size_t i = 0; i < members.size(); ++i) {
        memberWatch mine(*this, i);
        members[i]->commandSwitched(record, command, instance, enabled, &mine);
    }
}

void g2multipleSource::readingsLost(g2objectValues& record) {
    for (auto& member : members) member->readingsLost(record);
}

bool g2multipleSource::inError(const std::vector<bool>& memberErrors) const {
    const auto failed = [](bool error) { return error; };
    if (autoMask == autoMaskAll) return !memberErrors.empty() && std::all_of(memberErrors.begin(), memberErrors.end(), failed);
    return std::any_of(memberErrors.begin(), memberErrors.end(), failed);
}

void g2multipleSource::memberSwitched(size_t index, g2driverObjectValue& cell, bool off) {
    auto hold = m_errors.lock();
    std::vector<bool>& errors = m_errors.at(cell, [&](std::vector<bool>& made) { made.assign(members.size(), false); });
    errors[index] = off;
    // The cell's own mask is the object's error so far: a cell made later from the template
    // of cells starts with the template's mask and is set right by the next switch.
    const bool error = inError(errors);
    if (cell.isSuspended() != error) gsuspendCell(cell, error);
}
