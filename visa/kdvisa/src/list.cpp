/*
 * Keeps element pointers in a singly linked chain that copies of a list share through a reference
 * count, while each copy walks it with its own cursor. A walk calls reset and then next until it
 * returns null, and a copy can do so without moving the original's cursor. The last copy frees the
 * nodes, never the elements.
 */
#include "kdvisa/list.h"

#include <new>

List::List() : shared_(new (std::nothrow) Shared) {}

List::List(const List &other) : shared_(other.shared_), count_(other.count_) {
    if (shared_) ++shared_->refs;
}

List::~List() {
    if (!shared_ || --shared_->refs != 0) return;
    for (Node *n = shared_->head; n;) {
        Node *next = n->next;
        delete n;
        n = next;
    }
    delete shared_;
}

int List::Insert(void *element) {
    if (!shared_ || !element) return 1;
    Node *n = new (std::nothrow) Node{element, nullptr};
    if (!n) return 1;
    if (shared_->tail) shared_->tail->next = n;
    else shared_->head = n;
    shared_->tail = n;
    ++count_;
    return 0;
}

int List::Delete(void *element) {
    if (!shared_) return 1;
    Node *prev = nullptr;
    for (Node *n = shared_->head; n; prev = n, n = n->next) {
        if (n->element != element) continue;
        if (prev) prev->next = n->next;
        else shared_->head = n->next;
        if (shared_->tail == n) shared_->tail = prev;
        // next has already stepped past the element it returned, so this matters when the element
        // due next is removed.
        if (cursor_ == n) cursor_ = n->next;
        delete n;
        --count_;
        return 0;
    }
    return 1;
}

void List::reset() { cursor_ = shared_ ? shared_->head : nullptr; }

void *List::next() {
    if (!cursor_) return nullptr;
    void *e = cursor_->element;
    cursor_ = cursor_->next;
    return e;
}
