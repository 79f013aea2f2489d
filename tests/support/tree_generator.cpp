/*
 * Generates a folder tree from a description and its seed, and reuses a tree made earlier when the
 * description is unchanged. One random generator is passed through all steps, so names, places,
 * sizes, contents and times depend on the order of the draws. A note beside the root holds the
 * description as text; it is removed before the old tree is deleted and written after the new one
 * is complete. Failures come back as false with a message in `error`.
 */
#include "tests/support/tree_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace harborline::testing {
namespace {

// SplitMix64: tiny, fast and defined bit for bit here, unlike the standard distributions.
class Random {
  public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    // Relies on the defined wraparound of unsigned arithmetic; a signed type would not do.
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, bound) for test data; 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

  private:
    std::uint64_t m_state;
};

// `level` is the distance from the root, which has level 0.
struct Folder {
    std::string path;
    unsigned level;
};

std::string failure(const char* action, const std::string& path) {
    return std::string(action) + " " + path + ": " + std::strerror(errno);
}

// Writes `size` bytes by repeating one random block of at most 1 MiB, which keeps memory and
// random draws small. A file of 2.5 MiB gets the block twice and then its first half, if no write
// comes up short.
bool writeFile(const std::string& path, std::int64_t size, Random& random, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failure("Could not create", path);
        return false;
    }
    static constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(size, kChunk)));
    // Content differs per file but costs one random number per 8 bytes.
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
        const std::uint64_t bits = random.next();
        // The last draw may be used in part: a block of 13 bytes takes 8 from the first number and
        // 5 from the second.
        std::memcpy(chunk.data() + i, &bits, std::min<std::size_t>(8, chunk.size() - i));
    }
    std::int64_t left = size;
    while (left > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        const ssize_t written = ::write(fd, chunk.data(), count);
        if (written <= 0) {
            // The message is built before close, which could change errno.
            error = failure("Could not write", path);
            ::close(fd);
            return false;
        }
        // A short write is not an error; the loop goes on with what is left.
        left -= written;
    }
    ::close(fd);
    return true;
}

bool setTime(const std::string& path, Random& random, std::string& error) {
    // Times spread over a year from 2023-11-14, with nanoseconds.
    struct timespec times[2];
    // 31'536'000 is 365 × 86'400 seconds. One draw serves both access and modification time.
    times[0].tv_sec = times[1].tv_sec =
        1'700'000'000 + static_cast<time_t>(random.below(31'536'000));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(random.below(1'000'000'000));
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        error = failure("Could not set the time of", path);
        return false;
    }
    return true;
}

}  // namespace

// This line is also the key for reuse in ensureTree, so it must name each value that shapes the
// tree. Changing its format makes existing notes stop matching, and their trees are then built
// again.
std::string TreeDescription::text() const {
    std::ostringstream out;
    out << "files=" << files << " folders=" << folders << " depth=" << depth
        << " sizes=" << minimumSize << "-" << maximumSize << " seed=" << seed;
    return out.str();
}

bool generateTree(const std::string& root, const TreeDescription& description, TreeSummary& summary,
                  std::string& error) {
    summary = {};
    // An existing root is accepted, but an existing subfolder further down is an error.
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        error = failure("Could not create", root);
        return false;
    }
    Random random(description.seed);
    // A depth of 0 counts as 1, so requested folders can at least go directly below the root.
    const unsigned depth = std::max(1u, description.depth);
    std::vector<Folder> folders{{root, 0}};
    // Holds indexes into `folders`, which stay valid when that vector grows. The root is in it
    // from the start, so there is always a parent to draw.
    std::vector<std::size_t> parents{0};  // folders that may still get subfolders
    for (std::uint64_t i = 0; i < description.folders; ++i) {
        // The first folders form one chain down to the deepest level, so the depth is reached.
        const std::size_t parent =
            i < depth ? folders.size() - 1 : parents[random.below(parents.size())];
        char name[32];
        std::snprintf(name, sizeof name, "dir%06llu", static_cast<unsigned long long>(i));
        Folder folder{folders[parent].path + "/" + name, folders[parent].level + 1};
        if (::mkdir(folder.path.c_str(), 0755) != 0) {
            error = failure("Could not create", folder.path);
            return false;
        }
        if (folder.level < depth) {
            parents.push_back(folders.size());
        }
        folders.push_back(std::move(folder));
        ++summary.folders;
    }
    const std::int64_t span = description.maximumSize - description.minimumSize;
    for (std::uint64_t i = 0; i < description.files; ++i) {
        // The root is among the candidates, so files can lie directly in it.
        const Folder& folder = folders[random.below(folders.size())];
        char name[48];
        // Names of varying length, like real trees.
        std::snprintf(name, sizeof name, "file%06llu%.*s.dat", static_cast<unsigned long long>(i),
                      static_cast<int>(random.below(12)), "-abcdefghijk");
        const std::string path = folder.path + "/" + name;
        // Both limits are included: for 10 to 12 the span is 2 and below(3) adds 0, 1 or 2. If the
        // maximum is not above the minimum, each file gets the minimum.
        const std::int64_t size =
            description.minimumSize +
            (span > 0
                 ? static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(span) + 1))
                 : 0);
        if (!writeFile(path, size, random, error) || !setTime(path, random, error)) {
            return false;
        }
        ++summary.files;
        summary.bytes += static_cast<std::uint64_t>(size);
    }
    // Folder times last, since adding files changed them; deepest first is not needed because
    // setting a folder's time does not touch its parent.
    for (std::size_t i = 1; i < folders.size(); ++i) {
        if (!setTime(folders[i].path, random, error)) {
            return false;
        }
    }
    return true;
}

bool ensureTree(const std::string& root, const TreeDescription& description, bool& reused,
                std::string& error) {
    const std::string notePath = root + ".tree";
    {
        std::ifstream note(notePath);
        std::string line;
        struct stat st {};
        // Reuse rests on the note's first line and on the root being a folder; the contents are
        // not compared. After a change to the generator, an old tree with the same description is
        // still reused.
        if (std::getline(note, line) && line == description.text() &&
            ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            reused = true;
            return true;
        }
    }
    reused = false;
    // Only a tree this code made (it left its note) is removed to make room: a folder of the
    // user's named by mistake is refused with everything in it kept.
    std::error_code failure;
    const bool made = std::filesystem::exists(notePath, failure);
    if (!made && std::filesystem::exists(root, failure) &&
        !std::filesystem::is_empty(root, failure)) {
        error = root + " is not empty and was not made by a benchmark; name a new folder (nothing "
                       "was removed).";
        return false;
    }
    ::unlink(notePath.c_str());
    // The note is already gone at this point, so a run that stops from here on leaves none that
    // would pass off a partial tree as complete.
    std::filesystem::remove_all(root, failure);
    if (failure) {
        error = "Could not remove " + root + ": " + failure.message();
        return false;
    }
    TreeSummary summary;
    if (!generateTree(root, description, summary, error)) {
        return false;
    }
    std::ofstream note(notePath);
    note << description.text() << "\n";
    if (!note) {
        error = "Could not write " + notePath;
        return false;
    }
    return true;
}

}  // namespace harborline::testing
