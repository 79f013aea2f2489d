// A map from relative path to a value that holds each name once: the tree of a scan or of a
// manifest as nodes (one per folder and entry) that point to their folder and carry their own name
// only, instead of a full path per entry.
//
// A run holds the source's tree, the drive's tree and the manifest at once; with a string and a
// hash-map node per path each of them costs about 200 bytes per entry, most of it the folders'
// names repeated in every path below them. Here an entry costs a 16-byte node, its value, its own
// name in a chunked arena and a 4-byte slot or two of an open-addressing table.
//
// `PathTree` is the tree without values: nodes in chunked storage (fixed blocks, so growing never
// copies nor doubles), names in a chunked arena as spelt on disk, and, for the rare name whose
// canonical key differs from its spelling (not in NFC, a twin: see engine/relative_path.h), the
// key apart in a small side map. Node 0 is the root (the empty path) and always exists; every other
// node's folder was made before it, so a node's index is above its folder's. A path inserted
// without its folders gets folder nodes that hold no value.
//
// The hash of a path is composed name by name from the names' keys, so a node's hash follows from
// its folder's and a `RelativePath`'s from its key split at "/": a lookup is one probe sequence,
// verified by walking the folder chain and comparing name keys, and a node of one table is looked
// up in another (both use the same scheme) without building any string.
//
// `PathTable<Value>` adds a value per node. Iteration is by node index (the order the nodes were
// made); `sortedNodes` gives full-key order. Lookups from several threads at once are safe while
// nothing is inserted; node indices stay valid for the table's life (erasing only takes a node's
// value away).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/relative_path.h"

namespace harborline {

// Whether, between two different names of one folder, `a` comes first in the order of full paths
// (bytewise): `aGoesOn` says that the path goes on below `a` (its name is followed by "/"), else
// it ends there; the same for `b`. Sorting siblings this way and walking down gives the order of
// whole paths without building them.
bool comesFirstAmongSiblings(std::string_view a, bool aGoesOn, std::string_view b, bool bGoesOn);

class PathTree {
  public:
    using Node = std::uint32_t;
    static constexpr Node kRoot = 0;
    static constexpr Node kNoNode = 0xFFFFFFFFU;

    PathTree();
    PathTree(const PathTree& other);
    // A tree moved from is empty, and may be used again.
    PathTree(PathTree&& other) noexcept;
    PathTree& operator=(const PathTree& other);
    PathTree& operator=(PathTree&& other) noexcept;
    ~PathTree() = default;

    // Nodes, the root included.
    std::size_t nodeCount() const { return m_nodeCount; }
    Node parentOf(Node node) const { return record(node).parent; }
    // The node's own name as spelt on disk, and its canonical key ("" for the root).
    std::string_view nameOf(Node node) const;
    std::string_view nameKeyOf(Node node) const;
    bool hasChildren(Node node) const { return (record(node).flags() & kHasChildren) != 0; }
    // The full path of `node`, spelling and key.
    RelativePath pathOf(Node node) const;
    // The hash of the node's full key (the same in every tree).
    std::uint32_t hashOf(Node node) const { return record(node).hash; }

    // The node of `path`, or kNoNode.
    Node find(const RelativePath& path) const;
    // The node of this tree with the same full key as `node` of `other`, or kNoNode.
    Node findSame(const PathTree& other, Node node) const;
    // The child of `parent` whose name key is `nameKey`, or kNoNode.
    Node findChild(Node parent, std::string_view nameKey) const;

    // The node of `path`, made with its missing folders when absent (spellings from `path`);
    // `second` tells whether the node itself was made.
    std::pair<Node, bool> insert(const RelativePath& path);
    // The child of `parent` named `spelling` (with canonical key `nameKey`), made when absent.
    // Requires: `nameKey` is the key `RelativePath` gives that name in that folder.
    std::pair<Node, bool> insertChild(Node parent, std::string_view spelling,
                                      std::string_view nameKey);

    // Gives `node` and its folders the spellings of `path`, whose key must be the node's.
    void respell(Node node, const RelativePath& path);

    // Orders by full key, bytewise, as `RelativePath` orders (a folder before its content).
    bool less(Node left, Node right) const;

    // Room for `count` nodes without growing the lookup table.
    void reserve(std::size_t count);
    // Bytes held (nodes, names, lookup table, side keys), for measurements.
    std::size_t memoryUsage() const;

