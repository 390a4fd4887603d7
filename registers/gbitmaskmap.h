// gbitMaskMap: a digital register's value gathered from bit sections (the BIT COLLECTION
// and G2D BIT COLLECTION sources). Each SECTION takes a raw number from its own source
// and keeps ((raw rotated left) XOR its flip) AND its mask; the collection ORs the
// sections' bits, flips the whole by its MASK and translates it through VALUE_MAP. It
// sets the register only when every section holds a valid value, and once per delivery:
// sections fed by the same delivery wait for each other. The register is masked
// automatically while any section's source is masked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "registers/gmaskrotate.h"
#include "registers/gregistersource.h"

class gbitMaskMap;
class gdigitalSupplement;

// Reads VALUE_MAP from, to into a map of whole numbers: 0, or 3 when malformed or when
// from is mapped already.
int greadValueMap(std::map<uint32_t, uint32_t>& map, const gstr& value);

// What a collection does with its sections' ORed bits: flips them by MASK, then looks
// them up in VALUE_MAP.
class gbitCollectionSettings {
public:
    // MASK and VALUE_MAP: 0 taken, 2 another keyword, 3 bad, 4 twice.
    int parseKeyword(int id, const gstr& value);
    uint32_t valueOf(uint32_t bits) const;

    uint32_t invertMask = 0;
    bool maskGiven = false;
    std::map<uint32_t, uint32_t> valueMap;  // collected bits to value
};

// One SECTION of a collection. The kind of source that feeds it comes from the derived
// class: MASK and ROTATE_LEFT are read here first, then the source's keywords.
class gbitSection : public gstationObject {
public:
    explicit gbitSection(gbitMaskMap& map) : collection(map) {}

    int parseKeyword(int id, const gstr& value) override;
    void end() override;
    int validate() override { return bits.mask != 0 && validateSource() ? 1 : 0; }

    // Sections fed by one delivery share this (a response, a driver object's value).
    virtual const void* deliveryKey() const = 0;

    // Calls of the section's source: a new raw number, no value, the source's mask.
    void take(uint32_t raw);
    void lose();
    void setMasked(bool masked);

    gmaskRotate bits;
    gbitMaskMap& collection;

protected:
    virtual int parseSource(int id, const gstr& value) = 0;
    virtual void endSource() = 0;
    virtual int validateSource() = 0;
};

class gbitMaskMap : public gregisterSource {
public:
    using sectionFactory = std::unique_ptr<gbitSection> (*)(gbitMaskMap& map);

    gbitMaskMap(gdigitalSupplement& owner, sectionFactory make);
    ~gbitMaskMap() override;

    // MASK, SECTION, VALUE_MAP, then END.
    int parseKeyword(int id, const gstr& value) override;
    int validate() override { return sections.empty() ? 0 : 1; }
    bool needsRefresh() override { return true; }

    // The section of index took a new raw value, or lost its value, or its source's mask
    // changed: called by the sections.
    void sectionTook(const gbitSection& section, uint32_t bits);
    void sectionLost(const gbitSection& section);
    void sectionMasked(const gbitSection& section, bool masked);

    gdigitalSupplement& digital;
    std::vector<std::unique_ptr<gbitSection>> sections;  // in the order of their blocks
    gbitCollectionSettings settings;

private:
    struct state {
        uint32_t bits = 0;
        bool fresh = false;
        bool invalid = true;
        bool masked = false;
    };
    size_t indexOf(const gbitSection& section) const;

    sectionFactory m_make;
    std::mutex m_lock;  // the states; sections are fed from several threads
    std::vector<state> m_states;
    bool m_masked = false;
};

// G2D BIT COLLECTION needs the device binding of second-family objects: its sections
// follow one object each (DEVICE, DRIVER and the object block). Without device
// communication the kind is refused.
gregisterSource* gmakeDeviceBitCollection(gregisterSupplement& owner);
