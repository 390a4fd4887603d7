// The table shape shared by the pen, font and brush caches: 11 buckets of singly linked
// entries, each entry a key and the drawing object made for it. Objects are made on first
// request and kept until the program ends, so the pointers handed out stay valid.
//
// Drawing normally happens on the GUI thread only, but a lookup costs little next to the
// drawing itself, so every find-or-create runs under the table's own mutex: a second
// thread that draws (a dialog run outside the GUI thread) can never corrupt a chain or
// make two objects for one key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

template <typename Key, typename Object>
class gobjectCache {
public:
    static constexpr uint32_t bucketCount = 11;

    gobjectCache() = default;
    gobjectCache(const gobjectCache&) = delete;
    gobjectCache& operator=(const gobjectCache&) = delete;
    ~gobjectCache() {
        // Chains are freed one entry at a time so that a long chain cannot exhaust the stack.
        for (auto& head : m_buckets) {
            while (head) head = std::move(head->next);
        }
    }

    // keyWords is the exclusive-or of the key's 32-bit words; make() builds the object
    // when the key is new.
    template <typename Make>
    const Object* get(const Key& key, uint32_t keyWords, Make make) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<Entry>& head = m_buckets[(keyWords ^ 0xAAAAAAAAu) % bucketCount];
        for (Entry* e = head.get(); e != nullptr; e = e->next.get()) {
            if (e->key == key) return &e->object;
        }
        auto entry = std::make_unique<Entry>(Entry{key, make(), nullptr});
        entry->next = std::move(head);
        head = std::move(entry);
        return &head->object;
    }

private:
    struct Entry {
        Key key;
        Object object;
        std::unique_ptr<Entry> next;
    };

    std::mutex m_mutex;
    std::unique_ptr<Entry> m_buckets[bucketCount];
};
