/*
 * Reads a G2DRIVER block with its error policy, and decides what an error reply leads to.
 * parseKeyword stores simple settings itself and opens the policy, an initialisation list or a
 * block as the child. Names may be used before they are defined: a lookup creates a placeholder
 * and counts it in gundefinedObjects, and the definition takes that count off again. end fills in
 * defaults and resolves the objects, and validate refuses objects that follow each other in a
 * cycle. gportPolicy::classify matches a received error value against the three lists.
 */
#include "devices/family2/g2driver.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "station/gkeywordids.h"
#include "station/gobjectkind.h"

namespace {

// Indexed by the g2driverBlockKind value, 0 to 3, so a further kind needs a larger array. A null
// entry means that the kind is not installed.
std::atomic<g2driverBlockFactory> s_blockFactories[4] = {};

std::atomic<g2driverBlockFactory>& factoryOf(g2driverBlockKind kind) {
    return s_blockFactories[static_cast<int>(kind)];
}

gdatabaseObject* makeDriver() { return new g2driver; }

// The value is exactly one non-empty name.
int readOneName(const gstr& value, gstr& name) {
    return name.readToken(value.c_str(), nullptr, 0) == 1 && name.length() > 0 ? 1 : 0;
}

// Whether some objects of the table follow each other round a cycle (an object that
// follows itself included). An object settles once every object it follows has settled;
// whatever never settles lies on a cycle or follows one. Kept free of recursion, as a
// station file may chain any number of objects.
bool objectsFollowInACycle(g2driverBlockTable& objects) {
    std::vector<const g2driverBlock*> blocks;
    std::unordered_map<const g2driverBlock*, size_t> indexOf;
    jhashIterator it(&objects);
    g2driverBlock* block = nullptr;
    while (it.get(block)) {
        indexOf.emplace(block, blocks.size());
        blocks.push_back(block);
    }
    // The reverse of followedObjects: entry i lists the blocks that wait for block i. With A
    // following B, followers[B] holds A and unsettled[A] is 1.
    std::vector<std::vector<size_t>> followers(blocks.size());
    std::vector<size_t> unsettled(blocks.size(), 0);  // followed objects not settled yet
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::vector<const g2driverBlock*> followed;
        blocks[i]->followedObjects(followed);
        std::sort(followed.begin(), followed.end());
        followed.erase(std::unique(followed.begin(), followed.end()), followed.end());
        for (const g2driverBlock* target : followed) {
            const auto found = indexOf.find(target);
            if (found == indexOf.end()) continue;  // not an object of this driver
            followers[found->second].push_back(i);
            ++unsettled[i];
        }
    }
    std::vector<size_t> ready;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (unsettled[i] == 0) ready.push_back(i);
    size_t settled = 0;
    // A block enters ready once, when its count is 0, so settled counts blocks. If A and B follow
    // each other and C follows nothing, only C settles: 1 of 3, hence a cycle.
    while (!ready.empty()) {
        const size_t done = ready.back();
        ready.pop_back();
        ++settled;
        for (size_t follower : followers[done])
            if (--unsettled[follower] == 0) ready.push_back(follower);
    }
    return settled != blocks.size();
}

}  // namespace

void ginstallDriverBlockFactory(g2driverBlockKind kind, g2driverBlockFactory make) { factoryOf(kind).store(make); }

// The driver tests canCreate before a lookup that may create a block, so the throw is reached only
// by a caller that skipped that test.
jhashDatabaseNode* g2driverBlockTable::createNode() {
    g2driverBlockFactory make = factoryOf(kind).load();
    if (make == nullptr) throw std::logic_error("no block factory in g2driverBlockTable::createNode()");
    return make();
}

bool g2driverBlockTable::canCreate() const { return factoryOf(kind).load() != nullptr; }

int gparseErrorCodeLine(const gstr& value, gstr& name, int32_t& kind) {
    const char* rest = nullptr;
    gstr word;
    // Result 2 means that text follows the name; the rest must then be one keyword and nothing
    // more. kind is written on success only, while name may already have changed on failure.
    if (name.readToken(value.c_str(), &rest, 0) != 2 || name.length() == 0) return 0;
    int id = -1;
    if (gparseKeywordId(rest, id) != 1) return 0;
    if (id == keywordNumericalValue) {
        kind = g2errorCode::kindNumber;
    } else if (id == keywordStringValue) {
        kind = g2errorCode::kindText;
    } else {
        return 0;
    }
    return 1;
}

