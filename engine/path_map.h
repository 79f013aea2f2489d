// A map from relative path to a value with the part of `std::unordered_map`'s interface the engine
// and its tests use, held in a `PathTable` (each name once; see engine/path_table.h).
//
// The entries hold no `RelativePath`: iterating gives each entry's path and value by value, built
// on the way, and the value cannot be changed through an iterator (`at` and `table()` give real
// references): a `std::string_view` taken from `it->first` dies with the statement. Code that walks a large tree uses `table()` and node indices instead, which build
// no string. Iteration follows the order the nodes were made. Inserting invalidates iterators but
// never node indices. Lookups from several threads at once are safe while nothing is inserted.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "engine/path_table.h"
#include "engine/relative_path.h"

namespace harborline {

template <typename Value>
class PathMap {
  public:
    using Node = PathTree::Node;
    using key_type = RelativePath;
    using mapped_type = Value;
    using value_type = std::pair<RelativePath, Value>;
    using size_type = std::size_t;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PathMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = const value_type;
        // What `->` gives: the entry, built for the occasion.
        struct pointer {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };

        const_iterator() = default;
        const_iterator(const PathTable<Value>* table, Node node) : m_table(table), m_node(node) {}

        reference operator*() const { return {m_table->pathOf(m_node), m_table->valueOf(m_node)}; }
        pointer operator->() const { return {**this}; }
        const_iterator& operator++() {
            do {
                ++m_node;
            } while (m_node < m_table->nodeCount() && !m_table->hasValue(m_node));
            if (m_node >= m_table->nodeCount()) {
                m_node = PathTree::kNoNode;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_node == other.m_node; }

        // The entry's node in the map's `table()`.
        Node node() const { return m_node; }
        const Value& value() const { return m_table->valueOf(m_node); }

      private:
        const PathTable<Value>* m_table = nullptr;
        Node m_node = PathTree::kNoNode;
    };
    using iterator = const_iterator;

    PathMap() = default;
    PathMap(std::initializer_list<value_type> items) {
        for (const value_type& item : items) {
            emplace(item.first, item.second);
        }
    }

    const PathTable<Value>& table() const { return m_table; }
    PathTable<Value>& table() { return m_table; }

    size_type size() const { return m_table.size(); }
    bool empty() const { return m_table.empty(); }
    void reserve(size_type count) { m_table.reserve(count); }
    void clear() { m_table = PathTable<Value>(); }

    const_iterator begin() const {
        const_iterator first(&m_table, PathTree::kRoot);
        return m_table.hasValue(PathTree::kRoot) ? first : ++first;
    }
    const_iterator end() const { return {&m_table, PathTree::kNoNode}; }

    const_iterator find(const RelativePath& path) const { return {&m_table, m_table.find(path)}; }
    bool contains(const RelativePath& path) const {
        return m_table.find(path) != PathTree::kNoNode;
    }
    size_type count(const RelativePath& path) const { return contains(path) ? 1 : 0; }
    // Throws std::out_of_range when `path` has no entry.
    const Value& at(const RelativePath& path) const { return m_table.valueOf(nodeAt(path)); }
    Value& at(const RelativePath& path) { return m_table.valueOf(nodeAt(path)); }

    // Adds the entry unless one with an equal key is there.
    std::pair<const_iterator, bool> emplace(const RelativePath& path, Value value) {
        const auto [node, made] = m_table.emplace(path, std::move(value));
        return {const_iterator(&m_table, node), made};
    }
    std::pair<const_iterator, bool> insert(const value_type& item) {
        return emplace(item.first, item.second);
    }
    // Adds the entry, or replaces the value of the one with an equal key (keeping its spelling).
    std::pair<const_iterator, bool> insert_or_assign(const RelativePath& path, Value value) {
        const auto [node, made] = m_table.insertOrAssign(path, std::move(value));
        return {const_iterator(&m_table, node), made};
    }
    // Moves every entry of `other` whose key is not here yet into this map.
    void merge(PathMap&& other) { m_table.merge(std::move(other.m_table)); }

    // Equal when both hold the same keys with equal values (spellings aside, as keys compare).
    bool operator==(const PathMap& other) const {
        if (size() != other.size()) {
            return false;
        }
        bool equal = true;
        m_table.forEach([&](Node node) {
            if (equal) {
                const Node theirs = other.m_table.findSame(m_table, node);
                equal = theirs != PathTree::kNoNode &&
                        other.m_table.valueOf(theirs) == m_table.valueOf(node);
            }
        });
        return equal;
    }

  private:
    Node nodeAt(const RelativePath& path) const {
        const Node node = m_table.find(path);
        if (node == PathTree::kNoNode) {
            throw std::out_of_range("no entry at " + path.spelling());
        }
        return node;
    }

    PathTable<Value> m_table;
};

}  // namespace harborline
