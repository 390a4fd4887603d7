// The variables of an SCL task: scalars and arrays of strings, numbers and booleans. Each
// variable is at once a word of the language (its name is read by the lexer) and a node of
// its task's variable table. Arrays take their dimension count from their first use and
// grow in every direction as elements are written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/gprogramargument.h"
#include "foundation/gstr.h"
#include "foundation/gvalue.h"
#include "foundation/jhashtable.h"
#include "scl/sclkeyword.h"

class sclVariable;

// One variable, or one element of an array with its subscripts.
struct sclVariableReference {
    sclVariable* variable = nullptr;
    std::vector<int32_t> subscripts;

    // Same variable and, for each of its dimensions, the same subscript.
    bool operator==(const sclVariableReference& other) const noexcept;
};

class sclVariable : public sclWord, public jhashKeyedNode {
public:
    enum : int32_t { kindString = 1, kindNumber = 2, kindBoolean = 4 };

    explicit sclVariable(gstr&& name) : m_name(std::move(name)) {}

    const void* getKey() const override { return &m_name; }
    const gstr& name() const noexcept { return m_name; }

    // The assignment statement.
    int execute(sclTask& task, int state) override;
    // A scalar's reference (arrays read their subscripts).
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;

    // Typed operations, in this order. Each answers 1 when the variable has that kind and
    // did the work, else 0.
    virtual int32_t variableKind() const = 0;
    virtual int32_t dimensionCount() const { return 0; }
    virtual void readValue(const sclVariableReference& reference, gvalue& value) = 0;
    virtual int setValue(const sclVariableReference& reference, gvalue& value) = 0;
    virtual int setValueCopy(const gvalue& value);
    virtual int takeString(gstr& out);
    virtual int getString(gstr& out) const;
    virtual int getReal(double& out) const;
    virtual int getBoolean(int32_t& out) const;
    virtual int moveString(gstr& in);
    virtual int setString(const gstr& in);
    virtual int setReal(double in);
    virtual int setBoolean(int32_t in);

    // The number at one subscript of a one-dimensional number array, for host code that
    // reads result arrays.
    int getRealElement(int32_t index, double& out);

private:
    gstr m_name;
};

class sclStringVariable final : public sclVariable {
public:
    using sclVariable::sclVariable;
    // The assignment statement of a plain variable, which needs no reference.
    int execute(sclTask& task, int state) override;
    void getValueDirect(gvalue& value) override;
    int32_t variableKind() const override { return kindString; }
    void readValue(const sclVariableReference& reference, gvalue& value) override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
    int setValueCopy(const gvalue& value) override;
    int takeString(gstr& out) override;
    int getString(gstr& out) const override;
    int moveString(gstr& in) override;
    int setString(const gstr& in) override;
    const gstr& text() const noexcept { return m_value; }
    // The value itself, for statements that build it in place.
    gstr& textForUpdate() noexcept { return m_value; }

private:
    gstr m_value;   // null until set
};

class sclNumericalVariable final : public sclVariable {
public:
    using sclVariable::sclVariable;
    // The assignment statement of a plain variable, which needs no reference.
    int execute(sclTask& task, int state) override;
    void getValueDirect(gvalue& value) override;
    int32_t variableKind() const override { return kindNumber; }
    void readValue(const sclVariableReference& reference, gvalue& value) override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
    int setValueCopy(const gvalue& value) override;
    int getReal(double& out) const override;
    int setReal(double in) override;
    double realValue() const noexcept { return m_value; }
    int32_t rangeFlags() const noexcept { return m_flags; }
    // setReal without a call for the common whole numbers.
    void storeReal(double in) noexcept {
        m_value = in;
        m_flags = sclClassifyReal(in);
    }
    // Stores a number with the range bits the interpreter worked out for it.
    void storeWithFlags(double in, int32_t flags) noexcept {
        m_value = in;
        m_flags = flags;
    }

private:
    double m_value = 0;
    // The range bits of m_value, kept with it so that reading the variable need not work
    // them out again.
    int32_t m_flags = gvalue::classifyWhole(0);
};

class sclBooleanVariable final : public sclVariable {
public:
    using sclVariable::sclVariable;
    // The assignment statement of a plain variable, which needs no reference.
    int execute(sclTask& task, int state) override;
    void getValueDirect(gvalue& value) override;
    int32_t variableKind() const override { return kindBoolean; }
    void readValue(const sclVariableReference& reference, gvalue& value) override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
    int setValueCopy(const gvalue& value) override;
    int getBoolean(int32_t& out) const override;
    int setBoolean(int32_t in) override;

private:
    int32_t m_value = 0;
};

