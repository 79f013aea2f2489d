/*
 * Checks how the application's folders follow from environment values passed in as arguments, so
 * no test has to change the real environment. Each table row goes through the functions under
 * test. When the value is unusable, the first test expects a fallback below the home folder and
 * the second expects no folder at all.
 */
#include "app/app_folders.h"

#include <gtest/gtest.h>

namespace harborline::app {
namespace {

TEST(AppFoldersTest, FollowsTheXdgBaseFoldersAndFallsBackBelowHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::string settings;
        std::string history;
        std::string autostart;
    };
    // Unset, empty and relative values must all give the fallback. Trailing slashes are dropped
    // before the name is joined, yet "/" must still give "/Harborline" and not "//Harborline".
    const Case cases[] = {
        {std::nullopt, "/home/ann/.config/Harborline", "/home/ann/.local/share/Harborline",
         "/home/ann/.config/autostart"},
        {"", "/home/ann/.config/Harborline", "/home/ann/.local/share/Harborline",
         "/home/ann/.config/autostart"},
        {"relative/conf", "/home/ann/.config/Harborline", "/home/ann/.local/share/Harborline",
         "/home/ann/.config/autostart"},
        {"/srv/xdg", "/srv/xdg/Harborline", "/srv/xdg/Harborline", "/srv/xdg/autostart"},
        {"/srv/xdg//", "/srv/xdg/Harborline", "/srv/xdg/Harborline", "/srv/xdg/autostart"},
        {"/", "/Harborline", "/Harborline", "/autostart"},
    };
    for (const Case& c : cases) {
        // The message tells an unset value from an empty one, which would print as nothing.
        EXPECT_EQ(settingsFolder(c.xdg, "/home/ann"), c.settings) << c.xdg.value_or("(unset)");
        EXPECT_EQ(historyFolder(c.xdg, "/home/ann"), c.history) << c.xdg.value_or("(unset)");
        EXPECT_EQ(autostartFolder(c.xdg, "/home/ann"), c.autostart) << c.xdg.value_or("(unset)");
    }
}

TEST(AppFoldersTest, GvfsFolderIsBelowTheRuntimeFolderOnly) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"/run/user/1000", "/run/user/1000/gvfs"},
        {"/run/user/1000/", "/run/user/1000/gvfs"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"run/user/1000", std::nullopt},
    };
    for (const auto& [runtime, expected] : cases) {
        EXPECT_EQ(gvfsFolder(runtime), expected) << runtime.value_or("(unset)");
    }
}

}  // namespace
}  // namespace harborline::app
