// Manifests are read from the backup drive, where any bytes may be found: a damaged or
// half-copied file, one written by another program, a drive formatted by another system.
// Reading must never crash, and whatever it accepts must come back unchanged from a save and a
// load, since every run saves the manifest it loaded (plus its own changes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/manifest.h"
#include "engine/written_manifest_reader.h"
#include "fuzz/fuzz_check.h"

using harborline::Manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The quick reader of written manifests reads exactly what the general reader would: a space
    // in front keeps the text the same JSON and leaves it to the general reader.
    const std::optional<Manifest> quick = harborline::readWrittenManifest(bytes);
    const std::optional<Manifest> general = Manifest::decode(" " + std::string(bytes));
    if (quick) {
        FUZZ_CHECK(general.has_value());
        FUZZ_CHECK(quick->version == general->version);
        FUZZ_CHECK(quick->entries == general->entries);
        for (const auto& [path, entry] : quick->entries) {
            FUZZ_CHECK(general->entries.find(path)->first.spelling() == path.spelling());
        }
    }
    const std::optional<Manifest> manifest = Manifest::decode(bytes);
    if (!manifest) {
        return 0;
    }

    const std::string saved = manifest->encode();
    const std::optional<Manifest> reloaded = Manifest::decode(saved);
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(reloaded->version == Manifest::currentVersion);
    FUZZ_CHECK(reloaded->entries == manifest->entries);
    // Equal keys are not enough: the spelling is the name on the drive.
    for (const auto& [path, entry] : reloaded->entries) {
        const auto original = manifest->entries.find(path);
        FUZZ_CHECK(original != manifest->entries.end());
        FUZZ_CHECK(original->first.spelling() == path.spelling());
    }
    // The bytes of a second save may still differ where a time is a negative zero: it is written
    // "-0" and read back as zero, the same time.
    return 0;
}
