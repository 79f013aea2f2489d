// Which JSON library reads and writes Harborline's documents: a 100,000-entry manifest (paths of
// 60-120 bytes, several folder levels, some non-ASCII names, half the entries with a SHA-256
// digest) parsed into a map of entries and written back compact with sorted keys, by each
// candidate in the same run. Prints the median of several runs per candidate.
//
//   json_bench [entries] [runs]
#include <boost/json/src.hpp>  // header-only Boost.JSON, compiled into this benchmark alone
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/json_writer.h"

namespace {

using harborline::decodeJsonText;
using harborline::JsonWriter;

// What a reader must rebuild for each path. The defaulted comparison is exact, the double
// included, so a reader that is off by the last bit of `modified` counts as wrong. A missing
// digest and an empty one are different values.
struct Entry {
    std::int64_t size = 0;
    double modified = 0;
    std::optional<std::string> sha256;
    bool operator==(const Entry&) const = default;
};
using EntryMap = std::unordered_map<std::string, Entry>;

// --- The test document ----------------------------------------------------------------------

EntryMap makeEntries(std::size_t count) {
    // The fixed seed makes one build produce the same document on every run, so timings of
    // separate runs with equal arguments can be compared.
    std::mt19937_64 random(42);
    const std::vector<std::string> words{
        "Documents", "Projects", "Photos", "2023", "Archive", "client-work", "notes",
        "Résumés", "Übersicht", "写真", "invoices", "src", "build-output", "Family Trip",
        "raw", "exports", "drafts", "très-important", "backup copies", "Q4 reports"};
    const std::vector<std::string> extensions{".txt", ".jpg", ".pdf", ".cpp", ".md", ".heic", ""};
    EntryMap entries;
    entries.reserve(count);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    std::uniform_int_distribution<int> depth(3, 6);
    // Ends on the size of the map, not on a count of rounds. The size also serves as the number in
    // the file name. That number follows the path's only underscore and is never followed by
    // another digit, so no two rounds make the same path.
    while (entries.size() < count) {
        std::string path;
        const int levels = depth(random);
        for (int level = 0; level < levels; ++level) {
            path += words[word(random)];
            path += '/';
        }
        // File name: a word, a number and an extension, padded to a realistic total length.
        path += words[word(random)];
        path += '_';
        path += std::to_string(entries.size());
        // A target of 60 to 120 bytes. Padding stops five bytes short, leaving room for the
        // longest extension: with a target of 80 the path grows to 75, and ".heic" makes it 80
        // while ".md" makes it 78. A path that is already longer gets no padding.
        const std::size_t target = 60 + random() % 61;
        while (path.size() + 5 < target) {
            path += static_cast<char>('a' + random() % 26);
        }
        path += extensions[random() % extensions.size()];
        Entry entry;
        entry.size = static_cast<std::int64_t>(random() % 50'000'000);
        // Around 1.6e9 neighbouring doubles lie about 2.4e-7 apart, so the random fraction fills
        // the mantissa. The text then needs up to 17 significant digits, which shows whether a
        // library keeps a double intact in both directions.
        entry.modified = 1.6e9 + static_cast<double>(random() % 200'000'000) +
                         static_cast<double>(random() % 1'000'000'000) / 1e9;
        // Tested before the insertion, so the entries numbered 0, 2, 4 and so on get a digest; of
        // three entries, two have one.
        if (entries.size() % 2 == 0) {
            std::string digest;
            for (int i = 0; i < 64; ++i) {
                digest += "0123456789abcdef"[random() % 16];
            }
            entry.sha256 = std::move(digest);
        }
        entries.emplace(std::move(path), std::move(entry));
    }
    return entries;
}

// Gives pointers into the map instead of copies of the strings. They hold as long as the map lives
// and the entries they point to are not erased.
std::vector<const EntryMap::value_type*> sortedEntries(const EntryMap& entries) {
    std::vector<const EntryMap::value_type*> sorted;
    sorted.reserve(entries.size());
    for (const auto& item : entries) {
        sorted.push_back(&item);
    }
    // Compares bytes as unsigned values, so names that begin with a non-ASCII letter come after
    // all the ASCII ones. Keys are unique, so it does not matter that std::sort may reorder equal
    // elements.
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return sorted;
}

// --- simdjson (on-demand and DOM) reading; our JsonWriter writing ----------------------------

std::optional<EntryMap> parseSimdjsonOnDemand(const simdjson::padded_string& text) {
    namespace od = simdjson::ondemand;
    // Kept between calls so that its buffers are allocated once and later runs reuse them. The
    // document and the unescaped strings refer to this parser, so a new call ends the use of the
    // previous document, and two threads cannot call this function at once.
    static od::parser parser;
    EntryMap entries;
    // The number of entries is not known before the object has been walked, so this is a fixed
    // figure above the default of 100,000. A larger document still loads, at the price of
    // rehashing.
    entries.reserve(120'000);
    od::document document;
    // Errors come back as codes, where zero means success; each `get` in an `if` therefore reads
    // as "if this failed".
    if (parser.iterate(text).get(document)) return std::nullopt;
    od::object root;
    if (document.get_object().get(root)) return std::nullopt;
    bool sawEntries = false;
    // On-demand reading moves forward only: a field's key must be taken before its value, and a
    // value must be used before the loop steps on.
    for (auto field : root) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return std::nullopt;
        // Leaving the value unread is enough, as the next step of the loop skips over it. This is
        // how "version" is passed.
        if (key != "entries") continue;
        sawEntries = true;
        od::object object;
        if (field.value().get_object().get(object)) return std::nullopt;
        for (auto item : object) {
            std::string_view path;
            if (item.unescaped_key().get(path)) return std::nullopt;
            od::object value;
            if (item.value().get_object().get(value)) return std::nullopt;
            Entry entry;
            // Zero is a legitimate size and time, so the fields' own values cannot show whether
            // they were present. These flags can.
            bool sawSize = false, sawModified = false;
            for (auto member : value) {
                std::string_view name;
                if (member.unescaped_key().get(name)) return std::nullopt;
                if (name == "size") {
                    if (member.value().get_int64().get(entry.size)) return std::nullopt;
                    sawSize = true;
                } else if (name == "modified") {
                    if (member.value().get_double().get(entry.modified)) return std::nullopt;
                    sawModified = true;
                } else if (name == "sha256") {
                    std::string_view digest;
                    if (member.value().get_string().get(digest)) return std::nullopt;
                    // The view points into the parser's buffer, which the next document
                    // overwrites, so the entry needs its own copy.
                    entry.sha256 = std::string(digest);
                }
            }
            // Both numbers are required, while a missing digest simply leaves `sha256` empty. A
            // digest of another type, null included, has already been refused above.
            if (!sawSize || !sawModified) return std::nullopt;
            // If a path occurs twice, the later entry replaces the earlier one. The other readers
            // insert in the same way, and each passes its keys through decodeJsonText, so that
            // call is part of every parse time.
            entries.insert_or_assign(decodeJsonText(path), std::move(entry));
        }
    }
    // Tells a document without "entries", which is refused, from one with an empty object there,
    // which gives an empty map.
    if (!sawEntries) return std::nullopt;
    return entries;
}

// Parses the whole text into simdjson's own tree first and then walks it to fill the map. Besides
// being a candidate, it is the reader main uses to check what the writers produce.
std::optional<EntryMap> parseSimdjsonDom(const simdjson::padded_string& text) {
    namespace dom = simdjson::dom;
    static dom::parser parser;
    dom::element root;
    if (parser.parse(text).get(root)) return std::nullopt;
    dom::object object;
    // The lookup carries its error along the chain, so a root that is no object, a missing key and
    // a value of the wrong type all end here.
    if (root["entries"].get_object().get(object)) return std::nullopt;
    EntryMap entries;
    // simdjson caps this count for very large objects, at about 16.7 million. It only sizes the
    // table, so a low figure costs rehashing and loses no entries.
    entries.reserve(object.size());
    for (auto [path, value] : object) {
        dom::object fields;
        if (value.get_object().get(fields)) return std::nullopt;
        Entry entry;
        if (fields["size"].get_int64().get(entry.size)) return std::nullopt;
        if (fields["modified"].get_double().get(entry.modified)) return std::nullopt;
        std::string_view digest;
        // Three outcomes: a string is stored, an absent field is accepted as no digest, and
        // anything else, such as a number or null, refuses the document.
        const auto error = fields["sha256"].get_string().get(digest);
        if (error == simdjson::SUCCESS) {
            entry.sha256 = std::string(digest);
        } else if (error != simdjson::NO_SUCH_FIELD) {
            return std::nullopt;
        }
        entries.insert_or_assign(decodeJsonText(path), std::move(entry));
    }
    return entries;
}

// Streams the document without building a tree. The fixed keys are written in sorted order by
// hand: "modified", "sha256", "size" within an entry, and "entries" before "version" at the root.
// A new field has to go in at its sorted place.
std::string writeOurs(const EntryMap& entries) {
    JsonWriter writer;
    // Room for 180 bytes per entry, or 18 MB for 100,000 entries, so that the buffer seldom has to
    // grow while it is timed.
    writer.reserve(entries.size() * 180);
    writer.beginObject().key("entries").beginObject();
    for (const auto* item : sortedEntries(entries)) {
        writer.key(item->first).beginObject().key("modified").number(item->second.modified);
        // An absent digest leaves out the key altogether. Writing null instead would make the
        // readers refuse the document.
        if (item->second.sha256) writer.key("sha256").string(*item->second.sha256);
        writer.key("size").integer(item->second.size).endObject();
    }
    writer.endObject().key("version").integer(1).endObject();
    return writer.take();
}

// --- RapidJSON -------------------------------------------------------------------------------

std::optional<EntryMap> parseRapidJson(const std::string& text) {
    rapidjson::Document document;
    // Without the full-precision flag RapidJSON uses a faster conversion that can miss the nearest
    // double by a few units in the last place, and the exact comparison in main would then fail.
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return std::nullopt;
    const auto found = document.FindMember("entries");
    if (found == document.MemberEnd() || !found->value.IsObject()) return std::nullopt;
    EntryMap entries;
    entries.reserve(found->value.MemberCount());
    for (const auto& item : found->value.GetObject()) {
        if (!item.value.IsObject()) return std::nullopt;
        const auto size = item.value.FindMember("size");
        const auto modified = item.value.FindMember("modified");
        const auto digest = item.value.FindMember("sha256");
        // The comparison with MemberEnd has to come first, since the iterator may not be
        // dereferenced when the member is missing. IsInt64 also refuses a size written with a
        // fraction, such as 12.0.
        if (size == item.value.MemberEnd() || !size->value.IsInt64()) return std::nullopt;
        // Looser than the test for the size: a time that happens to be a whole number may be
        // written without a fraction and is still accepted.
        if (modified == item.value.MemberEnd() || !modified->value.IsNumber()) return std::nullopt;
        Entry entry;
        entry.size = size->value.GetInt64();
        entry.modified = modified->value.GetDouble();
        if (digest != item.value.MemberEnd()) {
            if (!digest->value.IsString()) return std::nullopt;
            entry.sha256 = std::string(digest->value.GetString(), digest->value.GetStringLength());
        }
        entries.insert_or_assign(
            decodeJsonText({item.name.GetString(), item.name.GetStringLength()}), std::move(entry));
    }
    return entries;
}

// The writer emits keys in the order of the calls and sorts nothing itself, so the order of this
// function is the order in the document. Lengths are passed explicitly, which spares a search for
// the end of each string.
std::string writeRapidJson(const EntryMap& entries) {
    rapidjson::StringBuffer buffer;
    buffer.Reserve(entries.size() * 180);
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("entries");
    writer.StartObject();
    for (const auto* item : sortedEntries(entries)) {
        writer.Key(item->first.data(), static_cast<rapidjson::SizeType>(item->first.size()));
        writer.StartObject();
        writer.Key("modified");
        writer.Double(item->second.modified);
        if (item->second.sha256) {
            writer.Key("sha256");
            writer.String(item->second.sha256->data(),
                          static_cast<rapidjson::SizeType>(item->second.sha256->size()));
        }
        writer.Key("size");
        writer.Int64(item->second.size);
        writer.EndObject();
    }
    writer.EndObject();
    writer.Key("version");
    writer.Int(1);
    writer.EndObject();
    // Copies the finished text out of RapidJSON's buffer; that copy is part of the measured write
    // time.
    return std::string(buffer.GetString(), buffer.GetSize());
}

// --- Boost.JSON ------------------------------------------------------------------------------

std::optional<EntryMap> parseBoostJson(const std::string& text) {
    boost::system::error_code error;
    // This overload reports malformed text through `error` instead of throwing, so a bad document
    // ends as nullopt here too.
    const boost::json::value root = boost::json::parse(text, error);
    if (error || !root.is_object()) return std::nullopt;
    const auto* object = root.as_object().if_contains("entries");
    if (object == nullptr || !object->is_object()) return std::nullopt;
    EntryMap entries;
    entries.reserve(object->as_object().size());
    for (const auto& item : object->as_object()) {
        if (!item.value().is_object()) return std::nullopt;
        const auto& fields = item.value().as_object();
        const auto* size = fields.if_contains("size");
        const auto* modified = fields.if_contains("modified");
        const auto* digest = fields.if_contains("sha256");
        // Boost.JSON stores an integer as int64 whenever it fits, so this refuses fractions and
        // integers above the int64 range.
        if (size == nullptr || !size->is_int64()) return std::nullopt;
        if (modified == nullptr || !modified->is_number()) return std::nullopt;
        Entry entry;
        entry.size = size->as_int64();
        // Converts whichever numeric kind the parser chose, so a time without a fraction works as
        // well; as_double would accept only the floating-point kind.
        entry.modified = modified->to_number<double>(error);
        if (error) return std::nullopt;
        if (digest != nullptr) {
            if (!digest->is_string()) return std::nullopt;
            entry.sha256 = std::string(digest->as_string());
        }
        entries.insert_or_assign(decodeJsonText(item.key()), std::move(entry));
    }
    return entries;
}

// Builds a complete tree and then serializes it, so its time includes copying every path and
// digest into that tree. Boost's objects keep insertion order, which is why the entries and their
// fields are added sorted.
std::string writeBoostJson(const EntryMap& entries) {
    boost::json::object inner;
    inner.reserve(entries.size());
    for (const auto* item : sortedEntries(entries)) {
        boost::json::object fields;
        fields.emplace("modified", item->second.modified);
        if (item->second.sha256) fields.emplace("sha256", *item->second.sha256);
        fields.emplace("size", item->second.size);
        inner.emplace(item->first, std::move(fields));
    }
    boost::json::object root;
    root.emplace("entries", std::move(inner));
    root.emplace("version", 1);
    return boost::json::serialize(root);
}

// --- nlohmann::json --------------------------------------------------------------------------

std::optional<EntryMap> parseNlohmann(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value. That is no object, so the next
    // test covers both bad syntax and a root of the wrong type.
    const auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::nullopt;
    const auto found = root.find("entries");
    if (found == root.end() || !found->is_object()) return std::nullopt;
    EntryMap entries;
    entries.reserve(found->size());
    for (const auto& item : found->items()) {
        const auto& fields = item.value();
        if (!fields.is_object()) return std::nullopt;
        const auto size = fields.find("size");
        const auto modified = fields.find("modified");
        const auto digest = fields.find("sha256");
        // True for signed and unsigned integers alike. This matters because nlohmann stores
        // non-negative numbers as unsigned.
        if (size == fields.end() || !size->is_number_integer()) return std::nullopt;
        if (modified == fields.end() || !modified->is_number()) return std::nullopt;
        Entry entry;
        entry.size = size->get<std::int64_t>();
        entry.modified = modified->get<double>();
        if (digest != fields.end()) {
            if (!digest->is_string()) return std::nullopt;
            entry.sha256 = digest->get<std::string>();
        }
        entries.insert_or_assign(decodeJsonText(item.key()), std::move(entry));
    }
    return entries;
}

std::string writeNlohmann(const EntryMap& entries) {
    // nlohmann's objects are std::maps: keys come out sorted without help.
    nlohmann::json inner = nlohmann::json::object();
    for (const auto& [path, entry] : entries) {
        // A braced list whose elements are all pairs starting with a string becomes an object, not
        // an array. The digest added afterwards still comes out between the two keys.
        nlohmann::json fields = {{"modified", entry.modified}, {"size", entry.size}};
        if (entry.sha256) fields["sha256"] = *entry.sha256;
        inner.emplace(path, std::move(fields));
    }
    const nlohmann::json root = {{"entries", std::move(inner)}, {"version", 1}};
    // Without an argument, dump writes no spaces or line breaks. It leaves non-ASCII characters as
    // UTF-8 and throws on a string that is not valid UTF-8.
    return root.dump();
}

// --- Timing ----------------------------------------------------------------------------------

// Median wall time of `work` over `runs` runs. What `work` returns is kept until all runs are
// done, so freeing a parsed map is not counted as part of parsing it.
template <typename Work>
double medianMilliseconds(int runs, Work work) {
    // Needs at least one run, as the median is taken from a recorded time. Memory grows with
    // `runs`: at 7 runs, seven parsed maps exist together before the first is freed.
    std::vector<decltype(work())> kept;
    // Reserved in full so that no timed push_back has to grow the vector and move the earlier
    // results.
    kept.reserve(static_cast<std::size_t>(runs));
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        kept.push_back(work());
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    // The middle element for an odd number of runs, index 3 of 7; for an even number the upper of
    // the two middle ones, index 2 of 4.
    return times[times.size() / 2];
}

// Names the first entry that differs, to tell a lossy reader from a broken benchmark.
void describeDifference(const EntryMap& expected, const EntryMap& actual) {
    // Walks only the expected entries, so surplus ones in `actual` print nothing. With 17 digits
    // any two different doubles print differently; a line whose sizes and times agree therefore
    // means that the digests differ.
    for (const auto& [path, entry] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            std::printf("    missing: %s\n", path.c_str());
            return;
        }
        if (!(found->second == entry)) {
            std::printf("    %s: size %lld/%lld modified %.17g/%.17g\n", path.c_str(),
                        static_cast<long long>(entry.size),
                        static_cast<long long>(found->second.size), entry.modified,
                        found->second.modified);
            return;
        }
    }
}

// One row of the table. An empty function makes main skip that half and print "-". The readers
// take no argument because each lambda refers to the input in the form its library needs.
struct Candidate {
    const char* name;
    std::function<std::optional<EntryMap>()> parse;  // empty: this library only writes here
    std::function<std::string(const EntryMap&)> write;
};

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number counts as 0, which for the entries gives an empty manifest. The
    // number of runs must be at least 1 for medianMilliseconds.
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;

