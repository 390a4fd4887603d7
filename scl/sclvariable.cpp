/*
 * Runs assignments to SCL variables and carries out their typed reads and writes, for scalars and
 * for arrays that grow. An assignment settles its target first, then evaluates the right side,
 * then hands the value to setValue, whose answer of 0 for a wrong kind becomes a type mismatch
 * error at the equal sign. Arrays keep two shapes: the one a program sees, which decides whether a
 * subscript is inside, and the larger one of the storage, which decides where an element lies.
 * parseReference creates or grows an array before setValue stores into it, while reads outside the
 * shape yield an empty value and leave the shape alone.
 */
#include "scl/sclvariable.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "scl/sclerror.h"
#include "scl/sclstatementform.h"
#include "scl/scltask.h"

// Subscripts past the variable's dimension count are ignored, and two references without a
// variable count as equal.
bool sclVariableReference::operator==(const sclVariableReference& other) const noexcept {
    if (variable != other.variable) return false;
    if (subscripts.empty() && other.subscripts.empty()) return true;
    size_t n = variable ? static_cast<size_t>(variable->dimensionCount()) : 0;
    // A reference to a whole array carries no subscripts, so indexing up to n would run past the
    // end of its vector. Such short lists are compared as they stand.
    if (subscripts.size() < n || other.subscripts.size() < n) return subscripts == other.subscripts;
    for (size_t i = 0; i < n; ++i)
        if (subscripts[i] != other.subscripts[i]) return false;
    return true;
}

// --- sclVariable

namespace {
// The rest of an assignment once its variable is read (word is the word after it): "=", the
// value and the end of the statement; where the "=" stood, and the state to go on in.
int readAssignedValue(sclTask& task, sclKeyword* word, gvalue& value, const char*& equalSign) {
    // Noted before the expression is read, because wordStart moves on with each word and a type
    // mismatch is found only after the whole value is known.
    equalSign = task.wordStart;
    if (word != &sclWords::equal) word->generateReferenceTermError(task, 1, 0);
    word = parseExpression(task.parseKeyword(1), task, value, sclPrecedence::whole);
    int state = word->statementEndState();
    // A state of 0 means the word after the expression does not end a statement, so the expression
    // was followed by something that cannot stand there.
    if (!state) word->generateExpressionTermError(task);
    return state;
}
}  // namespace

// Serves the arrays, since the scalar classes override it. The target is read before the value, so
// an array is already created or grown when the right side is evaluated. The reference holds
// subscripts and not a storage index, so setValue works out the address afresh and is not misled
// if the storage moved in between.
int sclVariable::execute(sclTask& task, int) {
    sclVariableReference reference;
    sclKeyword* word = parseReference(task, reference, 0);
    gvalue value;
    const char* equalSign = nullptr;
    int state = readAssignedValue(task, word, value, equalSign);
    if (!reference.variable->setValue(reference, value)) throw sclError(equalSign, sclErrorTypeMismatch);
    return state;
}

sclKeyword* sclVariable::parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) {
    // arrayExpected is the number of dimensions the caller wants, or 0 for a single value; a
    // scalar can meet no such demand.
    if (arrayExpected) throw sclError(task.wordStart, sclErrorVariableIsNotAnArray);
    reference.variable = this;
    reference.subscripts.clear();
    return task.parseKeyword(0);
}

// These defaults refuse the operation, so a class overrides just the ones its kind supports.
// Arrays override none of them and are reached through readValue and setValue instead.
int sclVariable::setValueCopy(const gvalue&) { return 0; }
int sclVariable::takeString(gstr&) { return 0; }
int sclVariable::getString(gstr&) const { return 0; }
int sclVariable::getReal(double&) const { return 0; }
int sclVariable::getBoolean(int32_t&) const { return 0; }
int sclVariable::moveString(gstr&) { return 0; }
int sclVariable::setString(const gstr&) { return 0; }
int sclVariable::setReal(double) { return 0; }
int sclVariable::setBoolean(int32_t) { return 0; }

int sclVariable::getRealElement(int32_t index, double& out) {
    // Turns away scalars and arrays not yet in use, which have 0 dimensions, as well as arrays of
    // two or more. An index outside a one-dimensional array is not refused: readValue supplies the
    // empty value for it.
    if (dimensionCount() != 1) return 0;
    sclVariableReference reference;
    reference.variable = this;
    reference.subscripts.push_back(index);
    gvalue value;
    readValue(reference, value);
    return value.getReal(out);
}

