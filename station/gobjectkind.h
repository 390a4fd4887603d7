// Object kinds: the kind word of an object header (SCREEN, ANALOG_REG, PORT ...) selects a
// gobjectKind entry, which knows the table that holds the objects of its kind by name and
// defines objects in it. The kind entries and their tables exist for the whole run; a
// table is emptied when the station is unloaded and filled again by the next load.
//
// A table makes its blank objects through a factory that the subsystem owning the class
// installs with gobjectTable::setFactory (the four register kinds share one table, so one
// call serves them all). Until then the kind's word is not offered by gobjectKindTable,
// and a station file that uses it is refused as naming an unknown kind.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"

class gdatabaseObject;

// Names referred to somewhere in the station but not (yet) defined by an object header.
// The loader sets it to 0 before a load and requires 0 after it.
extern int32_t gundefinedObjects;

// A table of named station objects of one class, names compared with letter case.
class gobjectTable : public jhashDatabaseTable {
public:
    // Makes one blank, undefined object of the table's class (not named, not entered).
    using factory = gdatabaseObject* (*)();

    explicit gobjectTable(uint32_t bucketCount, factory make = nullptr) noexcept
        : jhashDatabaseTable(bucketCount), m_factory(make) {}

    void setFactory(factory make) noexcept { m_factory.store(make, std::memory_order_release); }
    factory getFactory() const noexcept { return m_factory.load(std::memory_order_acquire); }

    // The factory's new object; throws when the table has no factory (no caller may
    // define or refer to objects of a kind that is not available).
    jhashDatabaseNode* createNode() override;

    // The table holds only station objects, so these hand them out as such.
    gdatabaseObject* find(const gstr& name) const;
    gdatabaseObject* crossReference(const gstr& name, int32_t& counter);

private:
    std::atomic<factory> m_factory;
};

class gobjectKind : public jhashNamedNode {
public:
    gobjectKind(const char* word, gobjectTable& objects);

    // Defines the object of that name: the object found in the table, or a new blank one
    // made for it; its setKind is told this kind. Null when an object of that name has
    // already been defined (its END was read), and then nothing changes. The object stays
    // undefined until its END; a placeholder made by an earlier reference is counted off
    // gundefinedObjects.
    gdatabaseObject* defineObject(const gstr& name);

    // Whether objects of this kind can be made yet (its table has a factory).
    bool isAvailable() const noexcept { return table.getFactory() != nullptr; }
    // Installs the factory of the kind's table (for a register kind: of all four).
    void setFactory(gobjectTable::factory make) noexcept { table.setFactory(make); }

    gobjectTable& table;

    // The thirteen entries. Code compares kinds by entry identity.
    static gobjectKind& image();
    static gobjectKind& screen();
    static gobjectKind& driver();
    static gobjectKind& mask();
    static gobjectKind& bistateRegister();
    static gobjectKind& digitalRegister();
    static gobjectKind& analogRegister();
    static gobjectKind& stringRegister();
    static gobjectKind& port();
    static gobjectKind& parameter();
    static gobjectKind& program();
    static gobjectKind& request();
    static gobjectKind& g2driver();
};

// The kind words in any letter case; 20 buckets, thirteen entries, never changed.
class gobjectKindHashTable : public jhashNoCaseTable {
public:
    gobjectKindHashTable() : jhashNoCaseTable(20) {}

    // The kind of that word, or null for a word that is no kind and for a kind whose
    // objects cannot be made yet.
    gobjectKind* find(const gstr& word) const;
};

const gobjectKindHashTable& gobjectKindTable();
