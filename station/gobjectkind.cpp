#include "station/gobjectkind.h"

#include <stdexcept>

#include "station/gdatabaseobject.h"

int32_t gundefinedObjects = 0;

// --- gobjectTable

jhashDatabaseNode* gobjectTable::createNode() {
    factory make = getFactory();
    if (!make) throw std::logic_error("no node factory in gobjectTable::createNode()");
    gdatabaseObject* object = make();
    if (!object) throw std::logic_error("node factory made nothing in gobjectTable::createNode()");
    return object;
}

gdatabaseObject* gobjectTable::find(const gstr& name) const {
    return static_cast<gdatabaseObject*>(jhashDatabaseTable::find(name));
}

gdatabaseObject* gobjectTable::crossReference(const gstr& name, int32_t& counter) {
    return static_cast<gdatabaseObject*>(jhashDatabaseTable::crossReference(name, counter));
}

// --- the kinds and their tables

namespace {

// Built on first use, so that code running during static initialisation finds them
// complete. The object tables come first and the kinds after them; the destructor
// empties the tables while the kinds still exist, since objects may ask for their kind
// as they go.
struct kindStore {
    kindStore() {
        for (gobjectKind* kind : {&image, &screen, &driver, &mask, &bistateRegister, &digitalRegister,
                                  &analogRegister, &stringRegister, &port, &parameter, &program, &request,
                                  &g2driver}) {
            if (!kinds.insert(kind)) throw std::logic_error("kind entered twice in gobjectKindTable");
        }
    }
    ~kindStore() {
        for (gobjectTable* table : {&imageTable, &screenTable, &driverTable, &maskTable, &registerTable,
                                    &portTable, &parameterTable, &programTable, &requestTable, &g2driverTable}) {
            table->clear();
        }
    }

    gobjectTable imageTable{20};
    gobjectTable screenTable{20};
    gobjectTable driverTable{100};
    gobjectTable maskTable{100};
    gobjectTable registerTable{100};  // the four register kinds: a register name is unique across them
    gobjectTable portTable{32};
    gobjectTable parameterTable{10};
    gobjectTable programTable{100};
    gobjectTable requestTable{10};
    gobjectTable g2driverTable{20};

    gobjectKindHashTable kinds;
    gobjectKind image{"IMAGE", imageTable};
    gobjectKind screen{"SCREEN", screenTable};
    gobjectKind driver{"DRIVER", driverTable};
    gobjectKind mask{"MASK", maskTable};
    gobjectKind bistateRegister{"BISTATE_REG", registerTable};
    gobjectKind digitalRegister{"DIGITAL_REG", registerTable};
    gobjectKind analogRegister{"ANALOG_REG", registerTable};
    gobjectKind stringRegister{"STRING_REG", registerTable};
    gobjectKind port{"PORT", portTable};
    gobjectKind parameter{"PARAMETER", parameterTable};
    gobjectKind program{"PROGRAM", programTable};
    gobjectKind request{"REQUEST", requestTable};
    gobjectKind g2driver{"G2DRIVER", g2driverTable};
};

kindStore& kindsOf() {
    static kindStore s;
    return s;
}

[[maybe_unused]] kindStore& g_builtAtStart = kindsOf();

}  // namespace

gobjectKind::gobjectKind(const char* word, gobjectTable& objects) : table(objects) { name.assign(word); }

gdatabaseObject* gobjectKind::defineObject(const gstr& objectName) {
    // Lowered first, so that a placeholder made by an earlier reference is counted off
    // while a new object (counted by crossReference) leaves the count as it was.
    --gundefinedObjects;
    gdatabaseObject* object = table.crossReference(objectName, gundefinedObjects);
    if (object->defined) {
        ++gundefinedObjects;  // nothing was defined: the count stays exact
        return nullptr;
    }
    object->setKind(this);
    return object;
}

gobjectKind& gobjectKind::image() { return kindsOf().image; }
gobjectKind& gobjectKind::screen() { return kindsOf().screen; }
gobjectKind& gobjectKind::driver() { return kindsOf().driver; }
gobjectKind& gobjectKind::mask() { return kindsOf().mask; }
gobjectKind& gobjectKind::bistateRegister() { return kindsOf().bistateRegister; }
gobjectKind& gobjectKind::digitalRegister() { return kindsOf().digitalRegister; }
gobjectKind& gobjectKind::analogRegister() { return kindsOf().analogRegister; }
gobjectKind& gobjectKind::stringRegister() { return kindsOf().stringRegister; }
gobjectKind& gobjectKind::port() { return kindsOf().port; }
gobjectKind& gobjectKind::parameter() { return kindsOf().parameter; }
gobjectKind& gobjectKind::program() { return kindsOf().program; }
gobjectKind& gobjectKind::request() { return kindsOf().request; }
gobjectKind& gobjectKind::g2driver() { return kindsOf().g2driver; }

gobjectKind* gobjectKindHashTable::find(const gstr& word) const {
    auto* kind = static_cast<gobjectKind*>(jhashNoCaseTable::find(word));
    return kind && kind->isAvailable() ? kind : nullptr;
}

const gobjectKindHashTable& gobjectKindTable() { return kindsOf().kinds; }
