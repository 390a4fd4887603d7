// The parameter values of second-family commands. jhashParameterValues is one set of
// named, typed values (a device's, a reference's or a transaction's), copied, compared,
// completed from other sets and written as text. g2driverParameterValueTree holds one
// level per declared parameter and one leaf per combination of values in use, so that a
// finished exchange reaches exactly the readers that asked for its values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gstr.h"
#include "station/gparametertable.h"
#include "station/gregistervalue.h"

class jhashParameterValues : public jhashParameterTable {
public:
    jhashParameterValues() : jhashParameterTable(5) {}
    jhashParameterValues(const jhashParameterValues& other);
    jhashParameterValues& operator=(const jhashParameterValues&) = delete;

    // Adds a copy of the value under its own name (replacing nothing: 0 when the name is
    // already present).
    int addCopy(const gregisterValue& value);
    // Adds a copy of the value under another name.
    int addCopy(const gstr& name, const gregisterValue& value);
    // Takes the entry out and deletes it.
    void erase(gregisterValue* entry);

    // True when both hold the same names with equal values.
    bool equals(const jhashParameterValues& other) const;
    using jhashParameterTable::equals;  // the table's comparison of names
    // Each declared parameter this set lacks gets its type's default, unless declared
    // (when given) declares it with the same type.
    void addDefaults(const gparameterTable& definitions, const gparameterTable* declared);
    // Each declared parameter that present lacks is copied from source when source holds
    // it with the declared type.
    void addMissing(const jhashParameterValues& present, const jhashParameterValues& source,
                    const gparameterTable& definitions);
    // " (name = value, ...)" over the declared parameters this set holds, in declaration
    // order; nothing when it holds none of them.
    void appendText(gstr& out, const gparameterTable& definitions) const;
};

class g2driverParameterValueTree;

// What a walk over a tree does at each leaf it reaches.
class g2driverParameterVisitor {
public:
    virtual ~g2driverParameterVisitor() = default;
    virtual void atLeaf(g2driverParameterValueTree& leaf, jhashParameterValues& values) = 0;

    // Set: a walk for a parameter the values lack keeps out of the prototype, so that no
    // leaf made later carries what the visitor leaves.
    bool existingLeavesOnly = false;
};

// A node of the tree. Every node but the root keeps the value of its parent's parameter
// that leads to it; this base is a leaf. The cursor is the declaration of the parameter a
// node decides on: null at a leaf.
class g2driverParameterValueTree {
public:
    virtual ~g2driverParameterValueTree() = default;
    virtual std::unique_ptr<g2driverParameterValueTree> clone() const = 0;
    virtual void visit(jhashParameterValues& values, const gvalueType* cursor, g2driverParameterVisitor& visitor);
    virtual g2driverParameterValueTree* getOrCreateLeaf(const jhashParameterValues& values, const gvalueType* cursor);
    virtual g2driverParameterValueTree* findLeaf(const jhashParameterValues& values, const gvalueType* cursor);
    // Passes an automatic mask to the registers a leaf feeds; only leaves that feed
    // registers have it.
    virtual void autoMaskRegisterSources(bool masked);

    // A tree for the declarations from first on: an interior node per declaration that is
    // not internal (a command's INTERNAL_PARAM has no level), whose prototypes end in the
    // leaf given. The walks step over internal declarations likewise.
    static std::unique_ptr<g2driverParameterValueTree> build(const gvalueType* first,
                                                             std::unique_ptr<g2driverParameterValueTree> leaf);

    gregisterValue value;
    // The node this one hangs from (null at the root): a leaf finds the values that lead
    // to it by walking up.
    g2driverParameterValueTree* parent = nullptr;
};

// The parameter values that lead from the root to the leaf, under the names declared from
// first on (the declarations the tree was built for).
void gleafParameterValues(const g2driverParameterValueTree& leaf, const gvalueType* first,
                          jhashParameterValues& values);

class g2driverParameterValueNode : public g2driverParameterValueTree {
public:
    std::unique_ptr<g2driverParameterValueTree> clone() const override;
    void visit(jhashParameterValues& values, const gvalueType* cursor, g2driverParameterVisitor& visitor) override;
    g2driverParameterValueTree* getOrCreateLeaf(const jhashParameterValues& values, const gvalueType* cursor) override;
    g2driverParameterValueTree* findLeaf(const jhashParameterValues& values, const gvalueType* cursor) override;
    void autoMaskRegisterSources(bool masked) override;

    std::vector<std::unique_ptr<g2driverParameterValueTree>> children;  // in creation order
    std::unique_ptr<g2driverParameterValueTree> prototype;

private:
    g2driverParameterValueTree* childFor(const gregisterValue& v) const;
    g2driverParameterValueTree& addChild(const gregisterValue& v);
};

// The values a forwarding link hands its target when a set t arrives: for each of the
// target's declared parameters the owner's own value of that type, else t's. True (and out
// filled) only when t supplied at least one of them; the target is told only then.
bool gforwardParameterValues(const jhashParameterValues& own, const jhashParameterValues& t,
                             const gparameterTable& targetDefinitions, jhashParameterValues& out);

// Reads a "name, KIND, value" line (a device's, a command's or a reference's PARAMETER or
// TEMPLATE_PARAM) into the table: 0 added, 3 a bad line, 4 the name is there already.
int greadParameterValueLine(jhashParameterTable& table, const gstr& line);

// Each value of the table declares the type of its parameter in declarations (referring to
// it at that scope, so that a name never declared stays an undefined reference), or must
// agree with the type declared: false at the first that does not.
bool gdeclareValueTypes(jhashParameterTable& values, gparameterTable& declarations, int32_t scope);

// The value a declaration takes from a set: the set's entry of its name and type, else
// the type's default.
const gregisterValue& gparameterValueOrDefault(const jhashParameterValues& values, const gvalueType& declaration);
