#include "foundation/jhashtable.h"

#include <bit>
#include <cassert>
#include <stdexcept>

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
        h = std::rotl(h, 5) ^ (b & 0x5Fu);
    }
    return h;
}

// --- jhashTable

jhashTable::jhashTable(uint32_t bucketCount)
    : m_bucketCount(bucketCount), m_buckets(new jhashKeyedNode*[bucketCount]()) {
    // Bucket counts are constants of the code; a table without buckets cannot hold a key.
    assert(bucketCount > 0);
}

void jhashTable::clear() {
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

int32_t jhashTable::count() const {
    int32_t n = 0;
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        for (const jhashKeyedNode* node = m_buckets[i]; node; node = node->next) ++n;
    }
    return n;
}

void jhashTable::swap(jhashTable& other) noexcept {
    std::swap(m_bucketCount, other.m_bucketCount);
    m_buckets.swap(other.m_buckets);
}

// --- jhashImplementedTable

template <class Key>
jhashKeyedNode* jhashImplementedTable<Key>::find(const Key& key) const {
    for (jhashKeyedNode* node = m_buckets[bucketOf(key)]; node; node = node->next) {
        if (equals(keyOf(node), key)) return node;
    }
    return nullptr;
}

template <class Key>
int jhashImplementedTable<Key>::insert(jhashKeyedNode* node) {
    const Key& key = keyOf(node);
    jhashKeyedNode** link = &m_buckets[bucketOf(key)];
    while (*link) {
        if (equals(keyOf(*link), key)) return 0;
        link = &(*link)->next;
    }
    *link = node;
    return 1;
}

template <class Key>
jhashKeyedNode* jhashImplementedTable<Key>::remove(jhashKeyedNode* node) {
    jhashKeyedNode** link = &m_buckets[bucketOf(keyOf(node))];
    if (!*link) throw std::logic_error("empty table in jhashImplementedTable::remove()");
    while (*link != node) {
        if (!*link) throw std::logic_error("not in the table in jhashImplementedTable::remove()");
        link = &(*link)->next;
    }
    *link = node->next;
    node->next = nullptr;
    return node;
}

template class jhashImplementedTable<gstr>;
template class jhashImplementedTable<uint32_t>;

// --- jhashDatabaseTable

jhashDatabaseTable::~jhashDatabaseTable() { clear(); }

jhashDatabaseNode* jhashDatabaseTable::crossReference(const gstr& name, int32_t& counter) {
    if (jhashDatabaseNode* found = find(name)) return found;
    std::unique_ptr<jhashDatabaseNode> node(createNode());
    node->name.assignFrom(name);
    if (!insert(node.get())) throw std::logic_error("enter failed in jhashDatabaseTable::crossReference()");
    ++counter;
    return node.release();
}

// --- jhashIterator

jhashTable* jhashIterator::reset(jhashTable* table) noexcept {
    m_table = table;
    m_bucket = -1;
    m_current = nullptr;
    return table;
}

int jhashIterator::get(jhashKeyedNode*& node) {
    if (!m_table) throw std::logic_error("unitialized iterator in jhashIterator::get()");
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
