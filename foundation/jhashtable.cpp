/*
 * Chained hashing in which a new node goes to the end of its chain, so a walk shows a bucket's
 * nodes in the order they were entered. Lookup, entry and removal hash the key with the table's
 * virtual hash and pick the chain by its remainder. Once a table is crowded, insert builds an
 * index beside the chains, and from then on insert and remove must update both until clear drops
 * it. The iterator reads only the chains, so the index never alters a walk.
 */
#include "foundation/jhashtable.h"

#include <bit>
#include <cassert>
#include <stdexcept>
#include <unordered_map>

// --- key policies

uint32_t jhashCaseSensitiveKey::hash(const gstr& key) noexcept {
    uint32_t h = 0x0AAAAAAAu;
    const char* bytes = key.data();
    for (int32_t i = 0; i < key.length(); ++i) {
        // The byte enters as a signed value, so bytes 0x80 to 0xFF set the upper 24 bits.
        int32_t b = static_cast<signed char>(bytes[i]);
        h = std::rotl(h, 5) ^ static_cast<uint32_t>(b);
    }
    return h;
}

uint32_t jhashCaseInsensitiveKey::hash(const gstr& key) noexcept {
    uint32_t h = 0xAAAAAAAAu;
    const char* bytes = key.data();
    for (int32_t i = 0; i < key.length(); ++i) {
        uint32_t b = static_cast<unsigned char>(bytes[i]);
        // The mask clears bits 5 and 7, so P (0x50) and p (0x70) both enter as 0x50. Other
        // characters may collide too, which costs only an extra comparison, since equals decides.
        h = std::rotl(h, 5) ^ (b & 0x5Fu);
    }
    return h;
}

// --- jhashTable

struct jhashTable::fastIndex {
    // A multimap, because different keys can share a full 32-bit hash.
    std::unordered_multimap<uint32_t, jhashKeyedNode*> byHash;
    std::unique_ptr<jhashKeyedNode*[]> tails;
};

namespace {
// Below this many nodes per bucket the chains are short enough to walk.
constexpr int32_t indexThresholdPerBucket = 4;
// With 7 buckets the per-bucket limit is passed at 29 nodes, but the index waits for 64; with 100
// buckets it comes at 401.
constexpr int32_t indexThresholdMinimum = 64;
}  // namespace

// Defined here because destroying m_index needs the complete fastIndex.
jhashTable::~jhashTable() = default;

void jhashTable::dropIndex() noexcept { m_index.reset(); }

jhashTable::jhashTable(uint32_t bucketCount)
    : m_bucketCount(bucketCount), m_buckets(new jhashKeyedNode*[bucketCount]()) {
    // Bucket counts are constants of the code; a table without buckets cannot hold a key.
    assert(bucketCount > 0);
}

void jhashTable::clear() {
    // The index holds raw pointers to the nodes about to be deleted.
    dropIndex();
    m_count = 0;
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        jhashKeyedNode* node = m_buckets[i];
        m_buckets[i] = nullptr;
        while (node) {
            jhashKeyedNode* following = node->next;
            delete node;
            node = following;
        }
    }
}

// Reads the counter that insert, remove, clear and swap maintain, without a walk.
int32_t jhashTable::count() const { return m_count; }

// The index refers to the exchanged chains, so it must move with them. The virtual hash and equals
// stay behind, so both tables must hash and compare alike.
void jhashTable::swap(jhashTable& other) noexcept {
    std::swap(m_bucketCount, other.m_bucketCount);
    m_buckets.swap(other.m_buckets);
    std::swap(m_count, other.m_count);
    m_index.swap(other.m_index);
}

// --- jhashImplementedTable

template <class Key>
void jhashImplementedTable<Key>::buildIndex() {
    auto index = std::make_unique<fastIndex>();
    index->tails.reset(new jhashKeyedNode*[m_bucketCount]());
    index->byHash.reserve(static_cast<size_t>(m_count) * 2);
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        for (jhashKeyedNode* node = m_buckets[i]; node; node = node->next) {
            index->byHash.emplace(hash(keyOf(node)), node);
            // Each node overwrites the one before it, leaving the chain's last node.
            index->tails[i] = node;
        }
    }
    m_index = std::move(index);
}

