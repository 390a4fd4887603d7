/*
 * Gathers one digital value per cell from bit fields in several replies. Parsing builds the
 * sections, end() groups those that read the same reply, and resolve() must bind their references
 * before replies are delivered. deliver() then finds the cells a reply reaches and hands each
 * section's number, or its absence, to sectionRead(), which joins the bits once they are complete.
 * Per-cell section states in m_cells, used under its lock, are shared with commandSwitched() and
 * readingsLost(), which make sections wait again.
 */
#include "devices/family2/gbitcollectionsource.h"

#include "devices/family2/g2driverobject.h"
#include "devices/family2/g2objectvalue.h"
#include "station/gkeywordids.h"

namespace {

// The two sets name the same parameters with the same values.
bool sameValues(const jhashParameterValues& a, const jhashParameterValues& b) {
    // With equal counts, one pass over a is enough, provided a name occurs once in a set.
    if (a.count() != b.count()) return false;
    jhashIterator it(const_cast<jhashParameterValues*>(&a));
    gregisterValue* value = nullptr;
    while (it.get(value)) {
        const gregisterValue* other = b.find(value->name);
        if (other == nullptr || !other->equals(*value)) return false;
    }
    return true;
}

}  // namespace

// --- a section

int g2maskReference::parseKeyword(int id, const gstr& value) {
    if (id == keywordRotateParam) {
        goffsetParameter p;
        const int result = p.parse(value, owner.parameters);
        if (result == accepted) rotate.push_back(std::move(p));
        return result;
    }
    // END skips the parts below and goes straight to the base class, so none of them can take it
    // for its own.
    if (id == keywordEnd) return gstationObject::parseKeyword(id, value);
    // Only unknownKeyword passes a line on; a bad value reported by one part ends the search.
    int result = bits.parseKeyword(id, value);
    if (result == unknownKeyword) result = field.parseKeyword(id, value, 0);
    if (result == unknownKeyword) result = ref.parseKeyword(id, value, owner);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void g2maskReference::end() {
    // Without ROTATE_LEFT the rotation is zero; the notGiven marker must not be added to the
    // ROTATE_PARAM offsets.
    if (bits.rotation == gmaskRotate::notGiven) bits.rotation = 0;
    ref.end();
    field.end();
}

// A mask of 0 fails as a missing one does, since such a section could contribute no bits.
int g2maskReference::validate() { return bits.mask != 0 && ref.validate() && field.validate() ? 1 : 0; }

uint32_t g2maskReference::bitsOf(uint32_t number, const jhashParameterValues& values) const {
    // The offsets depend on the cell's parameter values, so the rotation is summed at each
    // reading. With ROTATE_LEFT -1 and MASK 1, the number 2 gives 1.
    return bits.bitsOf(number, gsumOffsets(rotate, values));
}

// --- the collection

gbitCollectionSource::gbitCollectionSource() = default;
gbitCollectionSource::~gbitCollectionSource() = default;

int gbitCollectionSource::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSection:
        if (owner == nullptr || value.length() != 0) return badValue;
        sections.push_back(std::make_unique<g2maskReference>(*owner));
        // The section is held by pointer, so child stays good when the vector grows.
        child = sections.back().get();
        return accepted;
    default: {
        const int result = settings.parseKeyword(id, value);
        return result != unknownKeyword ? result : g2objectSource::parseKeyword(id, value);
    }
    }
}

void gbitCollectionSource::end() {
    for (size_t i = 0; i < sections.size(); ++i) {
        g2maskReference& s = *sections[i];
        // A section with no earlier match leads its own group. Sections on A, A and B get groups
        // 0, 0 and 2.
        s.group = i;
        for (size_t j = 0; j < i; ++j) {
            const g2maskReference& earlier = *sections[j];
            if (earlier.ref.command == s.ref.command && sameValues(earlier.ref.parameters, s.ref.parameters)) {
                s.group = j;
                break;
            }
        }
    }
}

void gbitCollectionSource::resolve(g2driverObject& object) {
    for (auto& s : sections) s->ref.resolve(object);
}

namespace {

// Reads a section's number at each cell a reply reaches (or tells it there is none).
class sectionVisitor : public g2driverParameterVisitor {
public:
    using reader = std::function<void(g2driverObjectValue&, const jhashParameterValues&)>;
    sectionVisitor(bool replied, reader read) : m_read(std::move(read)) { existingLeavesOnly = replied; }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) override {
        // The cast relies on the visited record holding only object values as its leaves.
        m_read(static_cast<g2driverObjectValue&>(leaf), values);
    }

private:
    reader m_read;
};

}  // namespace