// --- error lists and the policy

int g2errorList::parse(const gstr& value, const g2errorCode* code) {
    const char* rest = nullptr;
    int word = -1;
    const int result = gparseKeywordIdPrefix(value.c_str(), &rest, word);
    if (result == 0) return gstationObject::badValue;
    switch (word) {
    case keywordDefault:
    case keywordNone:
        if (result != 1) return gstationObject::badValue;
        listMode = word == keywordDefault ? mode::all : mode::none;
        return gstationObject::accepted;
    case keywordValues: break;
    default: return gstationObject::badValue;
    }
    // Values are read as the tested code's kind says: the code must be named first.
    if (result != 2 || code == nullptr) return gstationObject::badValue;
    if (code->kind == g2errorCode::kindNumber) {
        // The numbers go into a local vector first, so a bad one leaves the list as it was. A
        // result of 2 announces another number: for 3 and 7 the loop sees 2, then 1, and keeps
        // both.
        std::vector<uint32_t> read;
        int more = 2;
        while (more == 2) {
            uint32_t n = 0;
            more = gparseUInt32Prefix(rest, &rest, n);
            if (more == 0) return gstationObject::badValue;
            read.push_back(n);
        }
        numbers = std::move(read);
    } else if (code->kind == g2errorCode::kindText) {
        const char* after = nullptr;
        if (pattern.parseArgument(rest, &after, 0) != 1) {
            pattern.clear();
            return gstationObject::badValue;
        }
    } else {
        return gstationObject::badValue;
    }
    // Set last, so a refused line leaves the list unset rather than counting as given.
    listMode = mode::values;
    return gstationObject::accepted;
}

// DEFAULT and NONE lists both answer false here: classify looks for an explicit value in the three
// lists before it turns to DEFAULT.
bool g2errorList::contains(const g2errorValue& value) const {
    if (listMode != mode::values) return false;
    if (value.kind == g2errorCode::kindNumber) {
        for (uint32_t n : numbers)
            if (n == value.number) return true;
        return false;
    }
    if (!pattern.isCompiled()) return false;
    // The pattern must cover the whole text.
    const gregex* list[1] = {&pattern};
    gpatternSearch search;
    return search.search(list, 1, value.text.data(), value.text.length(), 1, 1) != 0;
}

// A reference, not a definition: it may create the code as a placeholder and give it a kind, but
// leaves defined to the ERROR_CODE line. errorCode is set once the kinds agree, since VALUES lines
// are read by that kind.
int gportPolicy::nameErrorCode(const gstr& value) {
    gstr name;
    int32_t kind = 0;
    if (!gparseErrorCodeLine(value, name, kind)) return badValue;
    auto* code = static_cast<g2errorCode*>(driver.errorCodes.crossReference(name, gundefinedObjects));
    if (code->kind == g2errorCode::kindUnknown) {
        code->kind = kind;
    } else if (code->kind != kind) {
        return badValue;
    }
    errorCode = code;
    return accepted;
}

int gportPolicy::parseKeyword(int id, const gstr& value) {
    g2errorList* list = nullptr;
    switch (id) {
    case keywordIgnoreErrors: list = &ignore; break;
    case keywordReinitErrors: list = &reinit; break;
    case keywordRetryErrors: list = &retry; break;
    case keywordDelay: return readTimeoutItem(retryDelay, value);
    case keywordRetries: return readCountItem(retryCount, value, 2);  // at least one retry
    default: return gstationObject::parseKeyword(id, value);
    }
    if (list->listMode != g2errorList::mode::unset) return givenTwice;
    return list->parse(value, errorCode);
}

// Only a retrying policy gets the 0 delay. With RETRY NONE the delay stays infinite, which
// validate needs to tell that no DELAY was given.
void gportPolicy::end() {
    const auto retrying = retry.listMode;
    if ((retrying == g2errorList::mode::all || retrying == g2errorList::mode::values) &&
        retryDelay == gtimeout::infinite)
        retryDelay = gtimeout(0);
}

