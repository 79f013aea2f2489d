#include "engine/manifest_writer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_info_json.h"
#include "engine/json_writer.h"
#include "engine/parallel_work.h"

namespace harborline {
namespace {

// Entries written in one go: about 4 MB of text.
constexpr std::size_t kEntriesPerBatch = 32768;
// Below this many entries per part, a batch is made on one thread.
constexpr std::size_t kEntriesPerPart = 4096;
// Room for one entry of the written file: a long path, a time, a digest and the punctuation.
constexpr std::size_t kBytesPerEntry = 200;

// Entries waiting to be written, copied out of the map as it hands them over: their names and
// digests side by side in one buffer, reused from batch to batch.
class EntryBatch {
  public:
    bool full() const { return m_items.size() >= kEntriesPerBatch; }

    void add(std::string_view spelling, const ManifestEntry& entry) {
        Item item{m_text.size(), spelling.size(), 0, 0, entry.sha256.has_value(), entry.size,
                  entry.modified};
        m_text += spelling;
        if (entry.sha256) {
            item.digestAt = m_text.size();
            item.digestLength = entry.sha256->size();
            m_text += *entry.sha256;
        }
        m_items.push_back(item);
    }

    // Writes the entries waiting, after a comma when some were written before.
    Result<void> flush(const platform::FileSystem::ContentWriter& write, bool& written) {
        if (m_items.empty()) {
            return success();
        }
        const std::size_t parts = ParallelWork::partsFor(m_items.size(), kEntriesPerPart);
        m_parts.resize(parts);
        ParallelWork::run(parts, [&](std::size_t part) {
            const auto range = ParallelWork::rangeOf(m_items.size(), part, parts);
            JsonWriter writer(std::move(m_parts[part]));
            writer.reserve((range.end - range.begin) * kBytesPerEntry);
            const std::string_view text = m_text;
            for (std::size_t i = range.begin; i < range.end; ++i) {
                const Item& item = m_items[i];
                writer.key(text.substr(item.spellingAt, item.spellingLength))
                    .beginObject()
                    .key("modified");
                writeJsonDate(writer, item.modified, JsonDateForm::secondsSince1970);
                if (item.hasDigest) {
                    writer.key("sha256").string(text.substr(item.digestAt, item.digestLength));
                }
                writer.key("size").integer(item.size).endObject();
            }
            m_parts[part] = writer.take();
        });
        m_out.clear();
        for (const std::string& part : m_parts) {
            if (written) {
                m_out += ',';
            }
            m_out += part;
            written = true;
        }
        m_items.clear();
        m_text.clear();
        return write(m_out);
    }

  private:
    struct Item {
        std::size_t spellingAt;
        std::size_t spellingLength;
        std::size_t digestAt;
        std::size_t digestLength;
        bool hasDigest;
        std::int64_t size;
        Timestamp modified;
    };
    std::string m_text;
    std::vector<Item> m_items;
    std::vector<std::string> m_parts;
    std::string m_out;
};

}  // namespace

Result<void> writeManifestText(const Manifest& manifest,
                               const platform::FileSystem::ContentWriter& write) {
    JsonWriter head;
    head.beginObject().key("entries").beginObject();
    if (auto written = write(head.text()); !written) {
        return written;
    }

    // Keys are sorted by the text a reader of the file sees: the spelling itself for valid UTF-8
    // (byte order is code point order), the lossless form for the rest, which begins with U+0000
    // and so comes first. Such names are rare: only when some name is not valid UTF-8 (or begins
    // with U+0000) are the entries walked twice, to gather and sort those first.
    const bool plain = manifest.entries.everyName([](std::string_view name) {
        return (name.empty() || name.front() != '\0') && isValidUtf8(name);
    });
    struct Encoded {
        std::string key;
        std::string spelling;
        ManifestEntry entry;
    };
    std::vector<Encoded> encoded;
    if (!plain) {
        manifest.entries.forEachBySpelling(
            [&](std::string_view spelling, const ManifestEntry& entry) {
                if (!isStoredVerbatim(spelling)) {
                    encoded.push_back({encodeJsonText(spelling), std::string(spelling), entry});
                }
            });
        std::sort(encoded.begin(), encoded.end(),
                  [](const Encoded& a, const Encoded& b) { return a.key < b.key; });
    }

    EntryBatch batch;
    bool anyWritten = false;
    Result<void> result = success();
    for (const Encoded& item : encoded) {
        batch.add(item.spelling, item.entry);
        if (batch.full() && !(result = batch.flush(write, anyWritten))) {
            return result;
        }
    }
    manifest.entries.forEachBySpelling([&](std::string_view spelling, const ManifestEntry& entry) {
        if (!result || (!plain && !isStoredVerbatim(spelling))) {
            return;
        }
        batch.add(spelling, entry);
        if (batch.full()) {
            result = batch.flush(write, anyWritten);
        }
    });
    if (!result || !(result = batch.flush(write, anyWritten))) {
        return result;
    }

    JsonWriter tail;
    tail.endObject().key("version").integer(Manifest::currentVersion).endObject();
    return write(tail.text());
}

}  // namespace harborline
