// Intrusive chained hash tables with a bucket count fixed at construction. Every named
// collection of the program lives in one: a node carries its own chain link and shows its
// key through getKey, so one object can be both a station object and a table entry.
// Hashing and key comparison are virtual operations of the table; the exact hash functions
// matter because the iteration order is visible to users.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/gstr.h"

class jhashKeyedNode;

// The chain link: the next node of the same bucket, null at the end.
class jhashNode {
public:
    jhashNode() noexcept = default;
    virtual ~jhashNode() = default;
    jhashNode(const jhashNode&) = delete;
    jhashNode& operator=(const jhashNode&) = delete;

    jhashKeyedNode* next = nullptr;
};

// A node that shows its key. The key's type is the one of the table the node goes into:
// a gstr for the name tables, a uint32_t for the integer tables.
class jhashKeyedNode : public jhashNode {
public:
    virtual const void* getKey() const = 0;
};

// A node keyed by its name (a null name until set).
class jhashNamedNode : public jhashKeyedNode {
public:
    const void* getKey() const override { return &name; }

    gstr name;
};

// A named station object: defined stays 0 while the object is only a placeholder made by
// a reference to it, and becomes 1 once its definition has been read to its END.
class jhashDatabaseNode : public jhashNamedNode {
public:
    int32_t defined = 0;
};

// A node keyed by an unsigned integer.
class jhashIntegerNode : public jhashKeyedNode {
public:
    explicit jhashIntegerNode(uint32_t value = 0) noexcept : key(value) {}
    const void* getKey() const override { return &key; }

    uint32_t key;
};

// --- key policies

// Names compared byte for byte; each byte enters the hash sign-extended.
struct jhashCaseSensitiveKey {
    static uint32_t hash(const gstr& key) noexcept;
    static int equals(const gstr& nodeKey, const gstr& key) noexcept { return nodeKey.compare(key) == 0; }
};

// Names compared without regard to letter case; bit 5 of each byte is dropped from the hash.
struct jhashCaseInsensitiveKey {
    static uint32_t hash(const gstr& key) noexcept;
    static int equals(const gstr& nodeKey, const gstr& key) noexcept {
        return nodeKey.compareNoCase(key) == 0;
    }
};

struct jhashIntegerKey {
    static uint32_t hash(uint32_t key) noexcept { return key ^ 0xAAAAAAAAu; }
    static int equals(uint32_t nodeKey, uint32_t key) noexcept { return nodeKey == key; }
};

// --- tables

// The bucket array. Destroying a table frees only the array: its nodes belong to whoever
// put them there, except in the tables that say otherwise (jhashDatabaseTable).
class jhashTable {
public:
    explicit jhashTable(uint32_t bucketCount);
    virtual ~jhashTable();
    jhashTable(const jhashTable&) = delete;
    jhashTable& operator=(const jhashTable&) = delete;

    // Deletes every node, bucket by bucket and in chain order, and empties every bucket.
    void clear();
    // The number of nodes (a full walk).
    int32_t count() const;
    // Exchanges the bucket counts and bucket arrays; no node is copied or freed.
    void swap(jhashTable& other) noexcept;

    uint32_t bucketCount() const noexcept { return m_bucketCount; }
    jhashKeyedNode* bucket(uint32_t index) const noexcept { return m_buckets[index]; }

protected:
    // Tables keep the fixed bucket count their owners give them, and the order of their
    // chains is what iteration shows. A table that grows far beyond its buckets (a station
    // with a hundred thousand registers in a table of a hundred) would walk long chains on
    // every lookup, so past a few nodes per bucket it also keeps an index from each node's
    // full hash value to the node, and the last node of each chain. Neither changes what
    // the table holds or the order in which it is walked.
    struct fastIndex;
    void dropIndex() noexcept;

    uint32_t m_bucketCount;
    std::unique_ptr<jhashKeyedNode*[]> m_buckets;
    int32_t m_count = 0;
    std::unique_ptr<fastIndex> m_index;
};

// find, insert and remove over the table's hash and equals. Key is gstr or uint32_t.
template <class Key>
class jhashImplementedTable : public jhashTable {
public:
    explicit jhashImplementedTable(uint32_t bucketCount) : jhashTable(bucketCount) {}

    virtual uint32_t hash(const Key& key) const = 0;
    virtual int equals(const Key& nodeKey, const Key& key) const = 0;