// --- scalars

namespace {
// The assignment to a plain variable: the same words, checks and errors as
// sclVariable::execute, whose reference would be the variable alone.
template <class Variable>
int assignPlainVariable(Variable& variable, sclTask& task) {
    static const sclVariableReference itself;   // the setters of plain variables ignore it
    gvalue value;
    const char* equalSign = nullptr;
    int state = readAssignedValue(task, task.parseKeyword(0), value, equalSign);
    if (!variable.setValue(itself, value)) throw sclError(equalSign, sclErrorTypeMismatch);
    return state;
}

// The assignment kept at the statement's place, if any: its state, or 0 when the words must
// be read. build: the builder of that kind of kept assignment.
template <class Variable, class Run, class Build>
int assignKeptOrRead(Variable& variable, sclTask& task, Run run, Build build) {
    if (!task.expressionForms()) return assignPlainVariable(variable, task);
    // Saved now because reading the statement moves wordStart, and the cache entry is looked up by
    // this position again afterwards.
    const char* place = task.wordStart;
    sclLexerCache& cache = task.lexerCache();
    if (sclLexerCache::Entry* entry = cache.findAt(place); entry && entry->statement) {
        // A run that answers 0 must leave the task's cursor where it was, since the words are then
        // read from there in the ordinary way.
        if (int state = run(*entry->statement, task)) return state;
    }
    // If this throws, nothing below runs, so a statement is kept only after it has succeeded once
    // by reading its words.
    int state = assignPlainVariable(variable, task);
    // Looked up again and not carried over from above, as the first lookup may have found nothing
    // and the statement's words have been read since.
    if (sclLexerCache::Entry* entry = cache.findAt(place); entry && !entry->statementTried) {
        // Set before building, so that a statement for which no form can be built is not tried
        // again on each pass through a loop.
        entry->statementTried = true;
        if (auto form = build(task, place)) entry->statement = cache.keep(std::move(form));
    }
    return state;
}
}  // namespace

int sclStringVariable::execute(sclTask& task, int) {
    return assignKeptOrRead(
        *this, task, [](const sclStatementForm& kept, sclTask& t) { return kept.runStringAssignment(t); },
        &sclStatementForm::buildStringAssignment);
}
int sclNumericalVariable::execute(sclTask& task, int) {
    return assignKeptOrRead(
        *this, task, [](const sclStatementForm& kept, sclTask& t) { return kept.runNumberAssignment(t); },
        &sclStatementForm::buildNumberAssignment);
}
// Boolean assignments have no kept form and read their words each time.
int sclBooleanVariable::execute(sclTask& task, int) { return assignPlainVariable(*this, task); }

// Hands out a copy, so the variable still has its text when the expression that reads it changes
// or consumes the value.
void sclStringVariable::getValueDirect(gvalue& value) {
    gstr copy;
    copy.assignFrom(m_value);
    value.setString(std::move(copy));
}
void sclStringVariable::readValue(const sclVariableReference&, gvalue& value) { getValueDirect(value); }
int sclStringVariable::setValue(const sclVariableReference&, gvalue& value) {
    if (value.kind() != gvalue::kindString) return 0;
    // Takes the text out of value instead of copying it; the caller must not count on value.text
    // afterwards. setValueCopy is the one for a value that has to stay intact.
    m_value.take(value.text);
    return 1;
}
int sclStringVariable::setValueCopy(const gvalue& value) {
    if (value.kind() != gvalue::kindString) return 0;
    m_value.assignFrom(value.text);
    return 1;
}
// Moves the text out, so the variable gives up its value; getString is the reading that leaves it
// in place.
int sclStringVariable::takeString(gstr& out) {
    out.take(m_value);
    return 1;
}
int sclStringVariable::getString(gstr& out) const {
    out.assignFrom(m_value);
    return 1;
}
int sclStringVariable::moveString(gstr& in) {
    m_value.take(in);
    return 1;
}
int sclStringVariable::setString(const gstr& in) {
    m_value.assignFrom(in);
    return 1;
}