// An array: no storage and no dimensions until its first subscripted use. Its shape (the
// extents and lower bounds a program sees) grows exactly as far as its elements are
// written; the storage behind it grows ahead of the shape, so that an array filled element
// by element is copied a number of times that grows with the log of its size, not its size.
class sclArray : public sclVariable {
public:
    // Subscripts may not exceed this.
    static constexpr int32_t maxSubscript = 536870911;
    // The byte size (elements times elementSize) may not exceed this.
    static constexpr uint64_t maxByteSize = 4294967295u;
    // The most elements one array may hold, whatever their size: beyond this a program gets
    // "Array too large" rather than exhausting the station computer's memory.
    static constexpr uint64_t maxElements = uint64_t{1} << 24;

    using sclVariable::sclVariable;

    void getValueDirect(gvalue& value) override;
    sclKeyword* parseValue(sclTask& task, gvalue& value, int signAllowed) override;
    sclKeyword* parseReference(sclTask& task, sclVariableReference& reference, int arrayExpected) override;
    int32_t dimensionCount() const override { return static_cast<int32_t>(m_extents.size()); }
    void readValue(const sclVariableReference& reference, gvalue& value) override;

    // The value of the element at that index of the storage, or of none (-1: outside).
    virtual void elementValue(int64_t element, gvalue& value) const = 0;
    virtual int32_t elementSize() const = 0;

    bool hasStorage() const noexcept { return m_elementCount > 0; }
    // The storage index of the element, or -1 when a subscript is outside its dimension.
    int64_t elementAddress(const std::vector<int32_t>& subscripts) const;
    const std::vector<int32_t>& extents() const noexcept { return m_extents; }
    const std::vector<int32_t>& lowerBounds() const noexcept { return m_lowerBounds; }

    // Reads one subscript per dimension up to "]" (the "[" has been read); returns the word
    // after "]".
    sclKeyword* readIndeces(std::vector<int32_t>& subscripts, sclTask& task);
    // For an array not yet in use: reads any number of subscripts up to "]" and gives the
    // array that many dimensions and the one element named.
    sclKeyword* readIndecesAndCreate(std::vector<int32_t>& subscripts, sclTask& task);

protected:
    // Storage of the element kind: make a zeroed block of n elements; move element `from` of
    // the old block to `to` of the new one; swap the new block in.
    virtual void allocate(uint64_t n) = 0;
    virtual void moveElement(int64_t from, int64_t to) = 0;
    virtual void commit() = 0;

    int64_t m_elementCount = 0;

private:
    // Grows the array so that the subscripts fall inside; throws 1 at namePosition when it
    // cannot be had.
    void growToInclude(const std::vector<int32_t>& subscripts, const char* namePosition);
    // Storage for the new shape: the old storage's shape widened to hold it, with room to
    // spare on each side where the shape outgrew the storage, as far as the limits allow.
    void storageShapeFor(const std::vector<int32_t>& extents, const std::vector<int32_t>& lowerBounds,
                         std::vector<int32_t>& storageExtents, std::vector<int32_t>& storageLowerBounds,
                         uint64_t& storageElements) const;
    bool withinLimits(uint64_t elements) const noexcept {
        return elements <= maxElements && elements * static_cast<uint64_t>(elementSize()) <= maxByteSize;
    }
    sclKeyword* readSubscripts(std::vector<int32_t>& subscripts, sclTask& task, int create);

    std::vector<int32_t> m_extents;
    std::vector<int32_t> m_lowerBounds;
    // The shape of the storage: it holds the array's shape, and room to grow into.
    std::vector<int32_t> m_storageExtents;
    std::vector<int32_t> m_storageLowerBounds;
};

template <class Element>
class sclTypedArray : public sclArray {
public:
    using sclArray::sclArray;

protected:
    void allocate(uint64_t n) override {
        m_next.reset(new Element[n]());
        m_nextCount = static_cast<int64_t>(n);
    }
    void moveElement(int64_t from, int64_t to) override { m_next[to] = std::move(m_storage[from]); }
    void commit() override {
        m_storage = std::move(m_next);
        m_elementCount = m_nextCount;
    }
    Element* storage() const noexcept { return m_storage.get(); }

private:
    std::unique_ptr<Element[]> m_storage;
    std::unique_ptr<Element[]> m_next;
    int64_t m_nextCount = 0;
};

class sclStringArray : public sclTypedArray<gstr> {
public:
    using sclTypedArray::sclTypedArray;
    int32_t variableKind() const override { return kindString; }
    int32_t elementSize() const override { return 8; }
    void elementValue(int64_t element, gvalue& value) const override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
};

class sclNumericalArray : public sclTypedArray<double> {
public:
    using sclTypedArray::sclTypedArray;
    int32_t variableKind() const override { return kindNumber; }
    int32_t elementSize() const override { return 8; }
    void elementValue(int64_t element, gvalue& value) const override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
};

class sclBooleanArray : public sclTypedArray<int32_t> {
public:
    using sclTypedArray::sclTypedArray;
    int32_t variableKind() const override { return kindBoolean; }
    int32_t elementSize() const override { return 4; }
    void elementValue(int64_t element, gvalue& value) const override;
    int setValue(const sclVariableReference& reference, gvalue& value) override;
};
