// garray: a short list of plain values (object addresses, 32-bit values) that grows by
// exactly one element per push; push hands back the element. gstrPtrArray owns the
// strings it lists. garrayMap keeps objects under unsigned keys and walks them in
// ascending key order.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "foundation/gmallocarray.h"
#include "foundation/gsortedlist.h"
#include "foundation/gstr.h"

template <class T>
class garray {
    static_assert(std::is_trivially_copyable_v<T>, "garray holds trivially copyable values");

public:
    garray() noexcept = default;
    garray(const garray& other) { *this = other; }
    ~garray() { std::free(m_items); }

    garray& operator=(const garray& other) {
        if (this == &other) return *this;
        m_items = gplainStorage::resize(m_items, other.m_count);
        m_count = m_items ? other.m_count : 0;
        if (m_count > 0) std::memcpy(static_cast<void*>(m_items), other.m_items, static_cast<size_t>(m_count) * sizeof(T));
        return *this;
    }

    int32_t count() const noexcept { return m_count; }
    T* items() noexcept { return m_items; }
    const T* items() const noexcept { return m_items; }
    T& operator[](int32_t i) noexcept { return m_items[i]; }
    const T& operator[](int32_t i) const noexcept { return m_items[i]; }

    // Appends the element and returns it.
    T push(T element) {
        m_items = gplainStorage::resize(m_items, m_count + 1);
        m_items[m_count++] = element;
        return element;
    }

    // Frees the storage; the array is empty.
    void clear() noexcept {
        std::free(m_items);
        m_items = nullptr;
        m_count = 0;
    }

protected:
    T* m_items = nullptr;
    int32_t m_count = 0;
};

// A list of strings that it owns: each one is deleted with the list, last first.
class gstrPtrArray : public garray<gstr*> {
public:
    gstrPtrArray() noexcept = default;
    gstrPtrArray(const gstrPtrArray&) = delete;
    gstrPtrArray& operator=(const gstrPtrArray&) = delete;
    ~gstrPtrArray() { deleteStrings(); }

    // Deletes the strings as well as the storage, so that none is lost.
    void clear() noexcept {
        deleteStrings();
        garray<gstr*>::clear();
    }

private:
    void deleteStrings() noexcept {
        while (m_count > 0) {
            --m_count;
            delete m_items[m_count];
        }
    }
};

// The key node of a garrayMap: the key and the index of its object in the map's array.
struct garrayMapNode {
    garrayMapNode* next = nullptr;
    uint32_t key = 0;
    int32_t index = 0;
};

template <class objectType>
class garrayMapIterator;

// Objects under unique unsigned keys. The map does not own the objects; their owner
// deletes them (for instance by walking the map).
template <class objectType>
class garrayMap {
public:
    garrayMap() noexcept = default;
    garrayMap(const garrayMap&) = delete;
    garrayMap& operator=(const garrayMap&) = delete;

    // 1 when added; 0 (nothing added) when the key is already present.
    int add(objectType* object, uint32_t key) {
        auto* node = new garrayMapNode;
        node->key = key;
        node->index = m_objects.count();
        if (!m_keys.insert(node)) {
            delete node;
            return 0;
        }
        m_objects.push(object);
        return 1;
    }

    // The object under that key, or null.
    objectType* find(uint32_t key) const {
        const garrayMapNode* node = m_keys.find(key);
        return node ? m_objects[node->index] : nullptr;
    }

    int32_t count() const noexcept { return m_objects.count(); }
    // The objects in the order they were added.
    const garray<objectType*>& objects() const noexcept { return m_objects; }

private:
    friend class garrayMapIterator<objectType>;

    garray<objectType*> m_objects;
    gsortedList<garrayMapNode> m_keys;
};

// Walks a map in ascending key order. It stays bound to its map: after reporting the end
// it starts again from the smallest key.
template <class objectType>
class garrayMapIterator {
public:
    garrayMapIterator() noexcept = default;
    explicit garrayMapIterator(const garrayMap<objectType>* map) noexcept : m_map(map) {}

    void reset(const garrayMap<objectType>* map) noexcept {
        m_map = map;
        m_current = nullptr;
    }

    // 1 with the next object and its key; 0 after the last one.
    int get(objectType*& object, uint32_t& key) {
        if (!m_map) throw std::logic_error("unitialized iterator in garrayMapIterator<objectType>::get()");
        m_current = m_current ? m_current->next : m_map->m_keys.head();
        if (!m_current) return 0;
        object = m_map->m_objects[m_current->index];
        key = m_current->key;
        return 1;
    }

private:
    const garrayMap<objectType>* m_map = nullptr;
    const garrayMapNode* m_current = nullptr;
};
