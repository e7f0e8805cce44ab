// Sidecars whose extension is "xmp" in other letters (IMG_1.XMP from a camera or another program): found in a
// folder's listing, read by the opening, updated in place by the saves and the AI description, and never
// doubled by a second IMG_1.xmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/library/library.h"
#include "support/records.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

namespace fs = std::filesystem;
using vntest::Scratch;

std::vector<std::string> names_in(const Scratch& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SidecarCases, AFormOfAnotherCaseStandsForTheSidecarOnlyWithoutTheLowerCaseOne) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::map<std::string, std::string> expected;  // by the name sidecar_path gives
    };
    const Case cases[] = {
        {"upper case alone", {"IMG_1.JPG", "IMG_1.XMP"}, {{"IMG_1.xmp", "IMG_1.XMP"}}},
        {"the lower-case one beside it holds", {"IMG_2.XMP", "IMG_2.JPG", "IMG_2.xmp"}, {}},
        {"of several other forms, the first in byte order", {"IMG_3.xmP", "IMG_3.Xmp", "IMG_3.XMP"},
         {{"IMG_3.xmp", "IMG_3.XMP"}}},
        {"not sidecars", {".XMP", "IMG_4.XMPP", "IMG_4.XM", "IMG_4XMP", "IMG_4.JPG"}, {}},
        {"no extension before it", {"README.XMP"}, {{"README.xmp", "README.XMP"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sidecar_cases(c.names).names, (std::map<std::string, std::string, std::less<>>(c.expected.begin(), c.expected.end())))
            << c.what;
    }
    const SidecarCases forms = sidecar_cases(std::vector<std::string>{"IMG_1.XMP", "IMG_1.CR2"});
    EXPECT_EQ(sidecar_path("/p/IMG_1.CR2", forms), "/p/IMG_1.XMP");
    EXPECT_EQ(sidecar_path("/p/IMG_1.JPG", forms), "/p/IMG_1.XMP") << "both photos of the pair share it";
    EXPECT_EQ(sidecar_path("/p/IMG_9.JPG", forms), "/p/IMG_9.xmp");
    EXPECT_EQ(sidecar_path_as("/p/NEW.JPG", "/p/IMG_1.XMP"), "/p/NEW.XMP");
    EXPECT_EQ(sidecar_path_as("/p/NEW.JPG", "/p/IMG_1.xmp"), "/p/NEW.xmp");
}

// IMG_1.JPG with exiftool's IMG_1.XMP (3 stars, a city) and no state file: the opening shows 3 stars, a rating
// of 5 goes into IMG_1.XMP with the city kept, and no IMG_1.xmp appears. IMG_2.JPG has both IMG_2.xmp (ours,
// 2 stars) and another program's IMG_2.XMP: the lower-case one is read and written, the other left as it was.
TEST(SidecarCases, TheOpeningReadsAndTheSaveUpdatesASidecarOfAnotherCase) {
    Scratch dir;
    vntest::spit(dir / "IMG_1.JPG", "x");
    vntest::spit(dir / "IMG_2.JPG", "x");
    const std::string theirs = vntest::fixture("exiftool_rating_city.xmp");
    vntest::spit(dir / "IMG_1.XMP", theirs);
    ImageMeta two;
    two.stars = 2;
    vntest::spit(dir / "IMG_2.xmp", build_xmp_sidecar("IMG_2.JPG", two, {}, std::nullopt));
    vntest::spit(dir / "IMG_2.XMP", theirs);

    auto app = vntest::app_with_exif_channel();
    open_folder(*app, dir.str());
    const ImageMeta& first = vntest::records(*app).meta[dir / "IMG_1.JPG"];
    EXPECT_EQ(first.stars, 3);
    ASSERT_TRUE(first.iptc);
    EXPECT_EQ(first.iptc->city, "Brest");
    EXPECT_EQ(vntest::records(*app).meta[dir / "IMG_2.JPG"].stars, 2) << "IMG_2.xmp holds, not IMG_2.XMP";

    edit_record(*app, dir / "IMG_1.JPG", [](ImageMeta& m) { m.stars = 5; });
    edit_record(*app, dir / "IMG_2.JPG", [](ImageMeta& m) { m.stars = 4; });
    save_pending_changes(*app);
    vntest::finish_workers(*app);

    EXPECT_EQ(names_in(dir), (std::vector<std::string>{".vornetta.json", "IMG_1.JPG", "IMG_1.XMP", "IMG_2.JPG",
                                                       "IMG_2.XMP", "IMG_2.xmp"}));
    const XmpValues one = read_xmp_values(vntest::slurp(dir / "IMG_1.XMP"));
    EXPECT_EQ(one.rating, 5);
    ASSERT_TRUE(one.iptc);
    EXPECT_EQ(one.iptc->city, "Brest");
    EXPECT_EQ(read_xmp_values(vntest::slurp(dir / "IMG_2.xmp")).rating, 4);
    EXPECT_EQ(vntest::slurp(dir / "IMG_2.XMP"), theirs);
}

// An AI description reaches IMG_1.XMP, by the save's own pass and by the note written into a sidecar the save
// did not plan (one a file job held): never a new IMG_1.xmp.
TEST(SidecarCases, AnAiDescriptionGoesIntoTheSidecarOfAnotherCase) {
    for (const bool by_save : {true, false}) {
        SCOPED_TRACE(by_save ? "through the save" : "the note alone");
        Scratch dir;
        vntest::spit(dir / "IMG_1.JPG", "x");
        vntest::spit(dir / "IMG_1.XMP", vntest::fixture("exiftool_rating_city.xmp"));
        if (by_save) {
            auto app = vntest::app_with_exif_channel();
            open_folder(*app, dir.str());
            set_ai_description(*app, dir / "IMG_1.JPG", "Un port au matin");
            save_pending_changes(*app);
            vntest::finish_workers(*app);
        } else {
            ASSERT_TRUE(write_xmp_description(dir / "IMG_1.JPG", "Un port au matin", list_sidecar_cases(dir.str())).ok());
        }
        EXPECT_FALSE(fs::exists(dir / "IMG_1.xmp"));
        const XmpValues read = read_xmp_values(vntest::slurp(dir / "IMG_1.XMP"));
        bool found = false;
        for (const LangText& d : read.descriptions) found = found || d.text == "Un port au matin";
        EXPECT_TRUE(found);
        EXPECT_EQ(read.rating, 3);
    }
}

}  // namespace
}  // namespace vn
