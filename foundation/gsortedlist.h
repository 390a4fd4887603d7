// gsortedList: a singly linked list kept in ascending key order, one node per key. It works
// on any node type with a `next` link to its own type and a `key` (uint32_t or double); the
// list touches nothing else of a node, and owns the nodes it holds.
#pragma once

#include <cstdint>
#include <type_traits>

template <class Node>
class gsortedList {
public:
    gsortedList() noexcept = default;
    gsortedList(const gsortedList&) = delete;
    gsortedList& operator=(const gsortedList&) = delete;
    ~gsortedList() { clear(); }

    Node* head() const noexcept { return m_head; }

    // 1 when the node was linked in at its place; 0 (list unchanged, node not taken) when
    // its key is already present. For unsigned keys.
    int insert(Node* node) {
        static_assert(std::is_same_v<std::remove_cv_t<decltype(node->key)>, uint32_t>,
                      "insert is for nodes with an unsigned key");
        return insertInOrder(node);
    }
    // The same for double keys.
    int insertDouble(Node* node) {
        static_assert(std::is_same_v<std::remove_cv_t<decltype(node->key)>, double>,
                      "insertDouble is for nodes with a double key");
        return insertInOrder(node);
    }

    // The node with that key, or null. Stops at the first key at or above the wanted one.
    Node* find(uint32_t key) const {
        Node* p = m_head;
        while (p && p->key < key) p = p->next;
        return (p && p->key == key) ? p : nullptr;
    }

    // The last node whose key is less than x, or null.
    Node* findBelow(double x) const {
        Node* found = nullptr;
        for (Node* p = m_head; p && p->key < x; p = p->next) found = p;
        return found;
    }

    // The last node whose key is less than or equal to x, or null.
    Node* findAtOrBelow(double x) const {
        Node* found = nullptr;
        for (Node* p = m_head; p && p->key <= x; p = p->next) found = p;
        return found;
    }

    // Unlinks and deletes every node.
    void clear() noexcept {
        Node* p = m_head;
        m_head = nullptr;
        while (p) {
            Node* following = p->next;
            delete p;
            p = following;
        }
    }

private:
    int insertInOrder(Node* node) {
        if (!m_head) {
            node->next = nullptr;
            m_head = node;
            return 1;
        }
        if (m_head->key == node->key) return 0;
        if (node->key < m_head->key) {
            node->next = m_head;
            m_head = node;
            return 1;
        }
        Node* p = m_head;
        while (p->next && p->next->key < node->key) p = p->next;
        if (p->next && p->next->key == node->key) return 0;
        node->next = p->next;
        p->next = node;
        return 1;
    }

    Node* m_head = nullptr;
};