void sclNumericalVariable::getValueDirect(gvalue& value) {
    // The caller's value may still hold a text from earlier use. It has to be released first,
    // because the lines below write the number and flags directly and would not do it.
    if (value.kind() == gvalue::kindString) {
        gstr none;
        value.text.take(none);
    }
    value.number.real = m_value;
    value.flags = m_flags;
}
void sclNumericalVariable::readValue(const sclVariableReference&, gvalue& value) { getValueDirect(value); }
int sclNumericalVariable::setValue(const sclVariableReference&, gvalue& value) {
    if (value.kind() != gvalue::kindReal) return 0;
    m_value = value.number.real;
    // The flags are taken over unchecked, which spares a classification but requires that value's
    // flags match its number.
    m_flags = value.flags;
    return 1;
}
int sclNumericalVariable::setValueCopy(const gvalue& value) {
    // A value from outside the interpreter may carry range bits that do not match it.
    if (value.kind() != gvalue::kindReal) return 0;
    return setReal(value.number.real);
}
int sclNumericalVariable::getReal(double& out) const {
    out = m_value;
    return 1;
}
// Number and flags must change together, since getValueDirect passes the stored flags on without
// looking at the number.
int sclNumericalVariable::setReal(double in) {
    m_value = in;
    m_flags = gvalue::classify(in);
    return 1;
}

void sclBooleanVariable::getValueDirect(gvalue& value) {
    if (value.kind() == gvalue::kindString) sclSetReal(value, 0);   // drops the text
    value.setBoolean(m_value);
}
void sclBooleanVariable::readValue(const sclVariableReference&, gvalue& value) { getValueDirect(value); }
int sclBooleanVariable::setValue(const sclVariableReference&, gvalue& value) {
    if (value.kind() != gvalue::kindBoolean) return 0;
    m_value = value.number.boolean;
    return 1;
}
int sclBooleanVariable::setValueCopy(const gvalue& value) {
    if (value.kind() != gvalue::kindBoolean) return 0;
    m_value = value.number.boolean;
    return 1;
}
int sclBooleanVariable::getBoolean(int32_t& out) const {
    out = m_value;
    return 1;
}
int sclBooleanVariable::setBoolean(int32_t in) {
    // The integer is stored as given and not reduced to 0 or 1, so getBoolean returns the same
    // number.
    m_value = in;
    return 1;
}

// --- arrays

void sclArray::getValueDirect(gvalue&) { throw std::logic_error("sclWord::getValueDirect() was called!"); }

int64_t sclArray::elementAddress(const std::vector<int32_t>& subscripts) const {
    size_t n = m_extents.size();
    // A list of the wrong length counts as outside, which also keeps the loop from reading past
    // its end.
    if (!hasStorage() || subscripts.size() != n) return -1;
    int64_t offset = 0;
    // Goes from the last dimension down, so that the first subscript varies fastest in storage.
    // With storage extents 3 and 2 and lower bounds 1 and 1, subscripts [2,2] give 0*2+1 = 1, then
    // 1*3+1 = 4.
    for (size_t d = n; d-- > 0;) {
        int64_t k = static_cast<int64_t>(subscripts[d]) - m_lowerBounds[d];
        // Tested against the visible shape, not the storage: an element in the spare room answers
        // -1 until growToInclude has extended the shape over it.
        if (k < 0 || k >= m_extents[d]) return -1;
        offset = offset * m_storageExtents[d] + (static_cast<int64_t>(subscripts[d]) - m_storageLowerBounds[d]);
    }
    return offset;
}

// With create set the count is free and later becomes the number of dimensions; otherwise it must
// equal the present one. An error in the expression's value is reported at the start of that
// subscript, a missing "]" at the opening bracket.
sclKeyword* sclArray::readSubscripts(std::vector<int32_t>& subscripts, sclTask& task, int create) {
    const char* bracket = task.wordStart;
    size_t n = m_extents.size();
    subscripts.clear();
    for (;;) {
        const char* start = task.cursor;
        gvalue value;
        sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, sclPrecedence::whole);
        if (word->statementEndState()) throw sclError(bracket, sclErrorUnmatchedStartArraySubscriptCharacter);
        if (word != &sclWords::parameterSeparator && word != &sclWords::closeSubscript)
            word->generateExpressionTermError(task);
        if (!create) {
            // The current subscript is not yet in the list, hence the + 1. With two dimensions,
            // "]" after the first gives too few indices and a separator after the second gives too
            // many.
            bool last = subscripts.size() + 1 == n;
            if (last && word != &sclWords::closeSubscript) throw sclError(task.wordStart, sclErrorTooManyIndices);
            if (!last && word != &sclWords::parameterSeparator) throw sclError(task.wordStart, sclErrorTooFewIndices);
        }
        int32_t k = 0;
        // Only the upper end is limited here; negative subscripts are legal as long as they fit 32
        // bits.
        if (!value.getInt(k) || k > maxSubscript) throw sclError(start, sclErrorIllegalArraySubscript);
        subscripts.push_back(k);
        if (word == &sclWords::closeSubscript) break;
    }
    return task.parseKeyword(0);
}

