/*
 * Keeps sets of named, typed values, and a tree with one level per visible declaration and one
 * leaf per combination of values. The sets own copies of what is added to them. When a tree or a
 * forwarding link picks a value for a declaration, an entry of another kind counts as absent. A
 * node learns its level only from the cursor passed down, so a tree must be walked with the
 * declarations it was built from. New branches are cloned from a node's prototype, which ends in
 * the leaf handed to build.
 */
#include "devices/family2/gparametervalues.h"

#include <cstdio>
#include <stdexcept>

#include "resources/stringids.h"
#include "station/gstationobject.h"

namespace {

// The value's text in a command's display name.
void appendValueText(gstr& out, const gregisterValue& value, const gvalueType& declaration) {
    gstr text;
    // The kind decides which field is read: number for 1 and 2, real for 3, text for 4. An
    // unlisted kind adds nothing.
    switch (value.kind) {
    case 1:
        text.loadString(value.number != 0 ? stringParameterOn : stringParameterOff);
        out.append(text);
        break;
    case 2: {
        // A declaration may name single numbers: with 3 declared as three, 3 is written as three,
        // while an unnamed 4 is written as 4.
        const gstr& name = declaration.valueName(value.number);
        if (!name.isNull()) {
            out.append(name);
        } else {
            out.appendUnsigned(value.number);
        }
        break;
    }
    case 3: {
        // At most ten significant digits, trailing zeros dropped: 0.1234567890123 gives
        // 0.123456789. Even with sign and exponent that is far shorter than the buffer.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.10G", value.real);
        out.append(buffer);
        break;
    }
    case 4:
        text.loadString(stringParameterTextOpen);
        out.append(text);
        out.appendEscaped(value.text, 0);
        text.loadString(stringParameterTextClose);
        out.append(text);
        break;
    default: break;
    }
}

}  // namespace

// --- jhashParameterValues

jhashParameterValues::jhashParameterValues(const jhashParameterValues& other) : jhashParameterTable(5) {
    jhashIterator it(const_cast<jhashParameterValues*>(&other));
    gregisterValue* entry = nullptr;
    while (it.get(entry)) addCopy(*entry);
}

int jhashParameterValues::addCopy(const gregisterValue& value) { return addCopy(value.name, value); }

int jhashParameterValues::addCopy(const gstr& entryName, const gregisterValue& value) {
    if (find(entryName) != nullptr) return 0;
    auto copy = std::make_unique<gregisterValue>();
    copy->assign(value);
    copy->name.assignFrom(entryName);
    copy->defined = 1;
    // The unique_ptr owns the copy until the table has accepted it, so a refused insert frees it.
    if (!insert(copy.get())) return 0;
    copy.release();
    return 1;
}

void jhashParameterValues::erase(gregisterValue* entry) {
    remove(entry);
    delete entry;
}

bool jhashParameterValues::equals(const jhashParameterValues& other) const {
    // Names are unique within a set, so equal counts and a match for each entry here leave no room
    // for an extra name in other. Without the count, {A} would equal {A, B}.
    if (count() != other.count()) return false;
    jhashIterator it(const_cast<jhashParameterValues*>(this));
    gregisterValue* entry = nullptr;
    while (it.get(entry)) {
        const gregisterValue* match = other.find(entry->name);
        if (match == nullptr || !match->equals(*entry)) return false;
    }
    return true;
}

void jhashParameterValues::addDefaults(const gparameterTable& definitions, const gparameterTable* declared) {
    for (const gvalueType* d = definitions.head; d != nullptr; d = d->nextDeclared) {
        if (declared != nullptr) {
            const gvalueType* other = declared->find(d->name);
            // A name that declared holds with another kind still gets its default: Gain as ANALOG
            // here and STRING there adds Gain = 0.
            if (other != nullptr && other->kind == d->kind) continue;
        }
        if (find(d->name) != nullptr) continue;
        addCopy(d->name, gregisterValue::zero(d->kind));
    }
}

void jhashParameterValues::addMissing(const jhashParameterValues& present, const jhashParameterValues& source,
                                      const gparameterTable& definitions) {
    for (const gvalueType* d = definitions.head; d != nullptr; d = d->nextDeclared) {
        // present is only consulted; the copies go into this set. A source entry of another kind
        // leaves the parameter missing, without a default.
        if (present.find(d->name) != nullptr) continue;
        const gregisterValue* entry = source.find(d->name);
        if (entry != nullptr && entry->kind == d->kind) addCopy(*entry);
    }
}

