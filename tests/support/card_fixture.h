// Fake memory cards for the ingest and rename tests: folders holding DCIM, with small JPEGs dated by exiftool, a
// RAW-like file, a sidecar and a text file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/rawgen.h"

namespace vntest {

// A small textured JPEG whose EXIF capture date exiftool sets to `date` ("YYYY:MM:DD HH:MM:SS").
inline void write_dated_jpeg(const fs::path& p, const std::string& date, std::uint32_t seed) {
    fs::create_directories(p.parent_path());
    vn::rawgen::write_file(p, vn::rawgen::make_jpeg(64, 48, 85, seed));
    ASSERT_EQ(run_program({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + date, p.string()}), 0);
}

// A card "EOS_DIGITAL" under `roots`: DCIM/100CANON with two dated JPEGs, a RAW-like CR2, a sidecar and a text
// file, DCIM/101CANON with one more JPEG of another month.
struct CardFixture {
    fs::path card, dcim;
    std::vector<std::string> photos;  // the supported files, path order

    explicit CardFixture(const fs::path& roots, const std::string& name = "EOS_DIGITAL") {
        card = roots / name;
        dcim = card / "DCIM";
        // exiftool is slow to start: the card is made once per test program and copied (times kept).
        static Scratch model("card_model");
        static bool made = false;
        if (!made) {
            made = true;
            build(model.path / "DCIM");
        }
        fs::create_directories(roots);
        EXPECT_EQ(run_program({"cp", "-a", model.path.string(), card.string()}), 0);
        photos = {(dcim / "100CANON" / "IMG_0001.JPG").string(), (dcim / "100CANON" / "IMG_0002.JPG").string(),
                  (dcim / "100CANON" / "IMG_0003.CR2").string(), (dcim / "101CANON" / "IMG_0101.JPG").string()};
    }

    static void build(const fs::path& dcim) {
        write_dated_jpeg(dcim / "100CANON" / "IMG_0001.JPG", "2024:05:17 10:11:12", 1);
        write_dated_jpeg(dcim / "100CANON" / "IMG_0002.JPG", "2024:05:17 10:11:13", 2);
        vn::rawgen::TiffRawSpec raw;
        raw.exif.make = "Canon";
        raw.exif.model = "Canon EOS R5";
        raw.exif.date_time_original = "2024:05:18 08:00:00";
        raw.sub_jpegs.push_back(vn::rawgen::make_jpeg(32, 24, 80, 3));
        raw.filler_after = 3000;
        vn::rawgen::write_file(dcim / "100CANON" / "IMG_0003.CR2", vn::rawgen::make_tiff_raw(raw));
        spit(dcim / "100CANON" / "IMG_0001.xmp", "<x:xmpmeta/>");
        spit(dcim / "100CANON" / "NOTES.TXT", "not a photo");
        write_dated_jpeg(dcim / "101CANON" / "IMG_0101.JPG", "2024:06:01 09:00:00", 4);
    }
};

}  // namespace vntest