sclKeyword* sclArray::readIndeces(std::vector<int32_t>& subscripts, sclTask& task) {
    return readSubscripts(subscripts, task, 0);
}

sclKeyword* sclArray::readIndecesAndCreate(std::vector<int32_t>& subscripts, sclTask& task) {
    sclKeyword* next = readSubscripts(subscripts, task, 1);
    try {
        // The block is obtained before any member of the shape changes, so running out of memory
        // leaves the array unused as before.
        allocate(1);
    } catch (const std::bad_alloc&) {
        throw sclError(task.wordStart, sclErrorArrayTooLarge);
    }
    commit();
    // Each dimension starts with the single subscript named. A first use of [5,-2] gives extents 1
    // and 1 with lower bounds 5 and -2, and the element lies at storage index 0.
    m_extents.assign(subscripts.size(), 1);
    m_lowerBounds = subscripts;
    m_storageExtents = m_extents;
    m_storageLowerBounds = m_lowerBounds;
    return next;
}

sclKeyword* sclArray::parseValue(sclTask& task, gvalue& value, int) {
    const char* name = task.wordStart;
    sclKeyword* word = task.parseKeyword(0);
    if (word == &sclWords::openParenthesis) throw sclError(name, sclErrorIdentifierIsNotAFunction);
    if (word != &sclWords::openSubscript) throw sclError(task.wordStart, sclErrorArraySubscriptExpected);
    std::vector<int32_t> subscripts;
    // Even a read fixes the dimension count of an array not yet in use. Once there is storage, a
    // read outside the shape does not grow it: elementAddress gives -1 and elementValue supplies
    // the empty value.
    sclKeyword* next = hasStorage() ? readIndeces(subscripts, task) : readIndecesAndCreate(subscripts, task);
    elementValue(elementAddress(subscripts), value);
    return next;
}

sclKeyword* sclArray::parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) {
    const char* name = task.wordStart;
    reference.variable = this;
    reference.subscripts.clear();
    // The caller wants the array as a whole, so no subscripts are read and the reference keeps
    // none.
    if (arrayExpected) {
        if (dimensionCount() != arrayExpected) throw sclError(name, sclErrorArrayHasWrongNumberOfDimensions);
        return task.parseKeyword(0);
    }
    sclKeyword* word = task.parseKeyword(0);
    if (word != &sclWords::openSubscript) throw sclError(task.wordStart, sclErrorArraySubscriptExpected);
    // Creation already covers the element named, so no growth is needed on this path.
    if (!hasStorage()) return readIndecesAndCreate(reference.subscripts, task);
    sclKeyword* next = readIndeces(reference.subscripts, task);
    // Growth happens here, before a value is known. The setValue methods of the arrays rely on it
    // and treat an element still outside as an internal error.
    if (elementAddress(reference.subscripts) < 0) growToInclude(reference.subscripts, name);
    return next;
}

