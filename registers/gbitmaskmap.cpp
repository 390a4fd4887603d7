/*
 * Combines the bits of several sections into one digital register value. Station lines create the
 * sections, each with a state slot at the same index. A section's source then reports a raw
 * number, a loss or a mask, and the collection updates the slot under m_lock. Once no slot is
 * invalid and no section of the same delivery is still unread, the ORed bits are flipped,
 * translated and set in the register. The last part supplies sections that follow driver objects
 * through a binding.
 */
#include "registers/gbitmaskmap.h"

#include "registers/gdigitaldevicesource.h"
#include "registers/gdigitalsupplement.h"
#include "registers/gregister.h"
#include "station/gkeywordids.h"

// --- a section

int gbitSection::parseKeyword(int id, const gstr& value) {
    // END bypasses both the bits and the source, so neither can claim the line that closes the
    // section's own block.
    if (id == keywordEnd) return gstationObject::parseKeyword(id, value);
    int result = bits.parseKeyword(id, value);
    if (result == unknownKeyword) result = parseSource(id, value);
    return result != unknownKeyword ? result : gstationObject::parseKeyword(id, value);
}

void gbitSection::end() {
    // Without ROTATE_LEFT the field still holds the notGiven marker; 0 leaves the bits where they
    // are.
    if (bits.rotation == gmaskRotate::notGiven) bits.rotation = 0;
    endSource();
}

void gbitSection::take(uint32_t raw) { collection.sectionTook(*this, bits.bitsOf(raw)); }
void gbitSection::lose() { collection.sectionLost(*this); }
void gbitSection::setMasked(bool masked) { collection.sectionMasked(*this, masked); }

// --- the collection

int greadValueMap(std::map<uint32_t, uint32_t>& map, const gstr& value) {
    uint32_t from = 0, to = 0;
    const char* rest = nullptr;
    // For "3, 100" the prefix parse answers 2 and leaves rest at the second number. A second line
    // for 3 is refused and the first entry stays.
    if (gparseUInt32Prefix(value.c_str(), &rest, from) != 2 || gparseUInt32(rest, to) != 1 || map.count(from) != 0)
        return gstationObject::badValue;
    map.emplace(from, to);
    return gstationObject::accepted;
}

int gbitCollectionSettings::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordMask:
        if (maskGiven) return gstationObject::givenTwice;
        if (gparseUInt32(value.c_str(), invertMask) != 1) return gstationObject::badValue;
        maskGiven = true;
        return gstationObject::accepted;
    case keywordValueMap: return greadValueMap(valueMap, value);
    default: return gstationObject::unknownKeyword;
    }
}

uint32_t gbitCollectionSettings::valueOf(uint32_t bits) const {
    // The flip comes before the lookup, so VALUE_MAP lists flipped bits: with MASK 255, collected
    // 15 becomes 240 and matches an entry for 240. Bits without an entry pass unchanged.
    bits ^= invertMask;
    const auto mapped = valueMap.find(bits);
    return mapped != valueMap.end() ? mapped->second : bits;
}

gbitMaskMap::gbitMaskMap(gdigitalSupplement& owner, sectionFactory make)
    : gregisterSource(owner), digital(owner), m_make(make) {}

gbitMaskMap::~gbitMaskMap() = default;

int gbitMaskMap::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordSection: {
        if (value.length() != 0) return badValue;
        std::unique_ptr<gbitSection> made = m_make(*this);
        if (!made) return badValue;
        child = made.get();
        sections.push_back(std::move(made));
        std::lock_guard<std::mutex> hold(m_lock);
        // sections and m_states grow together, since one index addresses both. A new state starts
        // invalid, which holds the register back until this section has delivered.
        m_states.emplace_back();
        return accepted;
    }
    default: {
        const int result = settings.parseKeyword(id, value);
        return result != unknownKeyword ? result : gregisterSource::parseKeyword(id, value);
    }
    }
}

size_t gbitMaskMap::indexOf(const gbitSection& section) const {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].get() == &section) return i;
    return sections.size();
}

