// The entries of a manifest by path: a hash map laid out flat. The entries sit side by side in one
// array, with their hashes beside them and an open-addressing table of positions into the array.
//
// A manifest of a large tree is read and written on every sync, and a map with a node per entry
// spends most of that time allocating nodes and chasing pointers; here reading a manifest appends
// to one array and fills a table of 32-bit positions, and writing one walks the array.
//
// The interface is the part of `std::unordered_map` the engine uses. Differences: iteration order
// is insertion order, disturbed by erasing (the last entry takes the erased one's place); any
// insertion or erasure invalidates iterators and references; and a key must not be changed
// through an iterator except by `respell`. Lookups and edits of values from several threads at
// once are safe while nothing is inserted or erased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/manifest_entry.h"
#include "engine/relative_path.h"

namespace harborline {

class ManifestEntries {
  public:
    using key_type = RelativePath;
    using mapped_type = ManifestEntry;
    using value_type = std::pair<RelativePath, ManifestEntry>;
    using size_type = std::size_t;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    ManifestEntries() = default;
    ManifestEntries(std::initializer_list<value_type> items);
    // The entries of `items`, in any order. Where keys repeat, the first item keeps its spelling
    // and the last one gives the value, as inserting them one by one with `insert_or_assign`.
    explicit ManifestEntries(std::vector<value_type> items);

    size_type size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    void reserve(size_type count);
    void clear();

    iterator find(const RelativePath& path);
    const_iterator find(const RelativePath& path) const;
    bool contains(const RelativePath& path) const { return find(path) != end(); }
    size_type count(const RelativePath& path) const { return contains(path) ? 1 : 0; }
    // Throws std::out_of_range when `path` has no entry.
    ManifestEntry& at(const RelativePath& path);
    const ManifestEntry& at(const RelativePath& path) const;

    // Adds the entry, or replaces the value of the one with an equal key (keeping its spelling).
    std::pair<iterator, bool> insert_or_assign(RelativePath path, ManifestEntry entry);
    // Adds the entry unless one with an equal key is there.
    std::pair<iterator, bool> emplace(RelativePath path, ManifestEntry entry);
    size_type erase(const RelativePath& path);
    // Removes every entry for which `remove(entry)` holds; the others keep their order.
    template <typename Predicate>
    size_type eraseIf(Predicate remove);
    // Gives the entry at `at` the spelling of `path`, whose key must equal the entry's.
    void respell(iterator at, RelativePath path);

    // Calls `visit(path, entry)` for every entry, in ascending byte order of the paths'
    // spellings (the order of the names in a file that lists them sorted), without a sorted copy
    // of the paths. The references given live until `visit` returns; nothing may be inserted or
    // erased meanwhile.
    template <typename Visit>
    void forEachBySpelling(Visit&& visit) const {
        for (const std::uint32_t position : spellingOrder()) {
            visit(m_items[position].first, m_items[position].second);
        }
    }

    // Equal when both hold the same keys with equal values (spellings aside, as keys compare).
    bool operator==(const ManifestEntries& other) const;

  private:
    static constexpr std::uint32_t kEmpty = 0;  // a slot holds an entry's position plus one

    static std::size_t hashOf(const RelativePath& path) { return RelativePathHash{}(path); }
    std::size_t mask() const { return m_slots.size() - 1; }
    // The position of the entry with `path` (whose hash is `hash`), or size() when none.
    std::size_t positionOf(const RelativePath& path, std::size_t hash) const;
    // The slot that holds position `position`.
    std::size_t slotOf(std::size_t position) const;
    // Makes room for `count` entries, rebuilding the table when it would grow too full.
    void ensureCapacity(std::size_t count);
    void rebuildTable(std::size_t count);
    void place(std::size_t position);
    void removeAt(std::size_t position);
    // The entries' positions, by spelling.
    std::vector<std::uint32_t> spellingOrder() const;

    std::vector<value_type> m_items;
    std::vector<std::size_t> m_hashes;   // of m_items' keys, position by position
    std::vector<std::uint32_t> m_slots;  // power-of-two sized, at most half full
};

template <typename Predicate>
ManifestEntries::size_type ManifestEntries::eraseIf(Predicate remove) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (remove(static_cast<const value_type&>(m_items[i]))) {
            continue;
        }
        if (kept != i) {
            m_items[kept] = std::move(m_items[i]);
            m_hashes[kept] = m_hashes[i];
        }
        ++kept;
    }
    const std::size_t erased = m_items.size() - kept;
    if (erased > 0) {
        m_items.resize(kept);
        m_hashes.resize(kept);
        rebuildTable(kept);
    }
    return erased;
}

}  // namespace harborline
