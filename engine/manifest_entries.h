// The entries of a manifest by path, held in a path table (engine/path_table.h): each folder's
// name once, as a node its entries point to, instead of a full path string per entry. A manifest
// of a large tree is read and written on every sync and held beside the run's two snapshots; a
// path string and a map slot per entry cost more than the entry itself.
//
// The interface is the part of `std::unordered_map` the engine uses. Differences: iterating
// gives each entry's path by value (built on the way) with a reference to its value, so `->first`
// is a path that dies with the statement, and `->second` the stored value itself; iteration order
// is the order the entries' nodes were made; any insertion invalidates iterators (node order and
// values stay); and a key must not be changed through an iterator except by `respell`. Lookups and
// edits of values from several threads at once are safe while nothing is inserted or erased.
//
// A folder's name is held once for every entry below it, so the entries below one folder share
// its spelling: the first one inserted gives it, as a scan of one drive gives every entry of a
// folder the same spelling anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/manifest_entry.h"
#include "engine/path_table.h"
#include "engine/relative_path.h"

namespace harborline {

class ManifestEntries {
    using Table = PathTable<ManifestEntry>;

  public:
    using Node = PathTree::Node;
    using key_type = RelativePath;
    using mapped_type = ManifestEntry;
    using value_type = std::pair<RelativePath, ManifestEntry>;
    using size_type = std::size_t;

    template <bool Const>
    class Iterator {
      public:
        using Value = std::conditional_t<Const, const ManifestEntry, ManifestEntry>;
        using TablePointer = std::conditional_t<Const, const Table*, Table*>;
        using iterator_category = std::forward_iterator_tag;
        using value_type = ManifestEntries::value_type;
        using difference_type = std::ptrdiff_t;
        // The entry's path, built for the occasion, and its stored value.
        using reference = std::pair<RelativePath, Value&>;
        struct pointer {
            reference entry;
            reference* operator->() { return &entry; }
        };

        Iterator() = default;
        Iterator(TablePointer table, Node node) : m_table(table), m_node(node) {}
        // An iterator is also a const iterator.
        template <bool OtherConst, typename = std::enable_if_t<Const && !OtherConst>>
        Iterator(const Iterator<OtherConst>& other)  // NOLINT
            : m_table(other.table()), m_node(other.node()) {}

        reference operator*() const { return {m_table->pathOf(m_node), m_table->valueOf(m_node)}; }
        pointer operator->() const { return {**this}; }
        Iterator& operator++() {
            do {
                ++m_node;
            } while (m_node < m_table->nodeCount() && !m_table->hasValue(m_node));
            if (m_node >= m_table->nodeCount()) {
                m_node = PathTree::kNoNode;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_node == b.m_node; }

        Node node() const { return m_node; }
        TablePointer table() const { return m_table; }

      private:
        TablePointer m_table = nullptr;
        Node m_node = PathTree::kNoNode;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    ManifestEntries() = default;
    ManifestEntries(std::initializer_list<value_type> items);
    // The entries of `items`, in any order. Where keys repeat, the first item keeps its spelling
    // and the last one gives the value, as inserting them one by one with `insert_or_assign`.
    explicit ManifestEntries(std::vector<value_type> items);

    size_type size() const { return m_table.size(); }
    bool empty() const { return m_table.empty(); }
    iterator begin() { return iterator(&m_table, first()); }
    iterator end() { return iterator(&m_table, PathTree::kNoNode); }
    const_iterator begin() const { return const_iterator(&m_table, first()); }
    const_iterator end() const { return const_iterator(&m_table, PathTree::kNoNode); }

    void reserve(size_type count) { m_table.reserve(count); }
    void clear() { m_table = Table(); }

    iterator find(const RelativePath& path) { return iterator(&m_table, m_table.find(path)); }
    const_iterator find(const RelativePath& path) const {
        return const_iterator(&m_table, m_table.find(path));
    }
    bool contains(const RelativePath& path) const {
        return m_table.find(path) != PathTree::kNoNode;
    }
    size_type count(const RelativePath& path) const { return contains(path) ? 1 : 0; }
    // Throws std::out_of_range when `path` has no entry.
    ManifestEntry& at(const RelativePath& path);
    const ManifestEntry& at(const RelativePath& path) const;

    // Adds the entry, or replaces the value of the one with an equal key (keeping its spelling).
    std::pair<iterator, bool> insert_or_assign(const RelativePath& path, ManifestEntry entry);
    // Adds the entry unless one with an equal key is there.
    std::pair<iterator, bool> emplace(const RelativePath& path, ManifestEntry entry);
    size_type erase(const RelativePath& path);
    // Removes every entry for which `remove(entry)` holds (given as `*iterator` gives it); the
    // others keep their order.
    template <typename Predicate>
    size_type eraseIf(Predicate remove);
    // Gives the entry at `at` the spelling of `path`, whose key must equal the entry's. The
    // folders on its way take their spellings from `path` too.
    void respell(iterator at, const RelativePath& path);

    // Calls `visit(spelling, entry)` for every entry, in ascending byte order of the paths'
    // spellings (the order of the names in a file that lists them sorted), folder by folder
    // without a sorted copy of the paths. The spelling lives until `visit` returns; nothing may
    // be inserted or erased meanwhile.
    void forEachBySpelling(
        const std::function<void(std::string_view spelling, const ManifestEntry& entry)>& visit)
        const;
    // Whether `accept(name)` holds for every name of the entries' paths, folders' names included
    // (a name may still count after its entries were erased).
    bool everyName(const std::function<bool(std::string_view name)>& accept) const;

    // Equal when both hold the same keys with equal values (spellings aside, as keys compare).
    bool operator==(const ManifestEntries& other) const;

  private:
    Node first() const;

    Table m_table;
};

template <typename Predicate>
ManifestEntries::size_type ManifestEntries::eraseIf(Predicate remove) {
    std::vector<Node> removed;
    for (auto at = std::as_const(*this).begin(); at != std::as_const(*this).end(); ++at) {
        if (remove(*at)) {
            removed.push_back(at.node());
        }
    }
    for (const Node node : removed) {
        m_table.erase(node);
    }
    return removed.size();
}

}  // namespace harborline