int gportPolicy::validate() {
    using mode = g2errorList::mode;
    if (ignore.listMode == mode::unset || reinit.listMode == mode::unset || retry.listMode == mode::unset) return 0;
    if (retry.listMode == mode::none) {
        if (!(retryDelay == gtimeout::infinite) || retryCount != 0) return 0;
    } else if (retryCount == 0) {
        return 0;
    }
    // Exactly one list must be DEFAULT, so that a value no list names has one outcome. IGNORE
    // DEFAULT with REINIT and RETRY NONE gives 1 and passes; two DEFAULT lists give 2 and are
    // refused, as is a sum of 0.
    const int defaults = (ignore.listMode == mode::all) + (reinit.listMode == mode::all) + (retry.listMode == mode::all);
    return defaults == 1 ? 1 : 0;
}

void gportPolicy::setDefaults() {
    ignore.listMode = g2errorList::mode::all;
    reinit.listMode = g2errorList::mode::none;
    retry.listMode = g2errorList::mode::none;
}

// An explicit value wins over DEFAULT, and among explicit values retry comes before reinit and
// ignore. With RETRY values 5, REINIT NONE and IGNORE DEFAULT, error 5 is retried and error 7
// ignored. With RETRIES 3, an errorCount of 1 or 2 still retries and 3 gives up. With no tested
// code, or no value received for it, the reply is ignored.
g2errorAction gportPolicy::classify(int32_t errorCount, const g2errorValues& values) const {
    if (errorCode == nullptr) return g2errorAction::ignore;
    const g2errorValue* value = values.findErrorValue(errorCode->name);
    if (value == nullptr) return g2errorAction::ignore;
    g2errorAction action;
    if (retry.contains(*value)) {
        action = g2errorAction::retry;
    } else if (reinit.contains(*value)) {
        action = g2errorAction::reinitialise;
    } else if (ignore.contains(*value)) {
        action = g2errorAction::ignore;
    } else if (retry.listMode == g2errorList::mode::all) {
        action = g2errorAction::retry;
    } else if (reinit.listMode == g2errorList::mode::all) {
        action = g2errorAction::reinitialise;
    } else {
        action = g2errorAction::ignore;
    }
    // RETRIES counts every try, the first one included.
    if (action == g2errorAction::retry && errorCount >= retryCount) action = g2errorAction::ignore;
    return action;
}

// --- the driver

g2driver::g2driver() = default;
g2driver::~g2driver() = default;

gobjectKind* g2driver::getKind() const { return &gobjectKind::g2driver(); }

void g2driver::installKind() { gobjectKind::g2driver().setFactory(&makeDriver); }

int g2driver::parseKeyword(int id, const gstr& value) {
    switch (id) {
    case keywordDelay: return readTimeoutItem(delay, value);
    case keywordRetries: return readCountItem(retries, value, 1);
    case keywordErrorCode: return defineErrorCode(value);
    case keywordErrorHandling: return openPolicy(value);
    case keywordInitSequence: return openInitList(value);
    case keywordParameter: return parameters.parseDefinition(value, 0, 0);
    case keywordObject: {
        gstr name;
        const char* rest = nullptr;
        int word = -1;
        if (name.readToken(value.c_str(), &rest, 0) != 2 || name.length() == 0) return badValue;
        if (gparseKeywordId(rest, word) != 1 || gvalueKindOfKeyword(word) == 0) return badValue;
        if (!objects.canCreate()) return badValue;  // data objects are not available
        const int32_t declared = gvalueKindOfKeyword(word);
        // A source that named the object before this definition gave it the type that
        // source follows; a declaration of another type would leave that source reading
        // values of the wrong type.
        const g2driverBlock* named = objects.find(name);
        // A valueKind of 0 on a placeholder means that no type has been asked of it yet; one asked
        // for as type 2 cannot be declared as type 1.
        if (named != nullptr && !named->defined && named->valueKind != 0 && named->valueKind != declared)
            return badValue;
        const int result = defineBlock(objects, name);
        // defineBlock has just made the block the child, so the cast holds; after another result
        // child may be something else.
        if (result == accepted) static_cast<g2driverBlock*>(child)->valueKind = declared;
        return result;
    }
    case keywordProgram:
    case keywordCrTemplate:
    case keywordCommand: {
        gstr name;
        if (!readOneName(value, name)) return badValue;
        g2driverBlockTable& table = id == keywordProgram ? programs : id == keywordCommand ? commands : templates;
        if (!table.canCreate()) return badValue;  // that kind of block is not available
        return defineBlock(table, name);
    }
    default: return gdatabaseObject::parseKeyword(id, value);
    }
}

