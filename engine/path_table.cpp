/*
 * Stores paths as a tree of 16-byte records, with an open-addressing table of node indices for
 * lookup. A path is split into names, each name's key is hashed onto its folder's hash, and the
 * result picks the slot where probing starts; a hit counts only after the name keys have been
 * compared. Insertion goes one name at a time from the root: look for the child, store its
 * spelling in the arena, write the record, then enter it in the slot table. Records, arena
 * positions and slots refer to each other by index, so copying, moving and merging trees needs no
 * pointer fixing.
 */
#include "engine/path_table.h"

#include <cstring>
#include <functional>
#include <stdexcept>
#include <tuple>

namespace harborline {
namespace {

// The root record holds this value and `find` starts composing from it. The two must agree, or no
// path would reach the hash its node was stored under.
constexpr std::uint32_t kRootHash = 0x9E3779B9U;

// `std::hash` promises equal results only within one run of the program, so these hashes may be
// compared between trees in memory but must not be saved.
std::uint64_t nameHash(std::string_view nameKey) {
    return std::hash<std::string_view>{}(nameKey);
}

// The hash of a child from its folder's and its own name's: the same composition in every tree,
// so that a node of one tree is found in another by its hash.
std::uint32_t compose(std::uint32_t parent, std::uint64_t name) {
    // The folder's hash fills both halves, so it affects all 64 bits before the multiplication.
    // Since it is mixed again at each level, the order of names counts: "a/b" and "b/a" are
    // composed differently.
    std::uint64_t mixed = ((std::uint64_t{parent} << 32) | parent) ^ name;
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint32_t>(mixed >> 32) ^ static_cast<std::uint32_t>(mixed);
}

// Calls `visit(spellingName, keyName)` for each name of `path`, from the first.
template <typename Visit>
void forEachName(const RelativePath& path, Visit&& visit) {
    // Spelling and key are cut separately because a name may differ in length between the two; the
    // n-th name of one belongs to the n-th of the other. An empty path still gives one visit with
    // two empty names, which is why `find` and `insert` deal with the empty key first.
    const std::string_view spelling = path.spelling();
    const std::string_view key = path.key();
    std::size_t spellingAt = 0;
    std::size_t keyAt = 0;
    for (;;) {
        const std::size_t spellingEnd = std::min(spelling.find('/', spellingAt), spelling.size());
        const std::size_t keyEnd = std::min(key.find('/', keyAt), key.size());
        visit(spelling.substr(spellingAt, spellingEnd - spellingAt),
              key.substr(keyAt, keyEnd - keyAt));
        if (keyEnd == key.size() || spellingEnd == spelling.size()) {
            return;
        }
        spellingAt = spellingEnd + 1;
        keyAt = keyEnd + 1;
    }
}

}  // namespace

bool comesFirstAmongSiblings(std::string_view a, bool aGoesOn, std::string_view b, bool bGoesOn) {
    const std::size_t common = std::min(a.size(), b.size());
    // `std::string_view` compares chars as unsigned bytes, and `after` casts to match, so bytes
    // above 0x7F sort after "/" in both places.
    const int order = a.substr(0, common).compare(b.substr(0, common));
    if (order != 0) {
        return order < 0;
    }
    // One name begins the other: what follows it in the full path is "/" where the path goes
    // on, nothing where it ends.
    const auto after = [](std::string_view name, std::size_t at, bool goesOn) {
        return at < name.size() ? static_cast<int>(static_cast<unsigned char>(name[at]))
                                : (goesOn ? static_cast<int>('/') : -1);
    };
    // With "a" and "a.txt", a path ending at "a" gives -1 against 46 for "." and comes first; a
    // path going on below "a" gives 47 for "/" and comes second, so "a" < "a.txt" < "a/b". Equal
    // names work too: `sortedNodes` passes a node and its own content, and the node wins with -1
    // against 47.
    return after(a, common, aGoesOn) < after(b, common, bGoesOn);
}

PathTree::PathTree() {
    // Blocks are left uninitialised: pages a small tree never reaches are never touched.
    m_nodes.emplace_back(std::make_unique_for_overwrite<Record[]>(kFirstNodes));
    m_firstNodeCapacity = kFirstNodes;
    // The root has no parent, so walks up the tree must stop at `kRoot` and not follow this field.
    // It is never entered in `m_slots` either: lookups answer the empty path without probing.
    record(kRoot) = Record{kNoNode, kRootHash, 0, 0};
    m_nodeCount = 1;
    // Probing ends at a 0 slot, so the table may never be empty or full. Sixteen slots serve 11
    // nodes, root included (11 + 3 + 1 = 15); the twelfth needs 17 and makes the table grow to 24.
    m_slots.assign(16, 0);
}

PathTree::PathTree(const PathTree& other) { *this = other; }

// Delegating to the default constructor first means that `other` receives a valid tree with a root
// and a slot table in the swap, not empty vectors.
PathTree::PathTree(PathTree&& other) noexcept : PathTree() { swapWith(other); }

PathTree& PathTree::operator=(PathTree&& other) noexcept {
    if (this != &other) {
        swapWith(other);
        // What this tree held goes with a fresh tree that `other` swaps with: `other` starts
        // again empty.
        PathTree fresh;
        other.swapWith(fresh);
    }
    return *this;
}

// Covers each data member; a new one has to be added here and in the copy assignment, or moved
// trees would mix the state of two.
void PathTree::swapWith(PathTree& other) noexcept {
    std::swap(m_nodes, other.m_nodes);
    std::swap(m_nodeCount, other.m_nodeCount);
    std::swap(m_firstNodeCapacity, other.m_firstNodeCapacity);
    std::swap(m_names, other.m_names);
    std::swap(m_nameCapacity, other.m_nameCapacity);
    std::swap(m_nameUsed, other.m_nameUsed);
    std::swap(m_longNames, other.m_longNames);
    std::swap(m_keys, other.m_keys);
    std::swap(m_slots, other.m_slots);
}

PathTree& PathTree::operator=(const PathTree& other) {
    if (this == &other) {
        return *this;
    }
    constexpr std::size_t kNodeChunk = std::size_t{1} << kNodeChunkBits;
    // Only the used part of each block is copied.
    m_nodes.clear();
    for (std::size_t i = 0; i < other.m_nodes.size(); ++i) {
        const std::size_t capacity = i == 0 ? other.m_firstNodeCapacity : kNodeChunk;
        m_nodes.emplace_back(std::make_unique_for_overwrite<Record[]>(capacity));
        // For 70000 nodes, block 0 copies 65536 records and block 1 the remaining 4464.
        const std::size_t used = std::min(capacity, other.m_nodeCount - i * kNodeChunk);
        std::memcpy(m_nodes.back().get(), other.m_nodes[i].get(), used * sizeof(Record));
    }
    m_nodeCount = other.m_nodeCount;
    m_firstNodeCapacity = other.m_firstNodeCapacity;
    m_names.clear();
    // Set before the loop, which takes the size of each new chunk from it. Chunks keep their index
    // and their names' offsets, so the copied records' `nameAt` values hold unchanged.
    m_nameCapacity = other.m_nameCapacity;
    for (std::size_t i = 0; i < other.m_names.size(); ++i) {
        m_names.emplace_back(std::make_unique_for_overwrite<char[]>(m_nameCapacity[i]));
        // Chunks before the last may end unused too: copied whole, as their fill is not kept.
        const std::size_t used = i + 1 == other.m_names.size() ? other.m_nameUsed : m_nameCapacity[i];
        std::memcpy(m_names.back().get(), other.m_names[i].get(), used);
    }
    m_nameUsed = other.m_nameUsed;
    m_longNames = other.m_longNames;
    m_keys = other.m_keys;
    // The slots can be taken as they are: they hold indices, and a probe's start depends only on
    // the hash and the table's size, both equal here.
    m_slots = other.m_slots;
    return *this;
}

// The view points into the tree's storage. Arena bytes stay where they are while the tree grows,
// and `respell` writes a new spelling elsewhere instead of over the old one.
std::string_view PathTree::nameOf(Node node) const {
    const Record& r = record(node);
    if ((r.flags() & kLongName) != 0) {
        return m_longNames[r.nameAt];
    }
    if (r.nameLength() == 0) {
        return {};
    }
    // The upper 12 bits of `nameAt` choose the chunk and the lower 20 the offset in it: 0x00300010
    // is byte 16 of chunk 3.
    return {m_names[r.nameAt >> kNameChunkBits].get() + (r.nameAt & ((1U << kNameChunkBits) - 1)),
            r.nameLength()};
}

std::string_view PathTree::nameKeyOf(Node node) const {
    // The flag spares the common name a hash-map lookup. It must be set exactly when `m_keys` has
    // the node, since `at` throws for a missing entry.
    if ((record(node).flags() & kHasKey) != 0) {
        return m_keys.at(node);
    }
    return nameOf(node);
}

RelativePath PathTree::pathOf(Node node) const {
    std::size_t spellingLength = 0;
    std::size_t keyLength = 0;
    bool keyDiffers = false;
    std::size_t depth = 0;
    // The first walk only measures, so that each string is sized once. One separator is counted
    // per name, one too many, hence `length - 1` in `fill`: "a/bc" adds up to 2 + 3 = 5 and takes
    // 4 bytes.
    for (Node n = node; n != kRoot; n = parentOf(n)) {
        spellingLength += nameOf(n).size() + 1;
        keyLength += nameKeyOf(n).size() + 1;
        keyDiffers = keyDiffers || (record(n).flags() & kHasKey) != 0;
        ++depth;
    }
    if (depth == 0) {
        return {};
    }
    // Filled from the end, the node's own name last.
    const auto fill = [&](std::string& text, std::size_t length, bool keys) {
        text.resize(length - 1);
        std::size_t end = text.size();
        for (Node n = node; n != kRoot; n = parentOf(n)) {
            const std::string_view name = keys ? nameKeyOf(n) : nameOf(n);
            end -= name.size();
            if (!name.empty()) {  // an empty name may have no storage at all
                std::memcpy(text.data() + end, name.data(), name.size());
            }
            if (end > 0) {
                text[--end] = '/';
            }
        }
    };
    std::string spelling;
    fill(spelling, spellingLength, false);
    std::string key;
    if (keyDiffers) {
        fill(key, keyLength, true);
    } else {
        key = spelling;
    }
    return RelativePath::fromParts(std::move(spelling), std::move(key));
}

// Compares from the last name back to the first, following parents. For key "a/bc" and node "bc":
// the name matches at 2, key[1] is "/", `end` becomes 1, "a" matches at 0 and the root is reached
// with nothing left over. Leftover text on either side means a different path.
bool PathTree::matchesKey(Node node, std::string_view key) const {
    std::size_t end = key.size();
    for (Node n = node; n != kRoot;) {
        const std::string_view name = nameKeyOf(n);
        if (name.size() > end || key.compare(end - name.size(), name.size(), name) != 0) {
            return false;
        }
        const std::size_t start = end - name.size();
        n = parentOf(n);
        if (n == kRoot) {
            return start == 0;
        }
        if (start == 0 || key[start - 1] != '/') {
            return false;
        }
        end = start - 1;
    }
    return end == 0;
}

// Only the key is looked at, so any spelling with the same key finds the node. Folder nodes
// without a value are found as well; `PathTable::find` filters those out.
PathTree::Node PathTree::find(const RelativePath& path) const {
    const std::string_view key = path.key();
    if (key.empty()) {
        return kRoot;
    }
    std::uint32_t hash = kRootHash;
    forEachName(path, [&hash](std::string_view, std::string_view nameKey) {
        hash = compose(hash, nameHash(nameKey));
    });
    // Ends at the first empty slot, which `slotsFor` guarantees to exist. Slots hold node + 1 so
    // that 0 can mean empty. The hash is compared first to avoid walking the folder chain for most
    // nodes passed on the way.
    for (std::size_t slot = home(hash); m_slots[slot] != 0; slot = next(slot)) {
        const Node node = m_slots[slot] - 1;
        if (record(node).hash == hash && matchesKey(node, key)) {
            return node;
        }
    }
    return kNoNode;
}

bool PathTree::sameChain(Node mine, const PathTree& other, Node theirs) const {
    while (mine != kRoot && theirs != kRoot) {
        if (record(mine).hash != other.record(theirs).hash ||
            nameKeyOf(mine) != other.nameKeyOf(theirs)) {
            return false;
        }
        mine = parentOf(mine);
        theirs = other.parentOf(theirs);
    }
    // At least one side is at the root here; they are equal only if both arrived together, that
    // is, at the same depth.
    return mine == theirs;
}

PathTree::Node PathTree::findSame(const PathTree& other, Node node) const {
    if (node == kRoot) {
        return kRoot;
    }
    const std::uint32_t hash = other.hashOf(node);
    for (std::size_t slot = home(hash); m_slots[slot] != 0; slot = next(slot)) {
        const Node candidate = m_slots[slot] - 1;
        if (record(candidate).hash == hash && sameChain(candidate, other, node)) {
            return candidate;
        }
    }
    return kNoNode;
}

PathTree::Node PathTree::findChild(Node parent, std::string_view nameKey) const {
    return findChildHashed(parent, nameKey, compose(hashOf(parent), nameHash(nameKey)));
}

PathTree::Node PathTree::findChildHashed(Node parent, std::string_view nameKey,
                                         std::uint32_t hash) const {
    for (std::size_t slot = home(hash); m_slots[slot] != 0; slot = next(slot)) {
        const Node node = m_slots[slot] - 1;
        const Record& r = record(node);
        // Comparing the parent's index replaces walking the chain, as a folder has a single node
        // in a tree.
        if (r.hash == hash && r.parent == parent && nameKeyOf(node) == nameKey) {
            return node;
        }
    }
    return kNoNode;
}

// `made` ends up as the answer for the last name only. After "a/b", inserting "a" returns false
// although that node holds no value yet; whether a value is given is decided separately in
// `PathTable::give`.
std::pair<PathTree::Node, bool> PathTree::insert(const RelativePath& path) {
    if (path.key().empty()) {
        return {kRoot, false};
    }
    Node node = kRoot;
    bool made = false;
    forEachName(path, [&](std::string_view spelling, std::string_view nameKey) {
        std::tie(node, made) = insertChild(node, spelling, nameKey);
    });
    return {node, made};
}

std::pair<PathTree::Node, bool> PathTree::insertChild(Node parent, std::string_view spelling,
                                                      std::string_view nameKey) {
    const std::uint32_t hash = compose(hashOf(parent), nameHash(nameKey));
    const Node found = findChildHashed(parent, nameKey, hash);
    // An existing node keeps its first spelling, even when the new one differs; only `respell`
    // changes it.
    if (found != kNoNode) {
        return {found, false};
    }
    std::uint8_t flags = 0;
    const std::uint32_t nameAt = storeName(spelling, flags);
    const Node node = makeNode(parent, hash, nameAt, spelling.size(), flags);
    if (nameKey != spelling) {
        record(node).addFlags(kHasKey);
        m_keys.emplace(node, std::string(nameKey));
    }
    return {node, true};
}

// Changes spellings but never keys: the stored hash and the node's slot derive from the key. Names
// are gathered first because the path is read from the front while the nodes are walked from the
// end.
void PathTree::respell(Node node, const RelativePath& path) {
    std::vector<std::string_view> names;
    forEachName(path, [&names](std::string_view spelling, std::string_view) {
        names.push_back(spelling);
    });
    for (auto name = names.rbegin(); name != names.rend() && node != kRoot; ++name) {
        // Unchanged names are skipped, since storing one again would use up arena space: replaced
        // bytes are not reclaimed.
        if (nameOf(node) != *name) {
            Record& r = record(node);
            const std::string_view key = nameKeyOf(node);
            if ((r.flags() & kHasKey) == 0) {
                // The old spelling was the key: it has to be kept as the key now.
                m_keys.emplace(node, std::string(key));
            }
            std::uint8_t flags = 0;
            const std::uint32_t nameAt = storeName(*name, flags);
            // `kLongName` is dropped because it described the old storage, and `storeName` decides
            // it afresh; `kHasChildren` must survive. `kHasKey` is set from now on, even if the
            // new spelling happens to equal the key.
            const std::uint32_t kept = r.flags() & ~std::uint32_t{kLongName};
            r.nameAt = nameAt;
            r.lengthAndFlags =
                ((flags & kLongName) != 0 ? 0 : static_cast<std::uint32_t>(name->size())) |
                ((kept | flags | kHasKey) << 24);
        }
        node = parentOf(node);
    }
}

std::uint32_t PathTree::storeName(std::string_view spelling, std::uint8_t& flags) {
    constexpr std::size_t kNameChunk = std::size_t{1} << kNameChunkBits;
    // Names below 1 MiB also fit the record's 24-bit length field; longer ones are kept as
    // strings, with their index in `nameAt`.
    if (spelling.size() >= kNameChunk) {
        flags |= kLongName;
        m_longNames.emplace_back(spelling);
        return static_cast<std::uint32_t>(m_longNames.size() - 1);
    }
    // Returned early so that the offset below stays under 1 << 20: a non-empty name that fits
    // starts before the chunk's end, while an empty one in a full chunk would spill into the chunk
    // number.
    if (spelling.empty()) {
        return 0;
    }
    // A name never spans two chunks, so `nameOf` can return one view; what is left of the old
    // chunk stays unused. Capacities run 4096, 65536, then 1 MiB, unless a first name longer than
    // 4096 bytes sets a larger start.
    if (m_names.empty() || m_nameUsed + spelling.size() > m_nameCapacity.back()) {
        if (m_names.size() >= (std::size_t{1} << (32 - kNameChunkBits))) {
            throw std::length_error("path table: more than 4 GiB of names");
        }
        // Each chunk sixteen times the last, up to the full size, and at least the name.
        const std::size_t capacity =
            m_names.empty() ? kFirstNames : std::min(kNameChunk, m_nameCapacity.back() * 16);
        m_nameCapacity.push_back(std::max(capacity, spelling.size()));
        m_names.emplace_back(std::make_unique_for_overwrite<char[]>(m_nameCapacity.back()));
        m_nameUsed = 0;
    }
    const auto at =
        static_cast<std::uint32_t>(((m_names.size() - 1) << kNameChunkBits) | m_nameUsed);
    if (!spelling.empty()) {
        std::memcpy(m_names.back().get() + m_nameUsed, spelling.data(), spelling.size());
    }
    m_nameUsed += spelling.size();
    return at;
}

// Does not check for duplicates: the caller must already have found that `parent` has no such
// child.
PathTree::Node PathTree::makeNode(Node parent, std::uint32_t hash, std::uint32_t nameAt,
                                  std::size_t nameLength, std::uint8_t flags) {
    constexpr std::size_t kNodeChunk = std::size_t{1} << kNodeChunkBits;
    // Keeps `kNoNode` from becoming a real index and node + 1 from wrapping to 0 in the slots.
    if (m_nodeCount >= kNoNode - 1) {
        throw std::length_error("path table: too many nodes");
    }
    // Must come before the node is counted: `growTable` re-enters all counted nodes, and this one
    // has no record yet and is entered by `place` below.
    if (slotsFor(m_nodeCount + 1) > m_slots.size()) {
        growTable(m_nodeCount + 1);
    }
    // The first block grows 256, 1024, 4096, 16384, 65536 by default; after that, whole blocks are
    // added and existing records no longer move.
    if (m_nodeCount == m_firstNodeCapacity && m_firstNodeCapacity < kNodeChunk) {
        growFirstNodeChunk(std::min(kNodeChunk, m_firstNodeCapacity * 4));
    } else if (m_nodeCount == m_nodes.size() * kNodeChunk) {
        m_nodes.emplace_back(std::make_unique_for_overwrite<Record[]>(kNodeChunk));
    }
    const auto node = static_cast<Node>(m_nodeCount++);
    const bool longName = (flags & kLongName) != 0;
    record(node) = Record{parent, hash, nameAt,
                          static_cast<std::uint32_t>(longName ? 0 : nameLength) |
                              (std::uint32_t{flags} << 24)};
    record(parent).addFlags(kHasChildren);
    // Needs the finished record, as it reads the hash from there.
    place(node);
    return node;
}

// Nodes are indices, never pointers, so the first chunk may move while it grows.
void PathTree::growFirstNodeChunk(std::size_t capacity) {
    if (capacity <= m_firstNodeCapacity) {
        return;
    }
    auto grown = std::make_unique_for_overwrite<Record[]>(capacity);
    // The old block is freed below, so a `Record` reference into this tree must not be kept across
    // `makeNode`.
    std::memcpy(grown.get(), m_nodes[0].get(),
                std::min(m_nodeCount, m_firstNodeCapacity) * sizeof(Record));
    m_nodes[0] = std::move(grown);
    m_firstNodeCapacity = capacity;
}

// Linear probing, wrapping at the end. Nodes are never taken out of the table (`PathTable::erase`
// only removes the value), so no slot is emptied between a node and its probe start, and lookups
// may stop at the first 0.
void PathTree::place(Node node) {
    std::size_t slot = home(record(node).hash);
    while (m_slots[slot] != 0) {
        slot = next(slot);
    }
    m_slots[slot] = node + 1;
}

void PathTree::growTable(std::size_t nodes) {
    if (m_slots.size() >= slotsFor(nodes)) {
        return;
    }
    // Half as large again, or what `nodes` needs when that is more.
    const std::size_t size = std::max(slotsFor(nodes), m_slots.size() + m_slots.size() / 2);
    // A probe's start depends on the table's size, so all nodes are placed anew, from their stored
    // hashes and without reading names. Node 1 is the first, as the root has no slot.
    m_slots.assign(size, 0);
    for (Node node = 1; node < m_nodeCount; ++node) {
        place(node);
    }
}

void PathTree::reserve(std::size_t count) {
    growTable(count);
    // One more for the root, and at most one full block. Later blocks are allocated as nodes come;
    // only their pointers get room here.
    growFirstNodeChunk(std::min(count + 1, std::size_t{1} << kNodeChunkBits));
    m_nodes.reserve((count >> kNodeChunkBits) + 1);
}

// Brings both nodes to the same depth, then climbs in step until they share a folder; the two
// names below it decide the order.
bool PathTree::less(Node left, Node right) const {
    if (left == right) {
        return false;
    }
    const auto depthOf = [this](Node node) {
        std::size_t depth = 0;
        for (; node != kRoot; node = parentOf(node)) {
            ++depth;
        }
        return depth;
    };
    std::size_t leftDepth = depthOf(left);
    std::size_t rightDepth = depthOf(right);
    Node a = left;
    Node b = right;
    for (; leftDepth > rightDepth; --leftDepth) {
        a = parentOf(a);
    }
    for (; rightDepth > leftDepth; --rightDepth) {
        b = parentOf(b);
    }
    if (a == b) {
        // One node lies on the other's folder chain. `a` is still `left` only if `left` was the
        // shallower one, thus the folder.
        return a == left;  // the ancestor comes first
    }
    while (parentOf(a) != parentOf(b)) {
        a = parentOf(a);
        b = parentOf(b);
    }
    // Siblings that differ: what follows each name in its full key is "/" when the path goes on
    // below it, nothing otherwise.
    return comesFirstAmongSiblings(nameKeyOf(a), a != left, nameKeyOf(b), b != right);
}

std::vector<PathTree::Node> PathTree::absorb(PathTree&& other) {
    std::vector<Node> translated(other.m_nodeCount, kNoNode);
    translated[kRoot] = kRoot;
    // The other's name chunks are appended to this arena after the walk, so its names' positions
    // move by a whole number of chunks.
    const auto chunkBase = static_cast<std::uint32_t>(m_names.size());
    const auto longBase = static_cast<std::uint32_t>(m_longNames.size());
    // Tested before anything changes, so on this error both trees are as they were.
    if (m_names.size() + other.m_names.size() > (std::size_t{1} << (32 - kNameChunkBits))) {
        throw std::length_error("path table: more than 4 GiB of names");
    }
    // Sized for both trees together, counting shared nodes twice, so the table is not rebuilt
    // during the walk.
    growTable(m_nodeCount + other.m_nodeCount);
    for (Node node = 1; node < other.m_nodeCount; ++node) {
        const Record& theirs = other.record(node);
        // Already filled in, because a folder's index is below those of its children.
        const Node parent = translated[theirs.parent];
        const std::string_view nameKey = other.nameKeyOf(node);
        Node mine = findChildHashed(parent, nameKey, theirs.hash);
        if (mine == kNoNode) {
            const bool longName = (theirs.flags() & kLongName) != 0;
            // With 3 chunks already here, the other's position 0x10 becomes 0x300010. Long names
            // shift by the number of strings in `m_longNames` instead.
            const std::uint32_t nameAt =
                longName ? theirs.nameAt + longBase
                         : theirs.nameAt + (chunkBase << kNameChunkBits);
            // `kHasChildren` is not carried over; `makeNode` sets it on the parent when a child is
            // made in this tree.
            mine = makeNode(parent, theirs.hash, nameAt, theirs.nameLength(),
                            static_cast<std::uint8_t>(theirs.flags() & (kLongName | kHasKey)));
            if ((theirs.flags() & kHasKey) != 0) {
                m_keys.emplace(mine, std::string(nameKey));
            }
        }
        translated[node] = mine;
    }
    if (!other.m_names.empty()) {
        for (auto& chunk : other.m_names) {
            m_names.push_back(std::move(chunk));
        }
        m_nameCapacity.insert(m_nameCapacity.end(), other.m_nameCapacity.begin(),
                              other.m_nameCapacity.end());
        // `m_nameUsed` describes the last chunk, which is now the other's, so new names go on
        // there and the space left in this tree's former last chunk stays unused.
        m_nameUsed = other.m_nameUsed;
    }
    for (std::string& name : other.m_longNames) {
        m_longNames.push_back(std::move(name));
    }
    // The other's node records remain, but their names are gone. `PathTable::merge` therefore
    // reads only values by index from it afterwards, then replaces it with a new table.
    other.m_names.clear();
    other.m_nameCapacity.clear();
    other.m_longNames.clear();
    return translated;
}

std::size_t PathTree::memoryUsage() const {
    // The first block is counted at its own capacity, later ones in full, including parts not yet
    // written. The total is an estimate: the bucket array of `m_keys`, for one, is left out.
    std::size_t bytes = (m_firstNodeCapacity + (m_nodes.size() - 1) * (std::size_t{1} << kNodeChunkBits)) *
                            sizeof(Record) +
                        m_slots.capacity() * sizeof(Node);
    for (const std::size_t capacity : m_nameCapacity) {
        bytes += capacity;
    }
    for (const std::string& name : m_longNames) {
        bytes += name.capacity();
    }
    for (const auto& [node, key] : m_keys) {
        bytes += sizeof(node) + sizeof(key) + key.capacity() + 2 * sizeof(void*);
    }
    return bytes;
}

}  // namespace harborline
