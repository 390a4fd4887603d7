// gnodeList: a plain singly linked list of nodes that it owns, newest first. A node type
// has a `next` link to its own type; deleteAllWithData also needs a `data` pointer to a
// record that the node owns.
#pragma once

#include <cstdint>

#include "foundation/gstr.h"

template <class Node>
class gnodeList {
public:
    gnodeList() noexcept = default;
    gnodeList(const gnodeList&) = delete;
    gnodeList& operator=(const gnodeList&) = delete;
    ~gnodeList() { deleteAll(); }

    Node* head() const noexcept { return m_head; }
    bool empty() const noexcept { return m_head == nullptr; }

    // Links the node in at the head.
    void pushFront(Node* node) noexcept {
        node->next = m_head;
        m_head = node;
    }

    // Unlinks and returns the first node, or null when the list is empty.
    Node* popFront() noexcept {
        Node* node = m_head;
        if (node) {
            m_head = node->next;
            node->next = nullptr;
        }
        return node;
    }

    // Deletes every node from the head.
    void deleteAll() noexcept {
        while (Node* node = popFront()) delete node;
    }

    // Deletes every node and the record it holds.
    void deleteAllWithData() noexcept {
        while (Node* node = popFront()) {
            delete node->data;
            delete node;
        }
    }

private:
    Node* m_head = nullptr;
};

// A list node of a name and a value.
struct gnameValueNode {
    // Takes over the name's buffer (the argument becomes null).
    gnameValueNode(gstr& takenName, int32_t nodeValue) noexcept : value(nodeValue) { name.take(takenName); }
    gnameValueNode(const gnameValueNode&) = delete;
    gnameValueNode& operator=(const gnameValueNode&) = delete;

    gstr name;
    int32_t value;
    gnameValueNode* next = nullptr;
};