template <class Key>
jhashKeyedNode* jhashImplementedTable<Key>::find(const Key& key) const {
    const uint32_t h = hash(key);
    if (m_index) {
        // Keys are unique in a table, so at most one node of that hash value is equal.
        auto [first, last] = m_index->byHash.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (equals(keyOf(it->second), key)) return it->second;
        }
        return nullptr;
    }
    for (jhashKeyedNode* node = m_buckets[h % m_bucketCount]; node; node = node->next) {
        if (equals(keyOf(node), key)) return node;
    }
    return nullptr;
}

template <class Key>
int jhashImplementedTable<Key>::insert(jhashKeyedNode* node) {
    const Key& key = keyOf(node);
    const uint32_t h = hash(key);
    const uint32_t b = h % m_bucketCount;
    if (m_index) {
        auto [first, last] = m_index->byHash.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (equals(keyOf(it->second), key)) return 0;
        }
        // A null tail means an empty bucket, whose head the node becomes. Being a reference, tail
        // also updates the stored entry below.
        jhashKeyedNode*& tail = m_index->tails[b];
        (tail ? tail->next : m_buckets[b]) = node;
        tail = node;
        m_index->byHash.emplace(h, node);
        ++m_count;
        return 1;
    }
    // Holding the address of the link lets an empty bucket and a chain's end be filled by the same
    // store.
    jhashKeyedNode** link = &m_buckets[b];
    while (*link) {
        if (equals(keyOf(*link), key)) return 0;
        link = &(*link)->next;
    }
    *link = node;
    ++m_count;
    if (m_count >= indexThresholdMinimum &&
        static_cast<int64_t>(m_count) > static_cast<int64_t>(m_bucketCount) * indexThresholdPerBucket) {
        buildIndex();
    }
    return 1;
}

template <class Key>
jhashKeyedNode* jhashImplementedTable<Key>::remove(jhashKeyedNode* node) {
    // The key must be unchanged since insertion, or the search starts in the wrong chain.
    const uint32_t h = hash(keyOf(node));
    const uint32_t b = h % m_bucketCount;
    jhashKeyedNode** link = &m_buckets[b];
    if (!*link) throw std::logic_error("empty table in jhashImplementedTable::remove()");
    // Kept for the tail entry: when the last node leaves, its predecessor becomes the tail, or
    // null if it was alone.
    jhashKeyedNode* previous = nullptr;
    while (*link != node) {
        if (!*link) throw std::logic_error("not in the table in jhashImplementedTable::remove()");
        previous = *link;
        link = &(*link)->next;
    }
    *link = node->next;
    node->next = nullptr;
    --m_count;
    if (m_index) {
        if (m_index->tails[b] == node) m_index->tails[b] = previous;
        auto [first, last] = m_index->byHash.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (it->second == node) {
                m_index->byHash.erase(it);
                break;
            }
        }
    }
    return node;
}

template class jhashImplementedTable<gstr>;
template class jhashImplementedTable<uint32_t>;

// --- jhashDatabaseTable

jhashDatabaseTable::~jhashDatabaseTable() { clear(); }

jhashDatabaseNode* jhashDatabaseTable::crossReference(const gstr& name, int32_t& counter) {
    if (jhashDatabaseNode* found = find(name)) return found;
    // Owns the node until it is in the table, so a refused insert frees it.
    std::unique_ptr<jhashDatabaseNode> node(createNode());
    node->name.assignFrom(name);
    if (!insert(node.get())) throw std::logic_error("enter failed in jhashDatabaseTable::crossReference()");
    ++counter;
    return node.release();
}

// --- jhashIterator

jhashTable* jhashIterator::reset(jhashTable* table) noexcept {
    m_table = table;
    // The first get increments this before use and so starts at bucket 0.
    m_bucket = -1;
    m_current = nullptr;
    return table;
}

int jhashIterator::get(jhashKeyedNode*& node) {
    if (!m_table) throw std::logic_error("unitialized iterator in jhashIterator::get()");
    // The link is read at this call, so the node last returned must still exist. If it was removed
    // meanwhile, its next is null and the rest of its chain is skipped.
    if (m_current && m_current->next) {
        m_current = m_current->next;
        node = m_current;
        return 1;
    }
    for (;;) {
        ++m_bucket;
        if (static_cast<uint32_t>(m_bucket) >= m_table->bucketCount()) {
            reset(nullptr);
            return 0;
        }
        if (jhashKeyedNode* head = m_table->bucket(static_cast<uint32_t>(m_bucket))) {
            m_current = head;
            node = head;
            return 1;
        }
    }
}
