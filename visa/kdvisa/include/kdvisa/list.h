// The engine's collection of untyped pointers.  A list never holds a null
// element; a null from next() ends an iteration.  Copies share the nodes
// (the count of copies is shared too) and each has its own cursor.
#pragma once

class List {
  public:
    List();
    List(const List &other);
    List &operator=(const List &other) = delete;
    ~List();

    // 0, or 1 when no node can be had.
    int Insert(void *element);
    // Removes the first node holding the element: 0, or 1 when absent.
    int Delete(void *element);
    void reset();
    void *next();
    // The element next() returns next, or null at the end.
    void *current() const { return cursor_ ? cursor_->element : nullptr; }
    unsigned count() const { return count_; }

  private:
    struct Node {
        void *element;
        Node *next;
    };
    // The node storage shared by copies.
    struct Shared {
        Node *head = nullptr;
        Node *tail = nullptr;
        unsigned refs = 1;
    };
    Shared *shared_;
    Node *cursor_ = nullptr;
    unsigned count_ = 0;
};