  protected:
    // Makes the nodes of `other` (all but its root) in this tree, reusing the nodes already here
    // for the same key; `translated[i]` is this tree's node for `other`'s node i. Name storage is
    // moved over, not copied: `other` is left empty.
    std::vector<Node> absorb(PathTree&& other);
    // The nodes that `wanted(node)` accepts, in full-key order.
    template <typename Wanted>
    std::vector<Node> sortedNodes(Wanted wanted) const;

  private:
    static constexpr std::uint8_t kHasKey = 1;       // the key differs: in m_keys
    static constexpr std::uint8_t kLongName = 2;     // the name is in m_longNames
    static constexpr std::uint8_t kHasChildren = 4;
    static constexpr unsigned kNodeChunkBits = 16;   // 64 Ki nodes per chunk
    static constexpr unsigned kNameChunkBits = 20;   // 1 MiB of names per chunk
    // A tree starts small: most trees are a pair's few files, and a run makes and moves several.
    // The first node chunk grows by copying up to its full size; name chunks start at a few KiB.
    static constexpr std::size_t kFirstNodes = 256;
    static constexpr std::size_t kFirstNames = 4096;

    struct Record {
        Node parent;
        std::uint32_t hash;
        std::uint32_t nameAt;           // arena position, or index into m_longNames
        std::uint32_t lengthAndFlags;   // name length (0 when kLongName) below, flags in the top byte

        std::uint32_t nameLength() const { return lengthAndFlags & 0xFFFFFFU; }
        std::uint32_t flags() const { return lengthAndFlags >> 24; }
        void addFlags(std::uint32_t more) { lengthAndFlags |= more << 24; }
    };
    static_assert(sizeof(Record) == 16);

    Record& record(Node node) {
        return m_nodes[node >> kNodeChunkBits][node & ((1U << kNodeChunkBits) - 1)];
    }
    const Record& record(Node node) const {
        return m_nodes[node >> kNodeChunkBits][node & ((1U << kNodeChunkBits) - 1)];
    }
    void swapWith(PathTree& other) noexcept;
    Node makeNode(Node parent, std::uint32_t hash, std::uint32_t nameAt, std::size_t nameLength,
                  std::uint8_t flags);
    Node findChildHashed(Node parent, std::string_view nameKey, std::uint32_t hash) const;
    std::uint32_t storeName(std::string_view spelling, std::uint8_t& flags);
    void growFirstNodeChunk(std::size_t capacity);
    void place(Node node);
    void growTable(std::size_t nodes);
    bool sameChain(Node mine, const PathTree& other, Node theirs) const;
    bool matchesKey(Node node, std::string_view key) const;

    std::vector<std::unique_ptr<Record[]>> m_nodes;
    std::size_t m_nodeCount = 0;
    std::size_t m_firstNodeCapacity = 0;           // of m_nodes[0]; later chunks are full
    std::vector<std::unique_ptr<char[]>> m_names;  // chunks of at most 1 << kNameChunkBits bytes
    std::vector<std::size_t> m_nameCapacity;       // by chunk
    std::size_t m_nameUsed = 0;                    // bytes used of the last chunk
    std::vector<std::string> m_longNames;          // names too long for a chunk
    std::unordered_map<Node, std::string> m_keys;  // name keys that differ from their spelling
    std::vector<Node> m_slots;                     // node + 1, or 0; see `slotsFor`

    // The slots `nodes` need: the table is at most three quarters full, and growing by half
    // leaves it half full, so a node costs between 1.3 and 2 slots. A run holds three tables of
    // a node per entry; a probe at that load still ends after a few slots.
    static std::size_t slotsFor(std::size_t nodes) { return nodes + nodes / 3 + 1; }

