// The settings file outlives versions of the program and can be cut short or edited by hand.
// Reading must never crash, and whatever it accepts must come back unchanged from a save and a
// load: the application saves the settings it loaded after every change the user makes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_settings.h"
#include "fuzz/fuzz_check.h"

using harborline::app::AppSettings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<AppSettings> settings = harborline::app::settingsFromJson(bytes);
    if (!settings) {
        return 0;
    }
    const std::string saved = harborline::app::settingsToJson(*settings);
    const std::optional<AppSettings> reloaded = harborline::app::settingsFromJson(saved);
    FUZZ_CHECK(reloaded.has_value());
    FUZZ_CHECK(*reloaded == *settings);
    FUZZ_CHECK(harborline::app::settingsToJson(*reloaded) == saved);
    return 0;
}