    const EntryMap original = makeEntries(count);
    // Every reader gets this same text, so a mistake in writeOurs would show up as a difference in
    // the readers' rows too.
    const std::string text = writeOurs(original);
    // simdjson may read some bytes past the end of its input, so it gets a copy with the padding
    // it requires. The copy is made once, outside the timings.
    const simdjson::padded_string padded(text);
    std::printf("manifest: %zu entries, %.1f MB, median of %d runs; simdjson kernel: %s\n\n",
                original.size(), static_cast<double>(text.size()) / 1e6, runs,
                simdjson::get_active_implementation()->name().c_str());

    // The lambdas hold references to `text` and `padded`, so both must outlive this list.
    const std::vector<Candidate> candidates{
        {"simdjson 3.0 on-demand", [&] { return parseSimdjsonOnDemand(padded); }, nullptr},
        {"simdjson 3.0 DOM", [&] { return parseSimdjsonDom(padded); }, nullptr},
        {"our JsonWriter", nullptr, writeOurs},
        {"RapidJSON 1.1", [&] { return parseRapidJson(text); }, writeRapidJson},
        {"Boost.JSON 1.81", [&] { return parseBoostJson(text); }, writeBoostJson},
        {"nlohmann::json 3.11", [&] { return parseNlohmann(text); }, writeNlohmann},
    };