int g2driver::defineErrorCode(const gstr& value) {
    gstr name;
    int32_t kind = 0;
    if (!gparseErrorCodeLine(value, name, kind)) return badValue;
    g2errorCode* existing = errorCodes.find(name);
    if (existing != nullptr && existing->defined) return givenTwice;
    // A definition takes its own count off first, so that a name referred to earlier (and
    // counted then) or a new one (counted by the lookup) ends balanced.
    --gundefinedObjects;
    auto* code = static_cast<g2errorCode*>(errorCodes.crossReference(name, gundefinedObjects));
    code->kind = kind;
    // An ERROR_CODE is complete in one line, so it is marked here; a second line for the name then
    // yields givenTwice.
    code->defined = 1;
    return accepted;
}

int g2driver::openPolicy(const gstr& value) {
    // The mode of the IGNORE list stands for the whole block: once it has been read, another
    // ERROR_HANDLING is refused.
    if (policy.ignore.listMode != g2errorList::mode::unset) return givenTwice;
    // An empty value is allowed and names no code, so on a policy without one the lists can then
    // be DEFAULT or NONE only.
    if (value.length() > 0 && policy.nameErrorCode(value) != accepted) return badValue;
    child = &policy;
    return accepted;
}

int g2driver::openInitList(const gstr& value) {
    return gopenInitList(value, firstTimeInit, reinitInit, commonInit, child);
}

int gopenInitList(const gstr& value, gcommandList& firstTime, gcommandList& reinit, gcommandList& common,
                  gstationObject*& child) {
    int word = -1;
    if (gparseKeywordId(value.c_str(), word) != 1) return gstationObject::badValue;
    gcommandList* list = nullptr;
    switch (word) {
    case keywordFirstTime: list = &firstTime; break;
    case keywordReinit: list = &reinit; break;
    case keywordCommon: list = &common; break;
    default: return gstationObject::badValue;
    }
    // An empty list may be opened again; one with entries is given.
    if (list->first != nullptr) return gstationObject::givenTwice;
    child = list;
    return gstationObject::accepted;
}

// As in defineErrorCode, the count drops before the lookup, but after the givenTwice test, so that
// a refused line leaves it untouched. An object or a program gets its owner here, as findBlock
// does not set theirs.
int g2driver::defineBlock(g2driverBlockTable& table, const gstr& name) {
    g2driverBlock* existing = table.find(name);
    if (existing != nullptr && existing->defined) return givenTwice;
    --gundefinedObjects;
    auto* block = static_cast<g2driverBlock*>(table.crossReference(name, gundefinedObjects));
    block->owner = this;
    child = block;
    return accepted;
}

// Testing canCreate first keeps createNode from throwing for a kind with no factory. Templates and
// commands receive their owner even as placeholders; objects and programs wait for defineBlock.
// The caller must handle null, which also answers an empty name.
g2driverBlock* g2driver::findBlock(g2driverBlockTable& table, const gstr& name, bool owned) {
    if (name.length() == 0 || !table.canCreate()) return nullptr;
    auto* block = static_cast<g2driverBlock*>(table.crossReference(name, gundefinedObjects));
    if (owned) block->owner = this;
    return block;
}

g2driverBlock* g2driver::findTemplate(const gstr& name) { return findBlock(templates, name, true); }
g2driverBlock* g2driver::findCommand(const gstr& name) { return findBlock(commands, name, true); }
g2driverBlock* g2driver::findObject(const gstr& name) { return findBlock(objects, name, false); }
g2driverBlock* g2driver::findProgram(const gstr& name) { return findBlock(programs, name, false); }

// The policy defaults apply when no ERROR_HANDLING block has set IGNORE. Objects resolve here,
// once the whole driver has been read, because a source may name an object defined further down.
void g2driver::end() {
    if (delay == gtimeout::infinite) delay = gtimeout(0);
    if (retries == 0) retries = 1;
    if (policy.ignore.listMode == g2errorList::mode::unset) policy.setDefaults();
    jhashIterator it(&objects);
    g2driverBlock* object = nullptr;
    while (it.get(object)) object->resolve();
    gdatabaseObject::end();
}

int g2driver::validate() {
    // Only here are all the objects known that a source may have named before their definition.
    if (objectsFollowInACycle(objects)) return 0;
    return gdatabaseObject::validate();
}