    // Where the probe for `hash` starts: the table may have any size, so that it grows by half
    // instead of doubling.
    std::size_t home(std::uint32_t hash) const {
        return static_cast<std::size_t>((std::uint64_t{hash} * m_slots.size()) >> 32);
    }
    std::size_t next(std::size_t slot) const { return slot + 1 == m_slots.size() ? 0 : slot + 1; }
};

// Requires: every value is made by `Value()` first (folder nodes hold one, unseen).
template <typename Value>
class PathTable : public PathTree {
  public:
    PathTable() { ensureValues(); }
    PathTable(const PathTable&) = default;
    PathTable(PathTable&& other) noexcept
        : PathTree(std::move(other)),
          m_values(std::move(other.m_values)),
          m_has(std::move(other.m_has)),
          m_valueCount(std::exchange(other.m_valueCount, 0)),
          m_size(std::exchange(other.m_size, 0)) {
        other.ensureValues();
    }
    PathTable& operator=(const PathTable&) = default;
    PathTable& operator=(PathTable&& other) noexcept {
        if (this != &other) {
            PathTree::operator=(std::move(other));
            m_values = std::move(other.m_values);
            m_has = std::move(other.m_has);
            m_valueCount = std::exchange(other.m_valueCount, 0);
            m_size = std::exchange(other.m_size, 0);
            other.m_values.clear();
            other.m_has.clear();
            other.ensureValues();
        }
        return *this;
    }
    ~PathTable() = default;
    // Nodes that hold a value.
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool hasValue(Node node) const { return node < m_has.size() && m_has[node]; }
    Value& valueOf(Node node) {
        const auto [block, at] = placeOf(node);
        return m_values[block][at];
    }
    const Value& valueOf(Node node) const {
        const auto [block, at] = placeOf(node);
        return m_values[block][at];
    }

    // The node of `path` when it holds a value, else kNoNode.
    Node find(const RelativePath& path) const { return valued(PathTree::find(path)); }
    Node findSame(const PathTree& other, Node node) const {
        return valued(PathTree::findSame(other, node));
    }
    Node findChild(Node parent, std::string_view nameKey) const {
        return valued(PathTree::findChild(parent, nameKey));
    }

    // Gives `path` the value unless it holds one already; `second` tells whether it was given.
    std::pair<Node, bool> emplace(const RelativePath& path, Value value) {
        return give(PathTree::insert(path).first, std::move(value), false);
    }
    std::pair<Node, bool> insertOrAssign(const RelativePath& path, Value value) {
        return give(PathTree::insert(path).first, std::move(value), true);
    }
    std::pair<Node, bool> emplaceChild(Node parent, std::string_view spelling,
                                       std::string_view nameKey, Value value) {
        return give(PathTree::insertChild(parent, spelling, nameKey).first, std::move(value),
                    false);
    }
    // Takes the value away; the node stays (as a folder of others, or unused).
    bool erase(Node node) {
        if (!hasValue(node)) {
            return false;
        }
        m_has[node] = false;
        valueOf(node) = Value();
        --m_size;
        return true;
    }

    // The nodes holding a value, by node index.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (Node node = 0; node < m_has.size(); ++node) {
            if (m_has[node]) {
                visit(node);
            }
        }
    }
    // The nodes holding a value, in full-key order.
    std::vector<Node> sortedNodes() const {
        return PathTree::sortedNodes([this](Node node) { return hasValue(node); });
    }

    // Moves the entries of `other` in; where both hold a value for a key, this table's stays.
    void merge(PathTable&& other) {
        const std::vector<Node> translated = absorb(std::move(other));
        ensureValues();
        for (Node node = 0; node < translated.size(); ++node) {
            if (other.hasValue(node) && !hasValue(translated[node])) {
                give(translated[node], std::move(other.valueOf(node)), false);
            }
        }
        other = PathTable();
    }

    void reserve(std::size_t count) {
        PathTree::reserve(count);
        m_has.reserve(count);
    }

    std::size_t memoryUsage() const {
        std::size_t values = 0;
        for (const auto& chunk : m_values) {
            values += chunk.size() * sizeof(Value);  // a block's pages are touched as it fills
        }
        return PathTree::memoryUsage() + values + m_has.capacity() / 8;
    }

  private:
    // Value blocks double from kFirstValues up to kValueChunk, then stay at that size: a small
    // table reserves little, a large one a few blocks.
    static constexpr unsigned kFirstValueBits = 10;
    static constexpr unsigned kValueChunkBits = 16;
    static constexpr std::size_t kFirstValues = std::size_t{1} << kFirstValueBits;
    static constexpr std::size_t kValueChunk = std::size_t{1} << kValueChunkBits;
    static constexpr std::size_t kGrowingBlocks = kValueChunkBits - kFirstValueBits + 1;

    static std::size_t blockSize(std::size_t block) {
        if (block >= kGrowingBlocks) {
            return kValueChunk;
        }
        return block == 0 ? kFirstValues : kFirstValues << (block - 1);
    }
    static std::pair<std::size_t, std::size_t> placeOf(Node node) {
        if (node >= kValueChunk) {
            return {kGrowingBlocks - 1 + (node >> kValueChunkBits), node & (kValueChunk - 1)};
        }
        if (node < kFirstValues) {
            return {0, node};
        }
        const auto block = static_cast<std::size_t>(std::bit_width(node)) - kFirstValueBits;
        return {block, node - (std::size_t{1} << (block + kFirstValueBits - 1))};
    }

    Node valued(Node node) const { return node != kNoNode && hasValue(node) ? node : kNoNode; }
    // Values exist for every node; a block is reserved whole (its pages untouched) and filled
    // as nodes come, so a growing table never moves its values.
    void ensureValues() {
        if (m_valueCount >= nodeCount()) {
            return;
        }
        // Made a few pages' worth ahead, so that adding a node rarely comes here.
        constexpr std::size_t kAhead = 1024;
        const std::size_t wanted = (nodeCount() + kAhead - 1) / kAhead * kAhead;
        while (m_valueCount < wanted) {
            if (m_values.empty() || m_values.back().size() == blockSize(m_values.size() - 1)) {
                m_values.emplace_back().reserve(blockSize(m_values.size()));
            }
            std::vector<Value>& last = m_values.back();
            const std::size_t grown = std::min(blockSize(m_values.size() - 1),
                                               last.size() + (wanted - m_valueCount));
            m_valueCount += grown - last.size();
            last.resize(grown);
        }
        m_has.resize(m_valueCount, false);
    }
    std::pair<Node, bool> give(Node node, Value&& value, bool replace) {
        ensureValues();
        if (m_has[node]) {
            if (replace) {
                valueOf(node) = std::move(value);
            }
            return {node, false};
        }
        m_has[node] = true;
        valueOf(node) = std::move(value);
        ++m_size;
        return {node, true};
    }

    std::vector<std::vector<Value>> m_values;  // blocks of kValueChunk, by node
    std::vector<bool> m_has;                         // by node
    std::size_t m_valueCount = 0;                    // values made, one per node
    std::size_t m_size = 0;
};