void sclArray::growToInclude(const std::vector<int32_t>& subscripts, const char* namePosition) {
    size_t n = m_extents.size();
    std::vector<int32_t> extents(n), lowerBounds(n);
    // Sizes in 64 bits, checked dimension by dimension so that no product can overflow.
    uint64_t elements = 1;
    bool insideStorage = true;
    for (size_t d = 0; d < n; ++d) {
        // Worked in 64 bits, as the distance between two 32-bit subscripts may not fit in 32. For
        // a dimension running 1 to 3, subscript 6 gives offset 5 and extent 6; subscript -1 gives
        // offset -2, extent 3+2 = 5 and lower bound -1.
        int64_t offset = static_cast<int64_t>(subscripts[d]) - m_lowerBounds[d];
        int64_t extent = m_extents[d];
        int64_t lower = m_lowerBounds[d];
        if (offset >= extent) {
            extent = offset + 1;
        } else if (offset < 0) {
            extent = extent - offset;
            lower = subscripts[d];
        }
        elements *= static_cast<uint64_t>(extent);
        // Checking after each factor keeps the product at 2^24 or less before the next one, which
        // is below 2^32. As no extent is less than 1, passing also shows that this extent fits the
        // 32-bit vector.
        if (!withinLimits(elements)) throw sclError(namePosition, sclErrorArrayTooLarge);
        extents[d] = static_cast<int32_t>(extent);
        lowerBounds[d] = static_cast<int32_t>(lower);
        if (lower < m_storageLowerBounds[d] ||
            lower + extent > static_cast<int64_t>(m_storageLowerBounds[d]) + m_storageExtents[d])
            insideStorage = false;
    }
    // The spare room suffices, so only the visible shape changes; the storage shape and the
    // addresses of existing elements stay the same.
    if (insideStorage) {
        // The new elements are storage never written: zero, as they must be.
        m_extents = std::move(extents);
        m_lowerBounds = std::move(lowerBounds);
        return;
    }

    std::vector<int32_t> storageExtents, storageLowerBounds;
    uint64_t storageElements = 0;
    storageShapeFor(extents, lowerBounds, storageExtents, storageLowerBounds, storageElements);
    try {
        // Makes the new block beside the old one. Until commit the array is untouched, so a
        // failure here leaves its elements and shape as they were.
        allocate(storageElements);
    } catch (const std::bad_alloc&) {
        throw sclError(namePosition, sclErrorArrayTooLarge);
    }
    // Every element of the old shape keeps its subscripts: walk that shape with a counter,
    // the first subscript fastest, and move each element to its place in the new storage.
    int64_t count = 1;
    // Counts the old visible shape, not the old storage: the spare elements hold nothing to carry
    // over, and the new block is zeroed anyway.
    for (int32_t extent : m_extents) count *= extent;
    std::vector<int64_t> index(n, 0);
    for (int64_t i = 0; i < count; ++i) {
        int64_t from = 0, to = 0;
        for (size_t d = n; d-- > 0;) {
            int64_t subscript = index[d] + m_lowerBounds[d];
            from = from * m_storageExtents[d] + (subscript - m_storageLowerBounds[d]);
            to = to * storageExtents[d] + (subscript - storageLowerBounds[d]);
        }
        moveElement(from, to);
        for (size_t d = 0; d < n; ++d) {
            // Works like an odometer: a dimension that reaches its extent goes back to 0 and
            // carries into the next. Extents 2 and 3 give (0,0), (1,0), (0,1), (1,1) and so on.
            if (++index[d] < m_extents[d]) break;
            index[d] = 0;
        }
    }
    // Must follow the loop, which needs both blocks, and the shape members must change with it,
    // since the loop reads the old ones and elementAddress needs a shape that matches the storage.
    commit();
    m_extents = std::move(extents);
    m_lowerBounds = std::move(lowerBounds);
    m_storageExtents = std::move(storageExtents);
    m_storageLowerBounds = std::move(storageLowerBounds);
}

