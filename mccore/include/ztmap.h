// ZtMap: the core library's ordered map, a red-black tree in three
// class-template layers (header only, both builds):
//   BinaryTree<K, V>    plain binary search tree with virtual node
//                       creation, insertion and removal;
//   RedBlackTree<K, V>  overrides them to keep the tree balanced;
//   ZtMap<K, V>         the map interface with positions (Iterator).
// Keys are compared with ==, < and >= only. Lookup, insertion and removal
// take time proportional to the height (logarithmic); GetCount is linear.
// Holds no state outside its objects, so the device manager library may
// instantiate these templates for its own map.
//
// A removal may move another entry into the node that held the removed
// one, so a position held across Erase must not be used afterwards.
//
// Threads: none; the owner guards every access (the thread manager with
// its lock).

#ifndef ZTMAP_H
#define ZTMAP_H

#include "zttypes.h"

template <class K, class V>
class BinaryTree {
public:
    // Deleting a node deletes its whole subtree.
    class Node {
    public:
        Node(const K& k, const V& v) : key(k), value(v), left(nullptr), right(nullptr), parent(nullptr) {}
        virtual ~Node()
        {
            delete left;
            delete right;
        }

        K key;
        V value;
        Node* left;    // Owned.
        Node* right;   // Owned.
        Node* parent;  // Borrowed; null at the root.

    private:
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
    };

    BinaryTree() : fRoot(nullptr) {}
    virtual ~BinaryTree() { delete fRoot; }

    // The root (null when empty). Borrowed; valid until the next change.
    Node* GetRoot() const { return fRoot; }

    virtual Node* CreateNode(const K& key, const V& value) { return new Node(key, value); }

    // Places node below the last node the search reaches: left when its key
    // is less, right when greater or equal. Takes ownership.
    virtual void InsertNode(Node* node)
    {
        Node* parent = nullptr;
        for (Node* x = fRoot; x;) {
            parent = x;
            x = (node->key < x->key) ? x->left : x->right;
        }
        node->parent = parent;
        if (!parent)
            fRoot = node;
        else if (node->key < parent->key)
            parent->left = node;
        else
            parent->right = node;
    }

    // Removes node's entry and deletes one node (node itself, or its
    // successor after moving the successor's entry into node).
    virtual void RemoveNode(Node* z)
    {
        Node* y = (!z->left || !z->right) ? z : Successor(z);
        Node* x = y->left ? y->left : y->right;
        if (x)
            x->parent = y->parent;
        ReplaceInParent(y, x);
        if (y != z) {
            z->key = y->key;
            z->value = y->value;
        }
        y->left = y->right = nullptr;
        delete y;
    }

    // From node down: the node holding key, or null.
    Node* FindNode(Node* node, const K& key) const
    {
        while (node) {
            if (key == node->key)
                return node;
            node = (key >= node->key) ? node->right : node->left;
        }
        return nullptr;
    }

    V* FindValue(const K& key)
    {
        Node* node = FindNode(fRoot, key);
        return node ? &node->value : nullptr;
    }

    // The value of key, inserted with value when missing.
    V* FindOrInsert(const K& key, const V& value)
    {
        if (V* found = FindValue(key))
            return found;
        Node* node = CreateNode(key, value);
        InsertNode(node);
        return &node->value;
    }

    void RemoveKey(const K& key)
    {
        if (Node* node = FindNode(fRoot, key))
            RemoveNode(node);
    }

    static Node* Minimum(Node* node)
    {
        if (node)
            while (node->left)
                node = node->left;
        return node;
    }

