/*
 * Reads the OBJECT blocks of a driver and connects them to running devices. A block passes its
 * lines to its source once that is open, and resolves it when the driver is complete. On a device,
 * each object has a record of values; binding builds it, and replies, command switches, masking
 * and lost readings then walk over all these records. The last function installs the block kinds
 * and the hooks through which devices reach this code.
 */
#include "devices/family2/g2driverobject.h"

#include "devices/family2/g2command.h"
#include "devices/family2/g2crtemplate.h"
#include "devices/family2/g2objectvalue.h"
#include "devices/family2/g2serialdevice.h"
#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

g2driverBlock* makeObject() { return new g2driverObject; }

}  // namespace

g2driverObject::g2driverObject() = default;
g2driverObject::~g2driverObject() = default;

// Until this has run, a driver has no factory for OBJECT blocks.
void g2driverObject::installKind() { ginstallDriverBlockFactory(g2driverBlockKind::object, &makeObject); }

// A keyword that does not fit the object's value kind, such as value names on an object that is
// not DIGITAL, goes to the base class like an unknown one.
int g2driverObject::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordParameter: return parameters.parseDefinition(value, 2, 0);
    case keywordSource: return readSource(value);
    case keywordValueName:
        if (valueKind != kindDigital) break;
        return readValueName(value);
    case keywordInternal: return readInternal(value);
    case keywordElements:
        if (valueKind != kindAnalog) break;
        return readCountItem(elements, value, 1);
    default: break;
    }
    return g2driverBlock::parseKeyword(id, value);
}

// A line that yields no source leaves the member empty, so SOURCE can be given again.
int g2driverObject::readSource(const gstr& value) {
    if (source) return givenTwice;
    std::unique_ptr<g2objectSource> made = gcreateValueSource(value, *this, true);
    if (!made) return badValue;
    source = std::move(made);
    // The source becomes the open child and receives the next lines. The object keeps ownership;
    // child only points to it.
    child = source.get();
    return accepted;
}

int g2driverObject::readValueName(const gstr& value) {
    uint32_t number = 0;
    const char* rest = nullptr;
    gstr name;
    if (gparseUInt32Prefix(value.c_str(), &rest, number) != 2 || name.readToken(rest, nullptr, 0) != 1)
        return badValue;
    // A null name means the number is still free.
    if (!valueNames.nameOf(number).isNull()) return givenTwice;
    // An empty name is stored as empty text rather than null; otherwise the check above would take
    // the number as free and accept it a second time.
    if (name.isNull()) name.assign("", 0);
    valueNames.add(number, std::move(name));
    return accepted;
}

// Both internalUnset and referencedOutside mean that no INTERNAL line was taken yet. After an
// outside reference NO is still accepted, but YES is refused, because the reference has already
// been allowed.
int g2driverObject::readInternal(const gstr& value) {
    if (internal == internalNo || internal == internalYes) return givenTwice;
    int32_t read = -1;
    const int result = readBooleanKeyword(value, read, keywordYes, keywordNo);
    if (result != accepted) return result;
    if (read == internalYes && internal == referencedOutside) return badValue;
    internal = read;
    return accepted;
}

// Records the reference only while INTERNAL is open: -1 becomes -2, and a NO already given stays
// as it is.
int g2driverObject::markReferencedOutside() {
    if (internal == internalYes) return 0;
    if (internal == internalUnset) internal = referencedOutside;
    return 1;
}

// The mark of an outside reference is needed only while lines can still come, so here it becomes a
// plain NO.
void g2driverObject::end() {
    if (internal == internalUnset || internal == referencedOutside) internal = internalNo;
    if (elements == 0) elements = 1;
    g2driverBlock::end();
}

// An object without a SOURCE has nothing to read its value from and is invalid.
int g2driverObject::validate() { return source ? g2driverBlock::validate() : 0; }

void g2driverObject::resolve() {
    if (source) source->resolve(*this);
}

void g2driverObject::followedObjects(std::vector<const g2driverBlock*>& out) const {
    if (!source) return;
    // The source fills a list of driver objects, so it needs its own vector; the insert converts
    // the pointers to the block type.
    std::vector<const g2driverObject*> followed;
    source->followedObjects(followed);
    out.insert(out.end(), followed.begin(), followed.end());
}

// --- replies reaching the objects

void g2deliverReply(g2serialDevice& device, const g2command& command, const jhashParameterValues& values,
                    const char* window, const g2replyPositions* match, const g2serialTransaction* transaction) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record)) {
        // A record without an object or a source has nothing to deliver to. The same test guards
        // the other walks that call a source.
        if (record->object == nullptr || !record->object->source) continue;
        // A null match is passed on as it is; the source needs it to clear the cells of an
        // exchange without a reply.
        record->object->source->deliver(*record, command, values, window, match, transaction);
    }
}

void g2commandSwitched(g2serialDevice& device, const g2command& command, const jhashParameterValues& instance,
                       bool enabled) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record)) {
        if (record->object == nullptr || !record->object->source) continue;
        record->object->source->commandSwitched(*record, command, instance, enabled, nullptr);
    }
}

// --- installation

namespace {

// The record is filed under the block's name and built from the object first, since the source
// binds to the finished record. The cast relies on this hook being called with OBJECT blocks only.
int bindObject(g2serialDevice& device, g2driverBlock& block) {
    auto& object = static_cast<g2driverObject&>(block);
    g2objectValues& record = device.objectValues.instance(block.name);
    record.build(device, object);
    if (object.source) object.source->bind(device, record);
    return 1;
}

// Every cell of the device's objects passes the automatic mask to its readers.
class maskVisitor : public g2driverParameterVisitor {
public:
    // Masking must not create cells, so the visit is limited to leaves that exist.
    explicit maskVisitor(bool masked) : m_masked(masked) { existingLeavesOnly = true; }
    void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues&) override {
        leaf.autoMaskRegisterSources(m_masked);
    }

private:
    bool m_masked;
};

void autoMaskObjects(g2serialDevice& device, bool masked) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record)) {
        // The set starts empty and so fixes no parameter, which leaves the visit open to every
        // cell.
        jhashParameterValues all;
        maskVisitor visitor(masked);
        record->visit(all, visitor);
    }
}

// Unlike masking, this goes through the source of each object, which decides what losing its
// readings means for the record.
void loseObjectReadings(g2serialDevice& device) {
    jhashIterator it(&device.objectValues);
    g2objectValues* record = nullptr;
    while (it.get(record))
        if (record->object != nullptr && record->object->source) record->object->source->readingsLost(*record);
}

}  // namespace

void g2installDriverBlocks() {
    g2crTemplate::installKind();
    g2command::installKind();
    g2driverObject::installKind();
    // The installed hooks are read, changed and put back, so hooks other than these four keep
    // their values.
    g2deviceBindHooks hooks = ginstalledDeviceBindHooks();
    hooks.bindCommand = &g2bindCommandRecord;
    hooks.bindObject = &bindObject;
    hooks.autoMaskObjects = &autoMaskObjects;
    hooks.loseObjectReadings = &loseObjectReadings;
    ginstallDeviceBindHooks(hooks);
}