void jhashParameterValues::appendText(gstr& out, const gparameterTable& definitions) const {
    bool first = true;
    for (const gvalueType* d = definitions.head; d != nullptr; d = d->nextDeclared) {
        const gregisterValue* entry = find(d->name);
        if (entry == nullptr) continue;
        out.append(first ? " (" : ", ");
        first = false;
        out.append(entry->name);
        out.append(" = ");
        appendValueText(out, *entry, *d);
    }
    if (!first) out.append(")");
}

bool gforwardParameterValues(const jhashParameterValues& own, const jhashParameterValues& t,
                             const gparameterTable& targetDefinitions, jhashParameterValues& out) {
    bool supplied = false;
    for (const gvalueType* d = targetDefinitions.head; d != nullptr; d = d->nextDeclared) {
        // The owner's value wins, but only with the declared kind. Own Channel 1 against t's
        // Channel 2 and Mode 1 gives Channel 1, Mode 1 and true. Without Mode in t the result is
        // false, yet out still receives Channel 1.
        const gregisterValue* mine = own.find(d->name);
        if (mine != nullptr && mine->kind == d->kind) {
            out.addCopy(*mine);
            continue;
        }
        const gregisterValue* theirs = t.find(d->name);
        if (theirs != nullptr && theirs->kind == d->kind) {
            out.addCopy(*theirs);
            supplied = true;
        }
    }
    return supplied;
}

const gregisterValue& gparameterValueOrDefault(const jhashParameterValues& values, const gvalueType& declaration) {
    const gregisterValue* entry = values.find(declaration.name);
    // The result refers to the set's own entry or to the type's default, so it must not be used
    // once that entry is erased.
    if (entry != nullptr && entry->kind == declaration.kind) return *entry;
    return gregisterValue::zero(declaration.kind);
}

// --- the tree: a leaf

void g2driverParameterValueTree::visit(jhashParameterValues& values, const gvalueType*,
                                       g2driverParameterVisitor& visitor) {
    visitor.atLeaf(*this, values);
}

g2driverParameterValueTree* g2driverParameterValueTree::getOrCreateLeaf(const jhashParameterValues&,
                                                                         const gvalueType*) {
    return this;
}

g2driverParameterValueTree* g2driverParameterValueTree::findLeaf(const jhashParameterValues&, const gvalueType*) {
    return this;
}

void g2driverParameterValueTree::autoMaskRegisterSources(bool) {
    throw std::logic_error("g2driverParameterValueTree::autoMaskRegisterSources() was called");
}

std::unique_ptr<g2driverParameterValueTree> g2driverParameterValueTree::build(
    const gvalueType* first, std::unique_ptr<g2driverParameterValueTree> leaf) {
    // The leaf goes where the declarations end. The first declaration gets a level without a test
    // for being internal, so callers start at a visible one. Channel, Mode gives a Channel node, a
    // Mode node as its prototype, then the leaf.
    if (first == nullptr) return leaf;
    auto node = std::make_unique<g2driverParameterValueNode>();
    node->prototype = build(first->nextVisible(), std::move(leaf));
    node->prototype->parent = node.get();
    return node;
}

void gleafParameterValues(const g2driverParameterValueTree& leaf, const gvalueType* first,
                          jhashParameterValues& values) {
    std::vector<const gregisterValue*> path;  // from the leaf up
    // The root is left out, since its value leads nowhere. The list runs Mode, Channel for a tree
    // of Channel, Mode, and is therefore read backwards below.
    for (const g2driverParameterValueTree* node = &leaf; node->parent != nullptr; node = node->parent)
        path.push_back(&node->value);
    const gvalueType* declared = first;
    for (auto it = path.rbegin(); it != path.rend() && declared != nullptr; ++it, declared = declared->nextVisible())
        values.addCopy(declared->name, **it);
}

// --- the tree: an interior node

std::unique_ptr<g2driverParameterValueTree> g2driverParameterValueNode::clone() const {
    auto copy = std::make_unique<g2driverParameterValueNode>();
    copy->value.assign(value);
    if (prototype) {
        copy->prototype = prototype->clone();
        // A copied branch must point up into the copy, or gleafParameterValues would collect the
        // path from the wrong nodes.
        copy->prototype->parent = copy.get();
    }
    for (const auto& child : children) {
        copy->children.push_back(child->clone());
        copy->children.back()->parent = copy.get();
    }
    return copy;
}

g2driverParameterValueTree* g2driverParameterValueNode::childFor(const gregisterValue& v) const {
    for (const auto& child : children)
        if (child->value.equals(v)) return child.get();
    return nullptr;
}

g2driverParameterValueTree& g2driverParameterValueNode::addChild(const gregisterValue& v) {
    // The clone brings the whole subtree below this level. Leaves handed out earlier stay where
    // they are when children grows, because it holds pointers.
    std::unique_ptr<g2driverParameterValueTree> child = prototype->clone();
    child->value.assign(v);
    child->parent = this;
    children.push_back(std::move(child));
    return *children.back();
}

