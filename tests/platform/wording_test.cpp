// Texts in both languages: marked pieces travel inside plain strings, joined to other texts, and each shows
// in the language asked for; texts without marks, and marks outside a whole piece, stay as they are.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/wording.h"
#include "support/threads.h"

namespace vn {
namespace {

TEST(Wording, EachPieceShowsInTheLanguageAskedFor) {
    const std::string piece = both_languages("XMP illisible", "unreadable XMP");
    const struct {
        const char* name;
        std::string text, fr, en;
    } cases[] = {
        {"no marks", "Permission denied", "Permission denied", "Permission denied"},
        {"one piece", piece, "XMP illisible", "unreadable XMP"},
        {"joined to a name", "a.xmp : " + piece, "a.xmp : XMP illisible", "a.xmp : unreadable XMP"},
        {"a line naming its file", named_line("a.xmp", piece), "a.xmp : XMP illisible", "a.xmp: unreadable XMP"},
        {"two pieces around a system text",
         both_languages("ligne 3 : ", "line 3: ") + "not well-formed" + both_languages(" (fin)", " (end)"),
         "ligne 3 : not well-formed (fin)", "line 3: not well-formed (end)"},
        {"an empty form", both_languages("", "only English"), "", "only English"},
        {"a cut piece stays as it is", piece.substr(0, piece.size() - 1), piece.substr(0, piece.size() - 1),
         piece.substr(0, piece.size() - 1)},
        {"a stray start before a piece", "\x02" "x " + piece, "\x02" "x XMP illisible", "\x02" "x unreadable XMP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_language(c.text, false), c.fr) << c.name;
        EXPECT_EQ(in_language(c.text, true), c.en) << c.name;
    }
}

// A thread that cannot start for a reason other than a standard exception says so in both languages.
TEST(Wording, AThreadStartFailingWithoutAReasonSaysSoInBothLanguages) {
    Result<void> started;
    {
        vntest::NoThreads none(0, vntest::NoThreads::Refusal::WithoutReason);
        started = start_detached([] {});
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(in_language(started.error(), false), "erreur inattendue");
    EXPECT_EQ(in_language(started.error(), true), "unexpected error");
}

}  // namespace
}  // namespace vn
