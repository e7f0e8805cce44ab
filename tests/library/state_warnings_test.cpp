// What the window says of a folder's records it could not read or write: a damaged state file kept aside at
// the opening, named in the status bar; a last save that fails at quitting, in the exit status.
#include <gtest/gtest.h>

#include "app/library/library.h"
#include "i18n/i18n.h"
#include "support/harness.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::Scratch;
namespace fs = std::filesystem;

std::vector<std::string> status_texts(vntest::AppHarness& h, std::string_view part) {
    h.frame();
    std::vector<std::string> out;
    for (const std::string& t : h.texts_in("quor_status_bar"))
        if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_starting(const Scratch& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
}

TEST(DamagedStateFile, IsKeptAsideAtTheOpeningAndNamedInTheStatusBar) {
    struct Case {
        const char* name;
        std::optional<std::string> state;  // none: no state file
        bool damaged;
    };
    const Case cases[] = {
        {"a valid state file", R"({"entries": {"a.jpg": {"stars": 3}}})", false},
        {"no state file", std::nullopt, false},
        {"a typo", R"({"entries": {"a.jpg": {"stars": 3,}}})", true},
        {"a value out of range", R"({"entries": {"a.jpg": {"stars": 300}}})", true},
        {"cut short by a crash", R"({"entries": {"a.jp)", true},
        {"empty", "", true},
        {"bytes of something else", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir, other;
        vntest::spit(dir / "a.jpg", "x");
        vntest::spit(other / "b.jpg", "x");
        if (c.state) vntest::spit(dir / ".vornetta.json", *c.state);
        vntest::AppHarness h;
        open_folder(h.app(), dir.str());
        const std::vector<std::string> kept = names_starting(dir, ".vornetta.json.invalid-");
        const std::vector<std::string> fr = status_texts(h, "\xC3\x89tat du dossier illisible, gard\xC3\xA9 sous ");
        quor::set_lang(quor::Lang::En);
        const std::vector<std::string> en = status_texts(h, "Unreadable folder state kept as ");
        quor::set_lang(quor::Lang::Fr);
        if (!c.damaged) {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(fr.empty());
            EXPECT_TRUE(en.empty());
            EXPECT_EQ(fs::exists(dir / ".vornetta.json"), c.state.has_value());
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(vntest::slurp(dir / kept[0]), *c.state);
        EXPECT_FALSE(fs::exists(dir / ".vornetta.json"));
        ASSERT_EQ(fr.size(), 1u);
        EXPECT_NE(fr[0].find(kept[0] + " : ouvert sans ses d\xC3\xA9" "cisions"), std::string::npos) << fr[0];
        ASSERT_EQ(en.size(), 1u);
        EXPECT_NE(en[0].find(kept[0] + ": opened without its decisions"), std::string::npos) << en[0];
        // A save writes a new state file beside the one kept; the warning stays with the folder it is about.
        set_stars(h.app(), 2);
        save_pending_changes(h.app());
        EXPECT_EQ(load_folder_state(dir.str())[dir / "a.jpg"].stars, 2);
        EXPECT_EQ(vntest::slurp(dir / kept[0]), *c.state);
        open_folder(h.app(), other.str());
        EXPECT_TRUE(status_texts(h, "illisible").empty());
    }
}

TEST(Quitting, ALastSaveThatFailsEndsTheProgramWithAFailureStatus) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the save fails" : "the save is written");
        Scratch dir;
        vntest::spit(dir / "a.jpg", "x");
        // A folder in place of the state file: a save cannot write it, whatever the user's rights.
        if (fails) fs::create_directory(dir / ".vornetta.json");
        vntest::AppHarness h;
        open_folder(h.app(), dir.str());
        set_stars(h.app(), 3);
        h.shut_down();  // as a quit by signal: no window is left to ask
        EXPECT_EQ(shutdown_left_changes_unsaved(), fails);
    }
}

}  // namespace
}  // namespace vn