void gbitMaskMap::sectionTook(const gbitSection& section, uint32_t bits) {
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t index = indexOf(section);
    if (index >= m_states.size()) return;
    state& mine = m_states[index];
    mine.bits = bits;
    mine.fresh = true;
    mine.invalid = false;
    // Every section must hold a value, and every one fed by this delivery must have read it.
    const void* key = section.deliveryKey();
    uint32_t collected = 0;
    for (size_t i = m_states.size(); i-- > 0;) {
        const state& s = m_states[i];
        // The section just read is fresh already. If sections 0 and 1 share a delivery, 0x05 from
        // section 0 stops here until section 1 takes 0x40, giving 0x45. A section with another key
        // adds the bits it last took.
        if (s.invalid || (!s.fresh && sections[i]->deliveryKey() == key)) return;
        collected |= s.bits;
    }
    for (state& s : m_states) s.fresh = false;
    // m_lock is still held, so values from two threads reach the register in the order they were
    // collected. setValue must not lead back into these methods, as the mutex is not recursive.
    digital.setValue(settings.valueOf(collected), 1);
}

void gbitMaskMap::sectionLost(const gbitSection& section) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const size_t index = indexOf(section);
        if (index >= m_states.size()) return;
        // Stays set until this section's next take, so readings of other sections cannot make the
        // register valid meanwhile.
        m_states[index].invalid = true;
    }
    digital.reg.markInvalid();
}

void gbitMaskMap::sectionMasked(const gbitSection& section, bool masked) {
    bool any = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const size_t index = indexOf(section);
        if (index >= m_states.size()) return;
        m_states[index].masked = masked;
        for (const state& s : m_states) any = any || s.masked;
        if (any == m_masked) return;
        m_masked = any;
    }
    digital.reg.setAutoMasked(any);
}

// --- sections that follow second-family driver objects

namespace {

class deviceBitSection : public gbitSection, public gdriverRefClient {
public:
    // The factory receives this object before m_binding is set, so it must not call deliver, which
    // reads through it.
    deviceBitSection(gbitMaskMap& map, gdriverBinding::factory make) : gbitSection(map), m_binding(make(*this)) {}

    const void* deliveryKey() const override { return m_binding ? m_binding->followed() : nullptr; }

    gregister& refRegister() override { return collection.digital.reg; }
    int acceptsType(int32_t valueType) override { return valueType == 2 ? 1 : 0; }
    void setNestedObject(gstationObject* block) override { child = block; }
    void setElementCount(int32_t) override {}
    // An object that is invalid or masked gives the section the number 0.
    void deliver() override {
        const gdriverValueRecord& r = m_binding->record();
        // The section stays valid here, unlike in lose. The 0 still goes through flip and mask:
        // with MASK 240, 16 it yields 16.
        take(r.invalid || r.masked || r.error ? 0 : r.number);
    }
    void setAutoMasked(bool masked) override { setMasked(masked); }
    void setInvalid() override { lose(); }

protected:
    int parseSource(int id, const gstr& value) override {
        return m_binding ? m_binding->parseKeyword(id, value) : unknownKeyword;
    }
    void endSource() override {
        if (m_binding) m_binding->end();
    }
    int validateSource() override { return m_binding && m_binding->validate() ? 1 : 0; }

private:
    std::unique_ptr<gdriverBinding> m_binding;
};

std::unique_ptr<gbitSection> makeDeviceSection(gbitMaskMap& map) {
    gdriverBinding::factory binding = gdriverBinding::installedFactory();
    if (!binding) return nullptr;
    return std::make_unique<deviceBitSection>(map, binding);
}

}  // namespace

gregisterSource* gmakeDeviceBitCollection(gregisterSupplement& owner) {
    if (!gdriverBinding::installedFactory()) return nullptr;
    // The cast is unchecked: owner must be a gdigitalSupplement.
    return new gbitMaskMap(static_cast<gdigitalSupplement&>(owner), &makeDeviceSection);
}
