#include "engine/manifest_entries.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <stdexcept>

#include "engine/parallel_work.h"

namespace harborline {
namespace {

// Below this many entries per part, hashing stays on one thread.
constexpr std::size_t kHashesPerPart = 16384;
// Slots are kept at most half full, so a lookup mostly finds its entry at the first slot.
constexpr std::size_t kSlotsPerEntry = 2;
constexpr std::size_t kMinimumSlots = 16;
// Below this many entries per part, ordering stays on one thread.
constexpr std::size_t kOrderedPerPart = 8192;

}  // namespace

ManifestEntries::ManifestEntries(std::initializer_list<value_type> items)
    : ManifestEntries(std::vector<value_type>(items)) {}

ManifestEntries::ManifestEntries(std::vector<value_type> items) : m_items(std::move(items)) {
    m_hashes.resize(m_items.size());
    const std::size_t parts = ParallelWork::partsFor(m_items.size(), kHashesPerPart);
    ParallelWork::run(parts, [&](std::size_t part) {
        const auto range = ParallelWork::rangeOf(m_items.size(), part, parts);
        for (std::size_t i = range.begin; i < range.end; ++i) {
            m_hashes[i] = hashOf(m_items[i].first);
        }
    });

    m_slots.assign(std::max(kMinimumSlots, std::bit_ceil(m_items.size() * kSlotsPerEntry)), kEmpty);
    bool repeated = false;
    std::vector<bool> dropped;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::size_t hash = m_hashes[i];
        std::size_t slot = hash & mask();
        for (;;) {
            const std::uint32_t held = m_slots[slot];
            if (held == kEmpty) {
                m_slots[slot] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            const std::size_t other = held - 1;
            if (m_hashes[other] == hash && m_items[other].first == m_items[i].first) {
                // The first keeps its spelling, the last gives the value.
                m_items[other].second = std::move(m_items[i].second);
                if (!repeated) {
                    dropped.assign(m_items.size(), false);
                    repeated = true;
                }
                dropped[i] = true;
                break;
            }
            slot = (slot + 1) & mask();
        }
    }
    if (repeated) {
        std::size_t position = 0;
        eraseIf([&](const value_type&) { return dropped[position++]; });
    }
}

void ManifestEntries::reserve(size_type count) {
    m_items.reserve(count);
    m_hashes.reserve(count);
    ensureCapacity(count);
}

void ManifestEntries::clear() {
    m_items.clear();
    m_hashes.clear();
    m_slots.clear();
}

std::size_t ManifestEntries::positionOf(const RelativePath& path, std::size_t hash) const {
    if (m_slots.empty()) {
        return m_items.size();
    }
    for (std::size_t slot = hash & mask();; slot = (slot + 1) & mask()) {
        const std::uint32_t held = m_slots[slot];
        if (held == kEmpty) {
            return m_items.size();
        }
        const std::size_t position = held - 1;
        if (m_hashes[position] == hash && m_items[position].first == path) {
            return position;
        }
    }
}

std::size_t ManifestEntries::slotOf(std::size_t position) const {
    std::size_t slot = m_hashes[position] & mask();
    while (m_slots[slot] != position + 1) {
        slot = (slot + 1) & mask();
    }
    return slot;
}

ManifestEntries::iterator ManifestEntries::find(const RelativePath& path) {
    return m_items.begin() + static_cast<std::ptrdiff_t>(positionOf(path, hashOf(path)));
}

ManifestEntries::const_iterator ManifestEntries::find(const RelativePath& path) const {
    return m_items.begin() + static_cast<std::ptrdiff_t>(positionOf(path, hashOf(path)));
}

ManifestEntry& ManifestEntries::at(const RelativePath& path) {
    const auto found = find(path);
    if (found == end()) {
        throw std::out_of_range("no manifest entry for " + path.spelling());
    }
    return found->second;
}

const ManifestEntry& ManifestEntries::at(const RelativePath& path) const {
    const auto found = find(path);
    if (found == end()) {
        throw std::out_of_range("no manifest entry for " + path.spelling());
    }
    return found->second;
}

std::pair<ManifestEntries::iterator, bool> ManifestEntries::insert_or_assign(RelativePath path,
                                                                             ManifestEntry entry) {
    auto [at, added] = emplace(std::move(path), ManifestEntry());
    at->second = std::move(entry);
    return {at, added};
}

std::pair<ManifestEntries::iterator, bool> ManifestEntries::emplace(RelativePath path,
                                                                    ManifestEntry entry) {
    const std::size_t hash = hashOf(path);
    const std::size_t found = positionOf(path, hash);
    if (found != m_items.size()) {
        return {m_items.begin() + static_cast<std::ptrdiff_t>(found), false};
    }
    ensureCapacity(m_items.size() + 1);
    m_items.emplace_back(std::move(path), std::move(entry));
    m_hashes.push_back(hash);
    place(m_items.size() - 1);
    return {m_items.end() - 1, true};
}

ManifestEntries::size_type ManifestEntries::erase(const RelativePath& path) {
    const std::size_t found = positionOf(path, hashOf(path));
    if (found == m_items.size()) {
        return 0;
    }
    removeAt(found);
    return 1;
}

void ManifestEntries::respell(iterator at, RelativePath path) {
    // Equal keys hash alike, so the entry stays where it is in the table.
    if (!(at->first == path)) {
        throw std::invalid_argument("a respelt manifest path must keep its key");
    }
    at->first = std::move(path);
}

bool ManifestEntries::operator==(const ManifestEntries& other) const {
    if (size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::size_t found = other.positionOf(m_items[i].first, m_hashes[i]);
        if (found == other.m_items.size() || !(other.m_items[found].second == m_items[i].second)) {
            return false;
        }
    }
    return true;
}

void ManifestEntries::ensureCapacity(std::size_t count) {
    if (count * kSlotsPerEntry > m_slots.size()) {
        rebuildTable(count);
    }
}

void ManifestEntries::rebuildTable(std::size_t count) {
    m_slots.assign(std::max(kMinimumSlots, std::bit_ceil(count * kSlotsPerEntry)), kEmpty);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        place(i);
    }
}

