// gparameterTable: the parameter declarations of a driver of the second family, of one of
// its object definitions, commands or command and reply templates. Each declaration names
// a parameter and its value type; the table also keeps them in the order given.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"
#include "foundation/jhashtable.h"
#include "station/gregistervalue.h"

class gparameterTable : public jhashDatabaseTable {
public:
    explicit gparameterTable(uint32_t bucketCount = 5) : jhashDatabaseTable(bucketCount) {}

    // A blank declaration for a name met before (or at) its declaration.
    jhashDatabaseNode* createNode() override { return new gvalueType(); }

    // Reads one declaration line: the name (one value of the value-list syntax, not empty),
    // a comma, then the value type. Scope 0 for a driver, 1 for a command and reply template,
    // 2 for an object definition or a command; internal 1 for an INTERNAL_PARAM line.
    // 0 declared; 3 malformed; 4 the name was declared before.
    int parseDefinition(const gstr& value, int32_t scope, int internal);

    // The declaration of that name, found or made as a placeholder (counted in
    // gundefinedObjects), with its scope set to the given one either way.
    gvalueType* crossReferenceAs(const gstr& name, int32_t scope);

    // The first declaration, in the order given, that is not internal; or null.
    gvalueType* firstVisible() const;

    gvalueType* find(const gstr& name) const { return static_cast<gvalueType*>(jhashDatabaseTable::find(name)); }

    gvalueType* head = nullptr;  // first and last declaration in the order given
    gvalueType* tail = nullptr;
};
