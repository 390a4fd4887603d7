#include "scl/sclvariable.h"

#include <new>
#include <stdexcept>

#include "scl/sclerror.h"
#include "scl/scltask.h"

bool sclVariableReference::operator==(const sclVariableReference& other) const noexcept {
    if (variable != other.variable) return false;
    size_t n = variable ? static_cast<size_t>(variable->dimensionCount()) : 0;
    if (subscripts.size() < n || other.subscripts.size() < n) return subscripts == other.subscripts;
    for (size_t i = 0; i < n; ++i)
        if (subscripts[i] != other.subscripts[i]) return false;
    return true;
}

// --- sclVariable

int sclVariable::execute(sclTask& task, int) {
    sclVariableReference reference;
    sclKeyword* word = parseReference(task, reference, 0);
    const char* equalSign = task.wordStart;
    if (word != &sclWords::equal) word->generateReferenceTermError(task, 1, 0);
    gvalue value;
    word = parseExpression(task.parseKeyword(1), task, value, 0);
    int state = word->statementEndState();
    if (!state) word->generateExpressionTermError(task);
    if (!reference.variable->setValue(reference, value)) throw sclError(equalSign, 82);
    return state;
}

sclKeyword* sclVariable::parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) {
    if (arrayExpected) throw sclError(task.wordStart, 128);
    reference.variable = this;
    reference.subscripts.clear();
    return task.parseKeyword(0);
}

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
    if (dimensionCount() != 1) return 0;
    sclVariableReference reference;
    reference.variable = this;
    reference.subscripts.push_back(index);
    gvalue value;
    readValue(reference, value);
    return value.getReal(out);
}

// --- scalars

void sclStringVariable::getValueDirect(gvalue& value) {
    gstr copy;
    copy.assignFrom(m_value);
    value.setString(std::move(copy));
}
void sclStringVariable::readValue(const sclVariableReference&, gvalue& value) { getValueDirect(value); }
int sclStringVariable::setValue(const sclVariableReference&, gvalue& value) {
    if (value.kind() != gvalue::kindString) return 0;
    m_value.take(value.text);
    return 1;
}
int sclStringVariable::setValueCopy(const gvalue& value) {
    if (value.kind() != gvalue::kindString) return 0;
    m_value.assignFrom(value.text);
    return 1;
}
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

void sclNumericalVariable::getValueDirect(gvalue& value) { sclSetReal(value, m_value); }
void sclNumericalVariable::readValue(const sclVariableReference&, gvalue& value) { sclSetReal(value, m_value); }
int sclNumericalVariable::setValue(const sclVariableReference&, gvalue& value) {
    if (value.kind() != gvalue::kindReal) return 0;
    m_value = value.number.real;
    return 1;
}
int sclNumericalVariable::setValueCopy(const gvalue& value) {
    if (value.kind() != gvalue::kindReal) return 0;
    m_value = value.number.real;
    return 1;
}
int sclNumericalVariable::getReal(double& out) const {
    out = m_value;
    return 1;
}
int sclNumericalVariable::setReal(double in) {
    m_value = in;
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
    m_value = in;
    return 1;
}

// --- arrays

void sclArray::getValueDirect(gvalue&) { throw std::logic_error("sclWord::getValueDirect() was called!"); }

int64_t sclArray::elementAddress(const std::vector<int32_t>& subscripts) const {
    size_t n = m_extents.size();
    if (!hasStorage() || subscripts.size() != n) return -1;
    int64_t offset = 0;
    for (size_t d = n; d-- > 0;) {
        int64_t k = static_cast<int64_t>(subscripts[d]) - m_lowerBounds[d];
        if (k < 0 || k >= m_extents[d]) return -1;
        offset = offset * m_extents[d] + k;
    }
    return offset;
}

sclKeyword* sclArray::readSubscripts(std::vector<int32_t>& subscripts, sclTask& task, int create) {
    const char* bracket = task.wordStart;
    size_t n = m_extents.size();
    subscripts.clear();
    for (;;) {
        const char* start = task.cursor;
        gvalue value;
        sclKeyword* word = parseExpression(task.parseKeyword(1), task, value, 0);
        if (word->statementEndState()) throw sclError(bracket, 98);
        if (word != &sclWords::parameterSeparator && word != &sclWords::closeSubscript)
            word->generateExpressionTermError(task);
        if (!create) {
            bool last = subscripts.size() + 1 == n;
            if (last && word != &sclWords::closeSubscript) throw sclError(task.wordStart, 80);
            if (!last && word != &sclWords::parameterSeparator) throw sclError(task.wordStart, 77);
        }
        int32_t k = 0;
        if (!value.getInt(k) || k > maxSubscript) throw sclError(start, 25);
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
        allocate(1);
    } catch (const std::bad_alloc&) {
        throw sclError(task.wordStart, 1);
    }
    commit();
    m_extents.assign(subscripts.size(), 1);
    m_lowerBounds = subscripts;
    return next;
}