    std::printf("%-24s %12s %12s\n", "library", "parse ms", "write ms");
    // The floor every reader pays: building the map of entries itself, from memory.
    const double copyMs = medianMilliseconds(runs, [&] { return EntryMap(original); });
    // Parsing without filling a map. The gap between this row and the simdjson DOM candidate is
    // roughly what building the entries costs.
    const double syntaxMs = medianMilliseconds(runs, [&] {
        static simdjson::dom::parser parser;
        simdjson::dom::element root;
        return parser.parse(padded).get(root) == simdjson::SUCCESS;
    });
    // Part of every write time except that of nlohmann, whose objects sort themselves.
    const double sortMs = medianMilliseconds(runs, [&] { return sortedEntries(original); });
    std::printf("%-24s %12.1f %12s\n", "(copying the map alone)", copyMs, "-");
    std::printf("%-24s %12.1f %12s\n", "(simdjson DOM, no map)", syntaxMs, "-");
    std::printf("%-24s %12s %12.1f\n", "(sorting the keys alone)", "-", sortMs);
    bool allCorrect = true;
    for (const auto& candidate : candidates) {
        std::string parseText = "-";
        std::string writeText = "-";
        if (candidate.parse) {
            // Each reader must give back exactly the entries that were written.
            const auto parsed = candidate.parse();
            // A wrong result does not stop the benchmark: the candidate is still timed and only
            // the exit status remembers the failure. A refused document has no map to compare, so
            // no differing entry is named for it.
            if (!parsed || *parsed != original) {
                std::printf("%s: parse result differs from the original entries\n", candidate.name);
                if (parsed) describeDifference(original, *parsed);
                allCorrect = false;
            }
            const double ms = medianMilliseconds(runs, [&] { return candidate.parse(); });
            // to_string gives six decimals; the cut keeps one and does not round, so 12.390000
            // becomes "12.3".
            parseText = std::to_string(ms).substr(0, std::to_string(ms).find('.') + 2);
        }
        if (candidate.write) {
            // Each writer's output must read back (with simdjson) to the same entries.
            const simdjson::padded_string written(candidate.write(original));
            const auto reread = parseSimdjsonDom(written);
            // Only the entries are compared, so writers may differ in how they spell a number or
            // escape a character.
            if (!reread || *reread != original) {
                std::printf("%s: written document does not read back\n", candidate.name);
                if (reread) describeDifference(original, *reread);
                allCorrect = false;
            }
            const double ms = medianMilliseconds(runs, [&] { return candidate.write(original); });
            writeText = std::to_string(ms).substr(0, std::to_string(ms).find('.') + 2);
        }
        std::printf("%-24s %12s %12s\n", candidate.name, parseText.c_str(), writeText.c_str());
    }
    // The status lets a script notice a library that loses data, even though the table was printed
    // in full.
    return allCorrect ? 0 : 1;
}