void ManifestEntries::place(std::size_t position) {
    std::size_t slot = m_hashes[position] & mask();
    while (m_slots[slot] != kEmpty) {
        slot = (slot + 1) & mask();
    }
    m_slots[slot] = static_cast<std::uint32_t>(position + 1);
}

void ManifestEntries::removeAt(std::size_t position) {
    // Empty the slot, then pull back the entries after it that could not take their own slot
    // because it was held, so that every lookup still finds its entry before an empty slot.
    std::size_t hole = slotOf(position);
    m_slots[hole] = kEmpty;
    for (std::size_t next = (hole + 1) & mask(); m_slots[next] != kEmpty;
         next = (next + 1) & mask()) {
        const std::size_t home = m_hashes[m_slots[next] - 1] & mask();
        if (((next - home) & mask()) >= ((next - hole) & mask())) {
            m_slots[hole] = m_slots[next];
            m_slots[next] = kEmpty;
            hole = next;
        }
    }

    // The last entry takes the freed place in the array.
    const std::size_t last = m_items.size() - 1;
    if (position != last) {
        m_slots[slotOf(last)] = static_cast<std::uint32_t>(position + 1);
        m_items[position] = std::move(m_items[last]);
        m_hashes[position] = m_hashes[last];
    }
    m_items.pop_back();
    m_hashes.pop_back();
}

std::vector<std::uint32_t> ManifestEntries::spellingOrder() const {
    std::vector<std::uint32_t> order(m_items.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    const auto bySpelling = [this](std::uint32_t a, std::uint32_t b) {
        return m_items[a].first.spelling() < m_items[b].first.spelling();
    };
    // A large map is ordered in parts side by side: each part sorts its share, and neighbouring
    // parts are merged. Entries read from a manifest, and those a run adds, come mostly in order
    // already, which the parts find out before they sort.
    const std::size_t parts = ParallelWork::partsFor(order.size(), kOrderedPerPart);
    const auto at = [&](std::size_t part) {
        const std::size_t index =
            part == parts ? order.size() : ParallelWork::rangeOf(order.size(), part, parts).begin;
        return order.begin() + static_cast<std::ptrdiff_t>(index);
    };
    ParallelWork::run(parts, [&](std::size_t part) {
        if (!std::is_sorted(at(part), at(part + 1), bySpelling)) {
            std::sort(at(part), at(part + 1), bySpelling);
        }
    });
    for (std::size_t width = 1; width < parts; width *= 2) {
        const std::size_t merges = (parts + 2 * width - 1) / (2 * width);
        ParallelWork::run(merges, [&](std::size_t merge) {
            const std::size_t first = merge * 2 * width;
            const std::size_t middle = std::min(first + width, parts);
            const std::size_t last = std::min(first + 2 * width, parts);
            if (middle != last && bySpelling(*at(middle), *(at(middle) - 1))) {
                std::inplace_merge(at(first), at(middle), at(last), bySpelling);
            }
        });
    }
    return order;
}

}  // namespace harborline