    // The node with the next key; null past the largest.
    static Node* Successor(Node* node)
    {
        if (node->right)
            return Minimum(node->right);
        Node* parent = node->parent;
        while (parent && node == parent->right) {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

protected:
    // Puts x (may be null) where y hangs: y's parent's link, or the root.
    void ReplaceInParent(Node* y, Node* x)
    {
        if (!y->parent)
            fRoot = x;
        else if (y == y->parent->left)
            y->parent->left = x;
        else
            y->parent->right = x;
    }

    Node* fRoot;  // Owned; null for an empty tree.

private:
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;
};

template <class K, class V>
class RedBlackTree : public BinaryTree<K, V> {
public:
    typedef typename BinaryTree<K, V>::Node Node;

    enum : ZtUINT8 { kBlack = 0, kRed = 1 };

    class RedBlackNode : public Node {
    public:
        RedBlackNode(const K& k, const V& v) : Node(k, v), color(kBlack) {}
        ZtUINT8 color;  // kRed or kBlack.
    };

    // Colour of a node; a missing node counts as black.
    static ZtUINT8 ColorOf(const Node* node)
    {
        return node ? static_cast<const RedBlackNode*>(node)->color : ZtUINT8(kBlack);
    }

    Node* CreateNode(const K& key, const V& value) override { return new RedBlackNode(key, value); }

    void InsertNode(Node* node) override
    {
        BinaryTree<K, V>::InsertNode(node);
        SetColor(node, kRed);
        Node* z = node;
        while (z != this->fRoot && ColorOf(z->parent) == kRed) {
            Node* parent = z->parent;
            Node* grand = parent->parent;  // Exists: a red parent is not the root.
            const bool parentIsLeft = (parent == grand->left);
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            if (ColorOf(uncle) == kRed) {
                SetColor(parent, kBlack);
                SetColor(uncle, kBlack);
                SetColor(grand, kRed);
                z = grand;
                continue;
            }
            if (z == (parentIsLeft ? parent->right : parent->left)) {
                z = parent;  // Inner child: rotate it outward first.
                Rotate(z, parentIsLeft);
                parent = z->parent;
            }
            SetColor(parent, kBlack);
            SetColor(grand, kRed);
            Rotate(grand, !parentIsLeft);
        }
        SetColor(this->fRoot, kBlack);
    }

    void RemoveNode(Node* z) override
    {
        // A black sentinel stands for a missing child during the fix-up.
        RedBlackNode nilNode{K(), V()};
        Node* nil = &nilNode;
        Node* y = (!z->left || !z->right) ? z : BinaryTree<K, V>::Successor(z);
        Node* x = y->left ? y->left : y->right;
        if (!x)
            x = nil;
        x->parent = y->parent;
        this->ReplaceInParent(y, x);
        if (y != z) {
            z->key = y->key;
            z->value = y->value;
        }
        if (ColorOf(y) == kBlack)
            RemoveFixup(x);
        // Detach the sentinel again.
        if (nil->parent) {
            if (nil->parent->left == nil)
                nil->parent->left = nullptr;
            if (nil->parent->right == nil)
                nil->parent->right = nullptr;
        } else if (this->fRoot == nil) {
            this->fRoot = nullptr;
        }
        nil->left = nil->right = nil->parent = nullptr;
        y->left = y->right = nullptr;
        delete y;
    }

private:
    static void SetColor(Node* node, ZtUINT8 color) { static_cast<RedBlackNode*>(node)->color = color; }

    // Left rotation (toLeft) makes x's right child take x's place; the
    // mirror otherwise. Nothing happens without that child.
    void Rotate(Node* x, bool toLeft)
    {
        Node* y = toLeft ? x->right : x->left;
        if (!y)
            return;
        Node* inner = toLeft ? y->left : y->right;
        if (toLeft)
            x->right = inner;
        else
            x->left = inner;
        if (inner)
            inner->parent = x;
        y->parent = x->parent;
        this->ReplaceInParent(x, y);
        if (toLeft)
            y->left = x;
        else
            y->right = x;
        x->parent = y;
    }

    void RemoveFixup(Node* x)
    {
        while (x != this->fRoot && ColorOf(x) == kBlack) {
            Node* parent = x->parent;
            const bool xIsLeft = (x == parent->left);
            Node* w = xIsLeft ? parent->right : parent->left;
            if (ColorOf(w) == kRed) {
                SetColor(w, kBlack);
                SetColor(parent, kRed);
                Rotate(parent, xIsLeft);
                w = xIsLeft ? parent->right : parent->left;
            }
            if (!w) {  // Cannot happen in a valid tree; climb rather than fault.
                x = parent;
                continue;
            }
            Node* nearChild = xIsLeft ? w->left : w->right;
            Node* farChild = xIsLeft ? w->right : w->left;
            if (ColorOf(nearChild) == kBlack && ColorOf(farChild) == kBlack) {
                SetColor(w, kRed);
                x = parent;
                continue;
            }
            if (ColorOf(farChild) == kBlack) {
                SetColor(nearChild, kBlack);
                SetColor(w, kRed);
                Rotate(w, !xIsLeft);
                w = xIsLeft ? parent->right : parent->left;
                farChild = xIsLeft ? w->right : w->left;
            }
            SetColor(w, ColorOf(parent));
            SetColor(parent, kBlack);
            if (farChild)
                SetColor(farChild, kBlack);
            Rotate(parent, xIsLeft);
            x = this->fRoot;
        }
        SetColor(x, kBlack);
    }
};

template <class K, class V>
class ZtMap : public RedBlackTree<K, V> {
public:
    typedef typename BinaryTree<K, V>::Node Node;

    // A position: one node; the end position is null. Reading the key or
    // value at the end throws (the int -1).
    class Iterator {
    public:
        Iterator() : fNode(nullptr) {}
        explicit Iterator(Node* node) : fNode(node) {}
        bool operator==(const Iterator& other) const { return fNode == other.fNode; }
        bool operator!=(const Iterator& other) const { return fNode != other.fNode; }
        Iterator& operator++()
        {
            if (fNode)
                fNode = BinaryTree<K, V>::Successor(fNode);
            return *this;
        }
        K& GetKey() const { return Checked()->key; }
        V& GetValue() const { return Checked()->value; }
        Node* GetNode() const { return fNode; }

    private:
        Node* Checked() const
        {
            if (!fNode)
                throw -1;
            return fNode;
        }
        Node* fNode;  // Borrowed; valid until the map changes.
    };

    Iterator Begin() const { return Iterator(BinaryTree<K, V>::Minimum(this->fRoot)); }
    Iterator End() const { return Iterator(); }

    ZtUINT32 GetCount() const
    {
        ZtUINT32 count = 0;
        for (Iterator it = Begin(); it != End(); ++it)
            ++count;
        return count;
    }

    // The value of key, inserted default-constructed when missing.
    V& operator[](const K& key) { return *this->FindOrInsert(key, V()); }

    Iterator Find(const K& key) const { return Iterator(this->FindNode(this->fRoot, key)); }

    // Removes the entry at position (nothing at the end); position becomes
    // the end position.
    void Erase(Iterator& position)
    {
        if (position != End()) {
            const K key = position.GetKey();
            this->RemoveKey(key);
        }
        position = End();
    }
};

#endif  // ZTMAP_H