void gbitCollectionSource::deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran,
                                   const char* window, const g2replyPositions* match,
                                   const g2serialTransaction* transaction) {
    if (record.object == nullptr) return;
    for (size_t i = 0; i < sections.size(); ++i) {
        const g2maskReference& s = *sections[i];
        jhashParameterValues reached;
        if (!greplyReaches(s.ref, command, ran, *record.object, reached)) continue;
        sectionVisitor visitor(match != nullptr, [&](g2driverObjectValue& cell, const jhashParameterValues& values) {
            const char* first = nullptr;
            int32_t count = 0;
            uint32_t number = 0;
            // Without a reply match is null and locate() is skipped; the failed read is still
            // reported below, so the cell loses its value.
            bool read = match != nullptr && s.ref.locate(window, *match, values, first, count);
            if (read) read = s.field.decode(first, count, number) != 0;
            sectionRead(i, cell, values, read, number, transaction);
        });
        record.visit(reached, visitor);
    }
}

void gbitCollectionSource::commandSwitched(g2objectValues& record, const g2command& command,
                                           const jhashParameterValues& instance, bool enabled,
                                           g2maskWatch* watch) {
    for (size_t i = 0; i < sections.size(); ++i) {
        gvisitInstanceCells(sections[i]->ref, record, command, instance, [&](g2driverObjectValue& cell) {
            auto hold = m_cells.lock();
            // A new state gets one entry per section, which the indexing by i depends on.
            cellState& state = m_cells.at(cell, [&](cellState& made) { made.sections.resize(sections.size()); });
            section& mine = state.sections[i];
            mine.masked = !enabled;
            // Switched back on, the section waits for its next reading.
            if (enabled) mine.invalid = true;
            bool any = false;
            // The scan covers all sections: with A and B both off, switching B on leaves the cell
            // masked through A.
            for (const section& s : state.sections) any = any || s.masked;
            // A watch keeps its own account of each member; alone, the collection masks
            // its cell when that changes.
            if (watch != nullptr) {
                watch->switched(cell, any);
            } else if (cell.isSuspended() != any) {
                gsuspendCell(cell, any);
            }
        });
    }
}

void gbitCollectionSource::readingsLost(g2objectValues& record) {
    gvisitEveryCell(record, [&](g2driverObjectValue& cell) {
        auto hold = m_cells.lock();
        cellState& state = m_cells.at(cell, [&](cellState& made) { made.sections.resize(sections.size()); });
        // The masked flags stay, because losing readings does not switch a command on or off.
        for (section& s : state.sections) {
            s.invalid = true;
            s.fresh = false;
        }
        cell.loseValue(nullptr);
    });
}

void gbitCollectionSource::sectionRead(size_t index, g2driverObjectValue& cell, const jhashParameterValues& values,
                                       bool read, uint32_t number, const g2serialTransaction* transaction) {
    auto hold = m_cells.lock();
    cellState& state = m_cells.at(cell, [&](cellState& made) { made.sections.resize(sections.size()); });
    section& mine = state.sections[index];
    // One failed section takes the value away at once. The others keep their bits, but no value
    // returns until this section has read again.
    if (!read) {
        mine.invalid = true;
        cell.loseValue(transaction);
        return;
    }
    mine.bits = sections[index]->bitsOf(number, values);
    mine.invalid = false;
    mine.fresh = true;
    // The value waits for every section, and for every section of this reply to have read it.
    const size_t group = sections[index]->group;
    uint32_t bits = 0;
    for (size_t i = state.sections.size(); i-- > 0;) {
        const section& s = state.sections[i];
        // Freshness is asked only of this section's group; other groups join with their last bits.
        // With A's sections holding 0x02 and 0x30 and B's 0x100, the result is 0x132. On A's next
        // reply the first section returns here, and the second sets the value.
        if (s.invalid || (sections[i]->group == group && !s.fresh)) return;
        bits |= s.bits;
    }
    // Clears every group, as one that was complete while another was still missing keeps its flags
    // until now. Left set, they would let its next reply join a new first section with an old
    // second one.
    for (section& s : state.sections) s.fresh = false;
    // The map applies to the joined bits, not to each section: 0x02 and 0x30 make 50, which
    // VALUE_MAP 50, 7 turns into 7.
    cell.setInteger(transaction, settings.valueOf(bits), true);
}