void g2driverParameterValueNode::visit(jhashParameterValues& values, const gvalueType* cursor,
                                       g2driverParameterVisitor& visitor) {
    if (cursor == nullptr || !prototype) return;
    const gvalueType* next = cursor->nextVisible();
    gregisterValue* v = values.find(cursor->name);
    if (v != nullptr && v->kind != cursor->kind) {
        // A value of the wrong type is no value for this parameter: it leaves the caller's set.
        values.erase(v);
        v = nullptr;
    }
    if (v != nullptr) {
        g2driverParameterValueTree* child = childFor(*v);
        // With a value given, just one branch is walked, and it is made if need be, even when
        // existingLeavesOnly is set.
        if (child == nullptr) child = &addChild(*v);
        child->visit(values, next, visitor);
        return;
    }
    // Without a value the walk fans out: every existing value in turn, then (unless only
    // existing leaves are wanted) the prototype, for the leaves still to come.
    // One entry carries each existing value in turn: made for the first, given the next
    // value in place (its name, the table's key, stays), and taken out after the last. A
    // visitor that took it out meanwhile gets a new one.
    for (size_t i = 0; i < children.size(); ++i) {
        // The size is read again on each pass, so children added during the walk are reached too.
        g2driverParameterValueTree& child = *children[i];
        if (gregisterValue* carried = values.find(cursor->name)) {
            carried->assignValue(child.value);
            carried->defined = 1;
        } else {
            values.addCopy(cursor->name, child.value);
        }
        child.visit(values, next, visitor);
    }
    // Taken out before the prototype is walked, whose leaves must see no value for this parameter.
    // The caller's own value is not at risk: this point is reached only when the set had none of
    // the right kind.
    if (gregisterValue* added = values.find(cursor->name)) values.erase(added);
    // A value given for a lower level makes a child inside the prototype here, and branches cloned
    // later start with that child.
    if (!visitor.existingLeavesOnly) prototype->visit(values, next, visitor);
}

g2driverParameterValueTree* g2driverParameterValueNode::getOrCreateLeaf(const jhashParameterValues& values,
                                                                        const gvalueType* cursor) {
    if (cursor == nullptr || !prototype) return nullptr;
    // An absent value stands for its type's default, where visit would fan out, so an empty set
    // leads to a single leaf.
    const gregisterValue& v = gparameterValueOrDefault(values, *cursor);
    g2driverParameterValueTree* child = childFor(v);
    if (child == nullptr) child = &addChild(v);
    return child->getOrCreateLeaf(values, cursor->nextVisible());
}

g2driverParameterValueTree* g2driverParameterValueNode::findLeaf(const jhashParameterValues& values,
                                                                 const gvalueType* cursor) {
    if (cursor == nullptr || !prototype) return nullptr;
    const gregisterValue& v = gparameterValueOrDefault(values, *cursor);
    g2driverParameterValueTree* child = childFor(v);
    // Nothing is created for an unknown value. The walk ends in the prototype's part of the tree,
    // whose path need not hold the values asked for.
    if (child == nullptr) child = prototype.get();
    return child->findLeaf(values, cursor->nextVisible());
}

void g2driverParameterValueNode::autoMaskRegisterSources(bool masked) {
    for (const auto& child : children) child->autoMaskRegisterSources(masked);
}

int greadParameterValueLine(jhashParameterTable& table, const gstr& line) {
    gstr name;
    const char* rest = nullptr;
    if (name.readToken(line.c_str(), &rest, 0) != 2 || name.length() == 0) return gstationObject::badValue;
    // Checked before the value is parsed, so a repeated name is reported as givenTwice even when
    // its value is bad.
    if (table.find(name) != nullptr) return gstationObject::givenTwice;
    auto entry = std::make_unique<gregisterValue>();
    if (entry->parse(rest, nullptr) != 1) return gstationObject::badValue;
    entry->name.take(name);
    if (!table.insert(entry.get())) return gstationObject::givenTwice;
    entry.release();
    return gstationObject::accepted;
}

bool gdeclareValueTypes(jhashParameterTable& values, gparameterTable& declarations, int32_t scope) {
    jhashIterator it(&values);
    gregisterValue* entry = nullptr;
    while (it.get(entry)) {
        gvalueType* declared = declarations.crossReferenceAs(entry->name, scope);
        // Kind 0 means that no type is known yet, and the first value settles it. Types settled
        // before a mismatch stay in declarations after the false return.
        if (declared->kind == 0) {
            declared->kind = entry->kind;
        } else if (declared->kind != entry->kind) {
            return false;
        }
    }
    return true;
}