void sclArray::storageShapeFor(const std::vector<int32_t>& extents, const std::vector<int32_t>& lowerBounds,
                               std::vector<int32_t>& storageExtents, std::vector<int32_t>& storageLowerBounds,
                               uint64_t& storageElements) const {
    size_t n = extents.size();
    // Per dimension: the range both shapes need, and the room wanted past it on each side
    // the shape outgrew (half the range: each new block is half as large again at least).
    std::vector<int64_t> low(n), high(n), roomBelow(n), roomAbove(n);
    for (size_t d = 0; d < n; ++d) {
        int64_t storageLow = m_storageLowerBounds[d];
        int64_t storageHigh = storageLow + m_storageExtents[d];
        int64_t shapeLow = lowerBounds[d];
        int64_t shapeHigh = shapeLow + extents[d];
        low[d] = std::min(storageLow, shapeLow);
        high[d] = std::max(storageHigh, shapeHigh);
        // For storage 1 to 8 and a shape that now reaches 9, low is 1 and high is 10, one past the
        // end. The range is 9 and the room 4, so the new storage has 13 elements, 1 to 13.
        int64_t room = (high[d] - low[d]) / 2;
        // Subscripts end at maxSubscript above and at the 32-bit range below.
        roomAbove[d] = shapeHigh > storageHigh ? std::min<int64_t>(room, maxSubscript + int64_t{1} - high[d]) : 0;
        roomBelow[d] = shapeLow < storageLow ? std::min<int64_t>(room, low[d] - std::numeric_limits<int32_t>::min()) : 0;
    }
    // Less room while the whole would pass the limits; with none left (rooms are below 2^33)
    // the storage is the range both need, or at the last the new shape alone, which the
    // caller has checked.
    for (int halvings = 0; halvings <= 33; ++halvings) {
        uint64_t elements = 1;
        bool fits = true;
        for (size_t d = 0; d < n && fits; ++d) {
            elements *= static_cast<uint64_t>(high[d] - low[d] + (roomBelow[d] >> halvings) + (roomAbove[d] >> halvings));
            // The loop stops at the first product over the limits, so a too large one is never
            // multiplied further and cannot overflow.
            fits = withinLimits(elements);
        }
        if (fits) {
            storageExtents.resize(n);
            storageLowerBounds.resize(n);
            for (size_t d = 0; d < n; ++d) {
                storageLowerBounds[d] = static_cast<int32_t>(low[d] - (roomBelow[d] >> halvings));
                storageExtents[d] = static_cast<int32_t>(high[d] - low[d] + (roomBelow[d] >> halvings) +
                                                         (roomAbove[d] >> halvings));
            }
            storageElements = elements;
            return;
        }
    }
    // Reached when spare room left in other dimensions makes even the joint range too large.
    // Dropping that room loses no element, because the new shape contains the whole old one.
    storageExtents = extents;
    storageLowerBounds = lowerBounds;
    storageElements = 1;
    for (int32_t extent : extents) storageElements *= static_cast<uint64_t>(extent);
}

void sclArray::readValue(const sclVariableReference& reference, gvalue& value) {
    elementValue(elementAddress(reference.subscripts), value);
}

void sclStringArray::elementValue(int64_t element, gvalue& value) const {
    gstr text;
    // An element outside the shape reads as an empty string and not as an error.
    if (element < 0) text.assign("", 0);
    else text.assignFrom(storage()[element]);
    value.setString(std::move(text));
}

int sclStringArray::setValue(const sclVariableReference& reference, gvalue& value) {
    // The kind is tested before the address, so a wrong kind is answered with 0 and becomes a
    // script error, while a missing element throws logic_error because parseReference should have
    // made it.
    if (value.kind() != gvalue::kindString) return 0;
    int64_t element = elementAddress(reference.subscripts);
    if (element < 0) throw std::logic_error("element out of bounds in sclStringArray::setValue()");
    storage()[element].take(value.text);
    return 1;
}

void sclNumericalArray::elementValue(int64_t element, gvalue& value) const {
    // Unlike sclNumericalVariable the array stores no range bits, so the value is set through
    // sclSetReal from the number alone.
    sclSetReal(value, element < 0 ? 0.0 : storage()[element]);
}

int sclNumericalArray::setValue(const sclVariableReference& reference, gvalue& value) {
    if (value.kind() != gvalue::kindReal) return 0;
    int64_t element = elementAddress(reference.subscripts);
    if (element < 0) throw std::logic_error("element out of bounds in sclNumericalArray::setValue()");
    storage()[element] = value.number.real;
    return 1;
}

void sclBooleanArray::elementValue(int64_t element, gvalue& value) const {
    // As with the scalar, a text left in value is dropped before the boolean is set.
    if (value.kind() == gvalue::kindString) sclSetReal(value, 0);
    value.setBoolean(element < 0 ? 0 : storage()[element]);
}

int sclBooleanArray::setValue(const sclVariableReference& reference, gvalue& value) {
    if (value.kind() != gvalue::kindBoolean) return 0;
    int64_t element = elementAddress(reference.subscripts);
    if (element < 0) throw std::logic_error("element out of bounds in sclBooleanArray::setValue()");
    // Stored as given, like the scalar's value; elements not yet written read as 0 from the zeroed
    // block.
    storage()[element] = value.number.boolean;
    return 1;
}
