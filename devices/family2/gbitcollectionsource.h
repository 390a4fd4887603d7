// BIT COLLECTION of a driver object: a DIGITAL value gathered from bit fields of one or
// more replies. Each SECTION (a mask reference) reads a number from its command's reply,
// rotates it (ROTATE_LEFT plus its ROTATE_PARAM values), flips and masks it; the sections'
// bits are ORed, the collection's MASK flips the whole and VALUE_MAP translates it. A
// value is set only once every section holds one, and once per reply: sections reading
// the same reply for the same parameter values (one group) wait for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "devices/family2/g2cellstates.h"
#include "devices/family2/g2driverdataref.h"
#include "devices/family2/g2objectsource.h"
#include "devices/family2/gnumberfield.h"
#include "registers/gbitmaskmap.h"
#include "registers/gmaskrotate.h"

class gbitCollectionSource;

// A SECTION: where its number is (the data reference), how it is read (the number field)
// and which bits of it count.
class g2maskReference : public gstationObject {
public:
    explicit g2maskReference(g2driverObject& object) : owner(object) {}

    // ROTATE_PARAM, MASK and ROTATE_LEFT, the number field's keywords, then the data
    // reference's, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override;

    // The section's bits of a number read with the parameter values.
    uint32_t bitsOf(uint32_t number, const jhashParameterValues& values) const;

    g2driverObject& owner;
    g2driverDataRef ref;
    gnumberField field;
    gmaskRotate bits;
    std::vector<goffsetParameter> rotate;
    size_t group = 0;  // the first section that reads the same reply
};

class gbitCollectionSource : public g2objectSource {
public:
    gbitCollectionSource();
    ~gbitCollectionSource() override;

    int32_t valueType() const override { return typeDigital; }
    // MASK, SECTION, VALUE_MAP, then END.
    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return sections.empty() ? 0 : 1; }
    void resolve(g2driverObject& object) override;
    void deliver(g2objectValues& record, const g2command& command, const jhashParameterValues& ran, const char* window,
                 const g2replyPositions* match, const g2serialTransaction* transaction) override;
    // Masks the sections that read the instance's replies; the value is masked while any
    // section is, and switched back on it waits for every section again.
    void commandSwitched(g2objectValues& record, const g2command& command, const jhashParameterValues& instance,
                         bool enabled, g2maskWatch* watch) override;
    // Every section waits for its next reading, so that no old bits join fresh ones.
    void readingsLost(g2objectValues& record) override;

    std::vector<std::unique_ptr<g2maskReference>> sections;
    gbitCollectionSettings settings;

private:
    struct section {
        uint32_t bits = 0;
        bool invalid = true;
        bool fresh = false;
        bool masked = false;
    };
    struct cellState {
        std::vector<section> sections;
    };
    // Section index of the cell has read number (no number: read false).
    void sectionRead(size_t index, g2driverObjectValue& cell, const jhashParameterValues& values, bool read,
                     uint32_t number, const g2serialTransaction* transaction);

    g2cellStates<cellState> m_cells;
};