    // The first node of the key's chain whose key equals the given one, or null.
    jhashKeyedNode* find(const Key& key) const;
    // 1 when the node was appended to its chain; 0 (table unchanged, node not taken) when
    // a node with an equal key is already there. The node's next must be null.
    int insert(jhashKeyedNode* node);
    // Unlinks that very node (by address), clears its next and returns it.
    jhashKeyedNode* remove(jhashKeyedNode* node);

protected:
    uint32_t bucketOf(const Key& key) const { return hash(key) % m_bucketCount; }
    void buildIndex();
    static const Key& keyOf(const jhashKeyedNode* node) { return *static_cast<const Key*>(node->getKey()); }
};

extern template class jhashImplementedTable<gstr>;
extern template class jhashImplementedTable<uint32_t>;

// Case-sensitive names.
class jhashStringTable : public jhashImplementedTable<gstr> {
public:
    explicit jhashStringTable(uint32_t bucketCount) : jhashImplementedTable<gstr>(bucketCount) {}
    uint32_t hash(const gstr& key) const override { return jhashCaseSensitiveKey::hash(key); }
    int equals(const gstr& nodeKey, const gstr& key) const override {
        return jhashCaseSensitiveKey::equals(nodeKey, key);
    }
};

// Names in any letter case (the keyword table, the object kinds, the image index).
class jhashNoCaseTable : public jhashImplementedTable<gstr> {
public:
    explicit jhashNoCaseTable(uint32_t bucketCount) : jhashImplementedTable<gstr>(bucketCount) {}
    uint32_t hash(const gstr& key) const override { return jhashCaseInsensitiveKey::hash(key); }
    int equals(const gstr& nodeKey, const gstr& key) const override {
        return jhashCaseInsensitiveKey::equals(nodeKey, key);
    }
};

// Unsigned integer keys (nodes such as jhashIntegerNode).
class jhashIntegerTable : public jhashImplementedTable<uint32_t> {
public:
    explicit jhashIntegerTable(uint32_t bucketCount) : jhashImplementedTable<uint32_t>(bucketCount) {}
    uint32_t hash(const uint32_t& key) const override { return jhashIntegerKey::hash(key); }
    int equals(const uint32_t& nodeKey, const uint32_t& key) const override {
        return jhashIntegerKey::equals(nodeKey, key);
    }
};

// A table of named station objects of one kind. It owns its nodes (deletes them when
// destroyed) and makes blank nodes of its kind for names that are referred to before
// they are defined.
class jhashDatabaseTable : public jhashStringTable {
public:
    explicit jhashDatabaseTable(uint32_t bucketCount) : jhashStringTable(bucketCount) {}
    ~jhashDatabaseTable() override;

    // A blank, undefined node of the table's own kind.
    virtual jhashDatabaseNode* createNode() = 0;

    // The node of that name; when there is none, a new placeholder (defined 0) with that
    // name is made, entered and counted in counter.
    jhashDatabaseNode* crossReference(const gstr& name, int32_t& counter);

    // The table holds only nodes of its kind, so these hand them out as such.
    jhashDatabaseNode* find(const gstr& key) const {
        return static_cast<jhashDatabaseNode*>(jhashStringTable::find(key));
    }
    int insert(jhashDatabaseNode* node) { return jhashStringTable::insert(node); }
    jhashDatabaseNode* remove(jhashDatabaseNode* node) {
        return static_cast<jhashDatabaseNode*>(jhashStringTable::remove(node));
    }
};

// Walks a table bucket by bucket in index order and each chain in order. After the end
// it is unbound; a further get throws.
class jhashIterator {
public:
    jhashIterator() noexcept = default;
    explicit jhashIterator(jhashTable* table) noexcept { reset(table); }

    // Binds to the table, before its first node; returns the table.
    jhashTable* reset(jhashTable* table) noexcept;

    // 1 with the next node, or 0 at the end (and the iterator becomes unbound).
    int get(jhashKeyedNode*& node);

    // For callers that know the kind of node their table holds.
    template <class Node>
    int get(Node*& node) {
        jhashKeyedNode* found = nullptr;
        int result = get(found);
        node = static_cast<Node*>(found);
        return result;
    }

private:
    jhashTable* m_table = nullptr;
    int32_t m_bucket = -1;
    jhashKeyedNode* m_current = nullptr;
};
