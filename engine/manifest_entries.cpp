/*
 * Keeps manifest entries as values on the nodes of a path tree, behind a map-like interface.
 * Lookups and insertions turn a path into a node number, and iterators carry that number together
 * with the table's address. Nodes without a value, such as folders merely passed through, are
 * skipped when entries are listed. The ordered walk rebuilds spellings from node names, so the
 * tree must not change while it runs.
 */
#include "engine/manifest_entries.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace harborline {

ManifestEntries::ManifestEntries(std::initializer_list<value_type> items) {
    for (const value_type& item : items) {
        insert_or_assign(item.first, item.second);
    }
}

ManifestEntries::ManifestEntries(std::vector<value_type> items) {
    m_table.reserve(items.size());
    for (value_type& item : items) {
        insert_or_assign(item.first, std::move(item.second));
    }
}

ManifestEntries::Node ManifestEntries::first() const {
    // Begins at node 0, so a value on the root counts too; with no value anywhere the result is
    // kNoNode, which makes begin() equal end().
    for (Node node = 0; node < m_table.nodeCount(); ++node) {
        if (m_table.hasValue(node)) {
            return node;
        }
    }
    return PathTree::kNoNode;
}

ManifestEntry& ManifestEntries::at(const RelativePath& path) {
    const Node node = m_table.find(path);
    if (node == PathTree::kNoNode) {
        throw std::out_of_range("no manifest entry for " + path.spelling());
    }
    return m_table.valueOf(node);
}

const ManifestEntry& ManifestEntries::at(const RelativePath& path) const {
    const Node node = m_table.find(path);
    if (node == PathTree::kNoNode) {
        throw std::out_of_range("no manifest entry for " + path.spelling());
    }
    return m_table.valueOf(node);
}

std::pair<ManifestEntries::iterator, bool> ManifestEntries::insert_or_assign(
    const RelativePath& path, ManifestEntry entry) {
    const auto [node, added] = m_table.insertOrAssign(path, std::move(entry));
    return {iterator(&m_table, node), added};
}

std::pair<ManifestEntries::iterator, bool> ManifestEntries::emplace(const RelativePath& path,
                                                                    ManifestEntry entry) {
    const auto [node, added] = m_table.emplace(path, std::move(entry));
    return {iterator(&m_table, node), added};
}

ManifestEntries::size_type ManifestEntries::erase(const RelativePath& path) {
    const Node node = m_table.find(path);
    // A node can exist without a value, so finding the path is not enough: the table's erase
    // decides between 1 and 0.
    return node != PathTree::kNoNode && m_table.erase(node) ? 1 : 0;
}

void ManifestEntries::respell(iterator at, const RelativePath& path) {
    // The check comes before the table is touched, so a path with another key throws and leaves
    // the entry as it was.
    if (!(m_table.pathOf(at.node()) == path)) {
        throw std::invalid_argument("a respelt manifest path must keep its key");
    }
    m_table.respell(at.node(), path);
}

bool ManifestEntries::operator==(const ManifestEntries& other) const {
    if (size() != other.size()) {
        return false;
    }
    bool equal = true;
    // With equal sizes and unique keys, finding each of these entries in `other` with an equal
    // value is enough; no reverse check is needed. After a mismatch the flag makes the remaining
    // calls return at once.
    m_table.forEach([&](Node node) {
        if (!equal) {
            return;
        }
        const Node theirs = other.m_table.findSame(m_table, node);
        equal = theirs != PathTree::kNoNode &&
                other.m_table.valueOf(theirs) == m_table.valueOf(node);
    });
    return equal;
}

bool ManifestEntries::everyName(const std::function<bool(std::string_view name)>& accept) const {
    for (Node node = 1; node < m_table.nodeCount(); ++node) {
        if (!accept(m_table.nameOf(node))) {
            return false;
        }
    }
    return true;
}

void ManifestEntries::forEachBySpelling(
    const std::function<void(std::string_view spelling, const ManifestEntry& entry)>& visit)
    const {
    const std::size_t nodes = m_table.nodeCount();
    if (m_table.empty()) {
        return;
    }
    // Each folder's content, then a walk folder by folder. Among siblings an entry sorts at its
    // name and its folder's content at its name followed by "/": sorting those two kinds of item
    // and taking them in turn gives the order of the full spellings without building any.
    std::vector<std::uint32_t> firstChild(nodes + 1, 0);
    // Counts go one slot past the parent, so the running sum turns them into offsets: the children
    // of f fill firstChild[f] up to, not including, firstChild[f + 1]. With nodes 1 and 3 under 0
    // and node 2 under 1, counts 0,2,1,0,0 become 0,2,3,3,3, and `children` becomes 1,3,2.
    for (Node node = 1; node < nodes; ++node) {
        ++firstChild[m_table.parentOf(node) + 1];
    }
    for (std::size_t i = 1; i <= nodes; ++i) {
        firstChild[i] += firstChild[i - 1];
    }
    std::vector<Node> children(nodes - 1);
    {
        // A copy serves as the write positions, because firstChild is still needed unchanged for
        // the ranges.
        std::vector<std::uint32_t> filled(firstChild.begin(), firstChild.end() - 1);
        for (Node node = 1; node < nodes; ++node) {
            children[filled[m_table.parentOf(node)]++] = node;
        }
    }
    // An item is a node (even) or its content (odd): node * 2 + isContent.
    using Item = std::uint64_t;
    const auto itemLess = [this](Item left, Item right) {
        return comesFirstAmongSiblings(m_table.nameOf(static_cast<Node>(left >> 1)),
                                       (left & 1) != 0,
                                       m_table.nameOf(static_cast<Node>(right >> 1)),
                                       (right & 1) != 0);
    };
    struct Level {
        std::vector<Item> items;
        std::size_t next = 0;
        std::size_t spellingLength = 0;  // of the folder's path, before its content
    };
    std::vector<Level> stack;
    std::string spelling;
    const auto open = [&](Node folder) {
        Level level;
        level.spellingLength = spelling.size();
        for (std::uint32_t i = firstChild[folder]; i < firstChild[folder + 1]; ++i) {
            const Node child = children[i];
            if (m_table.hasValue(child)) {
                level.items.push_back(Item{child} << 1);
            }
            // A node with both a value and children yields two items, which a sibling may
            // separate: "a", then "a.b", then "a/c", as '.' sorts before '/'.
            if (firstChild[child + 1] > firstChild[child]) {
                level.items.push_back((Item{child} << 1) | 1);
            }
        }
        std::sort(level.items.begin(), level.items.end(), itemLess);
        stack.push_back(std::move(level));
    };
    if (m_table.hasValue(PathTree::kRoot)) {
        visit(spelling, m_table.valueOf(PathTree::kRoot));
    }
    open(PathTree::kRoot);
    while (!stack.empty()) {
        // open() pushes onto `stack` and may move its levels, so `level` must not be used after
        // that call.
        Level& level = stack.back();
        if (level.next == level.items.size()) {
            stack.pop_back();
            continue;
        }
        const Item item = level.items[level.next++];
        const Node node = static_cast<Node>(item >> 1);
        // Cuts off what the previous sibling or its content appended, back to the folder's own
        // path.
        spelling.resize(level.spellingLength);
        if (stack.size() > 1) {
            spelling += '/';
        }
        spelling += m_table.nameOf(node);
        if ((item & 1) == 0) {
            visit(spelling, m_table.valueOf(node));
        } else {
            open(node);
        }
    }
}

}  // namespace harborline