template <typename Wanted>
std::vector<PathTree::Node> PathTree::sortedNodes(Wanted wanted) const {
    // Children lists by folder, then a depth-first walk. Among siblings, a node sorts at its key
    // and its content at its key followed by "/": sorting those two kinds of item and walking
    // them in turn gives the full-key order without building any full key.
    std::vector<std::uint32_t> firstChild(m_nodeCount + 1, 0);
    for (Node node = 1; node < m_nodeCount; ++node) {
        ++firstChild[parentOf(node) + 1];
    }
    for (std::size_t i = 1; i <= m_nodeCount; ++i) {
        firstChild[i] += firstChild[i - 1];
    }
    std::vector<Node> children(m_nodeCount > 0 ? m_nodeCount - 1 : 0);
    {
        std::vector<std::uint32_t> filled(firstChild.begin(), firstChild.end() - 1);
        for (Node node = 1; node < m_nodeCount; ++node) {
            children[filled[parentOf(node)]++] = node;
        }
    }
    // An item is a node (even) or its content (odd): node * 2 + isContent.
    using Item = std::uint64_t;
    const auto itemLess = [this](Item left, Item right) {
        return comesFirstAmongSiblings(nameKeyOf(static_cast<Node>(left >> 1)), (left & 1) != 0,
                                       nameKeyOf(static_cast<Node>(right >> 1)),
                                       (right & 1) != 0);
    };
    std::vector<Node> result;
    if (wanted(kRoot)) {
        result.push_back(kRoot);
    }
    struct Level {
        std::vector<Item> items;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    const auto open = [&](Node folder) {
        Level level;
        for (std::uint32_t i = firstChild[folder]; i < firstChild[folder + 1]; ++i) {
            const Node child = children[i];
            if (wanted(child)) {
                level.items.push_back(Item{child} << 1);
            }
            if (firstChild[child + 1] > firstChild[child]) {
                level.items.push_back((Item{child} << 1) | 1);
            }
        }
        std::sort(level.items.begin(), level.items.end(), itemLess);
        stack.push_back(std::move(level));
    };
    open(kRoot);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.items.size()) {
            stack.pop_back();
            continue;
        }
        const Item item = level.items[level.next++];
        if ((item & 1) == 0) {
            result.push_back(static_cast<Node>(item >> 1));
        } else {
            open(static_cast<Node>(item >> 1));
        }
    }
    return result;
}

}  // namespace harborline
