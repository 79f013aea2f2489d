// The benchmarks' tree maker must never take a folder of the user's for its own.
#include "tests/support/tree_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temporary_folder.h"

namespace harborline {
namespace {

namespace fs = std::filesystem;

// Trees made with different seeds differ in nothing else in their description, so the seed alone
// must be enough to make a tree count as another one.
testing::TreeDescription small(std::uint64_t seed) {
    testing::TreeDescription description;
    description.files = 20;
    description.folders = 3;
    description.depth = 2;
    description.seed = seed;
    return description;
}

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(TreeGeneratorTest, EnsureTreeMakesReusesOrReplacesOnlyItsOwnTrees) {
    struct Case {
        const char* name;
        bool userFile;        // a file of the user's in the folder beforehand
        bool earlierTree;     // a tree of another description made there beforehand
        bool sameTree;        // the same tree made there beforehand
        bool succeeds;
        bool reused;
    };
    const Case cases[] = {
        {"missing folder", false, false, false, true, false},
        {"empty folder", false, false, false, true, false},
        {"user's folder", true, false, false, false, false},
        {"another description's tree", false, true, false, true, false},
        {"the same tree", false, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps a tree or a .tree file of one case out of the next.
        const testing::TemporaryFolder folder;
        const fs::path root = fs::path(folder.path()) / "tree";
        // The cases with a user's file or an earlier tree also start from an existing folder.
        if (std::string(c.name) != "missing folder") {
            fs::create_directory(root);
        }
        if (c.userFile) {
            write(root / "thesis.odt", "years of work");
        }
        std::string error;
        bool reused = false;
        if (c.earlierTree || c.sameTree) {
            // Seed 1 matches the call under test below, which must then reuse the tree; seed 2
            // makes it replace the tree. This setup call also writes to reused, so the later check
            // relies on the second call setting it again.
            ASSERT_TRUE(testing::ensureTree(root, small(c.sameTree ? 1 : 2), reused, error)) << error;
        }

        const bool made = testing::ensureTree(root, small(1), reused, error);

        EXPECT_EQ(made, c.succeeds) << error;
        if (c.succeeds) {
            EXPECT_EQ(reused, c.reused);
            // The .tree file lies beside the folder, not in it: for "tree" it is "tree.tree".
            EXPECT_TRUE(fs::exists(root.string() + ".tree"));
            EXPECT_FALSE(fs::is_empty(root));
        } else {
            EXPECT_NE(error.find("nothing was removed"), std::string::npos) << error;
            // Reading the text back shows that the file was neither removed nor replaced by
            // another of the same name.
            std::ifstream kept(root / "thesis.odt");
            std::string text;
            std::getline(kept, text);
            EXPECT_EQ(text, "years of work");
            // A refusal must not leave a .tree file beside the user's folder either.
            EXPECT_FALSE(fs::exists(root.string() + ".tree"));
        }
    }
}

}  // namespace
}  // namespace harborline
