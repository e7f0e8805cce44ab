// Fake memory cards for the ingest tests: folders holding DCIM, with small JPEGs dated by exiftool, a RAW-like
// file, a sidecar and a text file.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../pipeline/rawgen.h"

namespace vn::test {

namespace fs = std::filesystem;

// A fresh folder under the build tree, removed when the test ends.
struct Scratch {
    fs::path path;
    explicit Scratch(const std::string& name, const fs::path& parent = fs::path(VN_BINARY_DIR) / "ingest_scratch") {
        static std::atomic<int> serial{0};
        path = parent / (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return (path / rel).string(); }
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Runs a program with an argument vector (no shell); its exit status.
inline int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small textured JPEG whose EXIF capture date exiftool sets to `date` ("YYYY:MM:DD HH:MM:SS").
inline void write_dated_jpeg(const fs::path& p, const std::string& date, std::uint32_t seed) {
    fs::create_directories(p.parent_path());
    rawgen::write_file(p, rawgen::make_jpeg(64, 48, 85, seed));
    ASSERT_EQ(run_program({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + date, p.string()}), 0);
}

// Every regular file under `root` (links included, as links), relative to it, in path order.
inline std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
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
        rawgen::TiffRawSpec raw;
        raw.exif.make = "Canon";
        raw.exif.model = "Canon EOS R5";
        raw.exif.date_time_original = "2024:05:18 08:00:00";
        raw.sub_jpegs.push_back(rawgen::make_jpeg(32, 24, 80, 3));
        raw.filler_after = 3000;
        rawgen::write_file(dcim / "100CANON" / "IMG_0003.CR2", rawgen::make_tiff_raw(raw));
        spit(dcim / "100CANON" / "IMG_0001.xmp", "<x:xmpmeta/>");
        spit(dcim / "100CANON" / "NOTES.TXT", "not a photo");
        write_dated_jpeg(dcim / "101CANON" / "IMG_0101.JPG", "2024:06:01 09:00:00", 4);
    }
};

}  // namespace vn::test
