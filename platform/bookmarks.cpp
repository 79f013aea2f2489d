/*
 * Turns a folder's path into self-contained bytes, and those bytes back into a path wherever the
 * volume is mounted by then. `create` canonicalises the path, looks up its volume and packs the
 * fields; `resolve` unpacks them, tries the old absolute path, then joins the stored lower part to
 * each mounted root. Either way it accepts a folder only if the identity found there equals the
 * stored one. The access counts are separate state behind a mutex, which neither of the two
 * touches.
 */
#include "platform/bookmarks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

namespace harborline::platform {
namespace {

// "HLBM", a version byte, then three fields, each a 4-byte little-endian length and its bytes:
// volume identity (empty when the volume has none), path below the volume root (starting with "/"
// or empty for the root itself), and the absolute path when made.
constexpr std::string_view kMagic = "HLBM\x01";

struct BookmarkFields {
    std::string identity;
    std::string pathBelowRoot;
    std::string lastPath;
};

void appendField(std::string& data, std::string_view field) {
    const auto size = static_cast<std::uint32_t>(field.size());
    // Lowest byte first: a 300-byte field (0x12C) gets the prefix 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    data.append(field);
}

// The order must match `decode`, since nothing in the bytes names a field.
std::string encode(const BookmarkFields& fields) {
    std::string data(kMagic);
    appendField(data, fields.identity);
    appendField(data, fields.pathBelowRoot);
    appendField(data, fields.lastPath);
    return data;
}

// Takes one field off the front of `data`. On failure the length prefix may already be gone, so
// the caller must give up, as `decode` does.
bool readField(std::string_view& data, std::string& field) {
    if (data.size() < 4) return false;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        // Where char is signed, a byte of 0xC8 without the unsigned char step would widen to
        // 0xFFFFFFC8 and spoil the length.
        size |= static_cast<std::uint32_t>(
                    static_cast<unsigned char>(data[static_cast<std::size_t>(i)]))
                << (8 * i);
    }
    data.remove_prefix(4);
    if (data.size() < size) return false;
    field = std::string(data.substr(0, size));
    data.remove_prefix(size);
    return true;
}

std::optional<BookmarkFields> decode(std::string_view data) {
    if (!data.starts_with(kMagic)) return std::nullopt;
    data.remove_prefix(kMagic.size());
    BookmarkFields fields;
    // The reads run left to right and stop at the first failure; bytes left over after the third
    // field also refuse the bookmark.
    if (!readField(data, fields.identity) || !readField(data, fields.pathBelowRoot) ||
        !readField(data, fields.lastPath) || !data.empty() || !fields.lastPath.starts_with('/')) {
        return std::nullopt;
    }
    return fields;
}

// stat follows links, so a link to a folder counts; any failure of stat reads as no folder.
bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> canonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string joined(const std::string& root, const std::string& below) {
    if (below.empty()) return root;
    // `below` brings its own slash: "/" and "/home/a" must give "/home/a", not "//home/a".
    return root == "/" ? below : root + below;
}

class VolumeBookmarks final : public Bookmarks {
  public:
    VolumeBookmarks(Volumes& volumes, VolumeIdentityOf identityOf)
        : m_volumes(volumes), m_identityOf(std::move(identityOf)) {}

    Result<std::string> create(const std::string& path) override {
        const auto resolved = canonicalPath(path);
        if (!resolved) {
            // errno still belongs to realpath here; a call put in between could overwrite it.
            return fail(errorFromErrno(errno, "Could not remember the folder", path));
        }
        if (!isFolder(*resolved)) {
            return fail(errorFromErrno(ENOTDIR, "Could not remember the folder", path));
        }
        auto info = m_volumes.volumeInfo(*resolved);
        if (!info) return fail(info.error());
        BookmarkFields fields;
        fields.lastPath = *resolved;
        fields.identity = identityOf(*info).value_or("");
        if (!fields.identity.empty() && info->volumeRoot) {
            const std::string& root = *info->volumeRoot;
            // Cutting "/media/usb" off "/media/usb/Photos" leaves "/Photos". Under the root "/"
            // the path stays whole, since cutting one character would lose the leading slash
            // `joined` relies on.
            fields.pathBelowRoot = root == "/" ? *resolved : resolved->substr(root.size());
        }
        return encode(fields);
    }

    Result<ResolvedBookmark> resolve(std::string_view data) override {
        const auto fields = decode(data);
        if (!fields) {
            return fail(Error{ErrorKind::invalidData,
                              0,
                              {},
                              "The saved access to a folder is damaged; choose the folder again."});
        }
        // Where it was, on the same volume: not stale.
        if (isFolder(fields->lastPath) && identityAt(fields->lastPath) == fields->identity) {
            return ResolvedBookmark{fields->lastPath, false, std::nullopt};
        }
        // Without an identity nothing tells one mounted volume from another, so the search is
        // skipped.
        if (!fields->identity.empty()) {
            for (const std::string& root : m_volumes.mountedVolumes()) {
                const std::string candidate = joined(root, fields->pathBelowRoot);
                if (!isFolder(candidate) || identityAt(candidate) != fields->identity) {
                    continue;
                }
                ResolvedBookmark answer{candidate, candidate != fields->lastPath, std::nullopt};
                if (answer.isStale) {
                    // Failing to make fresh bytes does not spoil the answer: the caller then gets
                    // a stale bookmark without `freshData`.
                    auto fresh = create(candidate);
                    if (fresh) answer.freshData = std::move(*fresh);
                }
                return answer;
            }
        }
        return fail(Error{ErrorKind::notFound, ENOENT, fields->lastPath,
                          "The folder \xE2\x80\x9C" + fields->lastPath +
                              "\xE2\x80\x9D can\xE2\x80\x99t be found: it may have been deleted, "
                              "or its drive is not connected."});
    }

    bool startAccess(const std::string& path) override {
        const std::lock_guard lock(m_mutex);
        ++m_access[path];
        return true;
    }

    void stopAccess(const std::string& path) override {
        const std::lock_guard lock(m_mutex);
        const auto found = m_access.find(path);
        // An unknown path is left alone, and a count that reaches zero drops its entry, so the map
        // holds only paths with access still open.
        if (found != m_access.end() && --found->second == 0) {
            m_access.erase(found);
        }
    }

    int accessCount(const std::string& path) const override {
        const std::lock_guard lock(m_mutex);
        const auto found = m_access.find(path);
        return found == m_access.end() ? 0 : found->second;
    }

  private:
    std::optional<std::string> identityOf(const VolumeInfo& info) const {
        return m_identityOf(info);
    }

    // A volume that cannot be examined and one without an identity both give the empty string,
    // which equals what `create` stores for a volume that has none.
    std::string identityAt(const std::string& path) const {
        const auto info = m_volumes.volumeInfo(path);
        return info ? identityOf(*info).value_or("") : std::string();
    }

    Volumes& m_volumes;
    VolumeIdentityOf m_identityOf;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_access;
};

}  // namespace

std::unique_ptr<Bookmarks> makeBookmarks(Volumes& volumes, VolumeIdentityOf identityOf) {
    return std::make_unique<VolumeBookmarks>(volumes, std::move(identityOf));
}

}  // namespace harborline::platform