sclKeyword* sclArray::parseValue(sclTask& task, gvalue& value, int) {
    const char* name = task.wordStart;
    sclKeyword* word = task.parseKeyword(0);
    if (word == &sclWords::openParenthesis) throw sclError(name, 24);
    if (word != &sclWords::openSubscript) throw sclError(task.wordStart, 0);
    std::vector<int32_t> subscripts;
    sclKeyword* next = hasStorage() ? readIndeces(subscripts, task) : readIndecesAndCreate(subscripts, task);
    elementValue(elementAddress(subscripts), value);
    return next;
}

sclKeyword* sclArray::parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) {
    const char* name = task.wordStart;
    reference.variable = this;
    reference.subscripts.clear();
    if (arrayExpected) {
        if (dimensionCount() != arrayExpected) throw sclError(name, 127);
        return task.parseKeyword(0);
    }
    sclKeyword* word = task.parseKeyword(0);
    if (word != &sclWords::openSubscript) throw sclError(task.wordStart, 0);
    if (!hasStorage()) return readIndecesAndCreate(reference.subscripts, task);
    sclKeyword* next = readIndeces(reference.subscripts, task);
    if (elementAddress(reference.subscripts) < 0) growToInclude(reference.subscripts, name);
    return next;
}

void sclArray::growToInclude(const std::vector<int32_t>& subscripts, const char* namePosition) {
    size_t n = m_extents.size();
    std::vector<int32_t> extents(n), lowerBounds(n);
    // Sizes in 64 bits, checked dimension by dimension so that no product can overflow.
    uint64_t elements = 1;
    for (size_t d = 0; d < n; ++d) {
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
        if (elements > maxElements || elements * static_cast<uint64_t>(elementSize()) > maxByteSize)
            throw sclError(namePosition, 1);
        extents[d] = static_cast<int32_t>(extent);
        lowerBounds[d] = static_cast<int32_t>(lower);
    }
    try {
        allocate(elements);
    } catch (const std::bad_alloc&) {
        throw sclError(namePosition, 1);
    }
    // Every old element keeps its subscripts: walk the old shape with a counter, the first
    // subscript fastest, and place each element at its offset in the new shape.
    std::vector<int64_t> index(n, 0);
    for (int64_t from = 0; from < m_elementCount; ++from) {
        int64_t to = 0;
        for (size_t d = n; d-- > 0;)
            to = to * extents[d] + (index[d] + m_lowerBounds[d] - lowerBounds[d]);
        moveElement(from, to);
        for (size_t d = 0; d < n; ++d) {
            if (++index[d] < m_extents[d]) break;
            index[d] = 0;
        }
    }
    commit();
    m_extents = std::move(extents);
    m_lowerBounds = std::move(lowerBounds);
}

void sclArray::readValue(const sclVariableReference& reference, gvalue& value) {
    elementValue(elementAddress(reference.subscripts), value);
}

void sclStringArray::elementValue(int64_t element, gvalue& value) const {
    gstr text;
    if (element < 0) text.assign("", 0);
    else text.assignFrom(storage()[element]);
    value.setString(std::move(text));
}

int sclStringArray::setValue(const sclVariableReference& reference, gvalue& value) {
    if (value.kind() != gvalue::kindString) return 0;
    int64_t element = elementAddress(reference.subscripts);
    if (element < 0) throw std::logic_error("element out of bounds in sclStringArray::setValue()");
    storage()[element].take(value.text);
    return 1;
}

void sclNumericalArray::elementValue(int64_t element, gvalue& value) const {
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
    if (value.kind() == gvalue::kindString) sclSetReal(value, 0);
    value.setBoolean(element < 0 ? 0 : storage()[element]);
}

int sclBooleanArray::setValue(const sclVariableReference& reference, gvalue& value) {
    if (value.kind() != gvalue::kindBoolean) return 0;
    int64_t element = elementAddress(reference.subscripts);
    if (element < 0) throw std::logic_error("element out of bounds in sclBooleanArray::setValue()");
    storage()[element] = value.number.boolean;
    return 1;
}
