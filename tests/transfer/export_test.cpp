// JPEG export: the fitted size, the Lanczos-3 filter against ImageMagick's, the file's exact structure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <set>
#include <cstdio>

#include "decoder/decoder.h"
#include "support/files.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

using vntest::names_in;
using vntest::slurp;
using vntest::run_program;
using vntest::Scratch;

// A picture with smooth areas, hard edges and fine stripes, so a filter's differences show.
RgbImage pattern(std::uint32_t w, std::uint32_t h) {
    RgbImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t((x / 7 + y / 5) % 2 ? 220 : 30);
            p[2] = std::uint8_t(x < w / 3 ? 128 + 100 * std::sin(y * 0.3) : (y * 255 / h));
        }
    return img;
}

bool write_file_jpeg(const std::string& path, const RgbImage& img, int quality) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write_jpeg(fd, img, quality).ok();
    ::close(fd);
    return ok;
}

void write_ppm(const std::string& path, const RgbImage& img) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "P6\n%u %u\n255\n", img.width, img.height);
    std::fwrite(img.pixels.data(), 1, img.pixels.size(), f);
    std::fclose(f);
}

RgbImage read_ppm(const std::string& path) {
    RgbImage img;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    unsigned maxval = 0;
    if (std::fscanf(f, "P6 %u %u %u", &img.width, &img.height, &maxval) == 3 && maxval == 255) {
        std::fgetc(f);
        img.pixels.resize(std::size_t(img.width) * img.height * 3);
        if (std::fread(img.pixels.data(), 1, img.pixels.size(), f) != img.pixels.size()) img.pixels.clear();
    }
    std::fclose(f);
    return img;
}

double psnr(const RgbImage& a, const RgbImage& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
    }
    double mse = se / double(a.pixels.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ExportSize, FitsIntoTheSquareRoundingHalvesAway) {
    struct Case {
        std::uint32_t w, h, edge, ew, eh;
    };
    for (const Case& c : std::vector<Case>{{6000, 4000, 2048, 2048, 1365},
                                           {4000, 6000, 2048, 1365, 2048},
                                           {1000, 800, 2048, 1000, 800},  // never enlarged
                                           {6000, 4000, 0, 6000, 4000},
                                           {8, 5, 4, 4, 3},  // 2.5 rounds up, not to even
                                           {1000, 1, 10, 10, 1},  // at least 1
                                           {512, 512, 512, 512, 512}}) {
        auto [w, h] = export_size(c.w, c.h, c.edge);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " @" << c.edge;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " @" << c.edge;
    }
}

TEST(Lanczos3, MatchesImageMagicksLanczos) {
    if (run_program({"/usr/bin/convert", "-version"}) != 0) GTEST_SKIP() << "ImageMagick missing";
    Scratch dir;
    RgbImage src = pattern(900, 600);
    write_ppm(dir / "in.ppm", src);
    struct Size {
        std::uint32_t w, h;
    };
    for (Size s : {Size{512, 341}, Size{300, 200}, Size{97, 64}}) {
        std::string geometry = std::to_string(s.w) + "x" + std::to_string(s.h) + "!";
        ASSERT_EQ(run_program({"/usr/bin/convert", dir / "in.ppm", "-filter", "Lanczos", "-resize", geometry, dir / "ref.ppm"}), 0);
        RgbImage ref = read_ppm(dir / "ref.ppm");
        RgbImage ours = resize_lanczos3(src, s.w, s.h);
        ASSERT_EQ(ref.width, ours.width);
        ASSERT_EQ(ref.height, ours.height);
        EXPECT_GT(psnr(ours, ref), 45.0) << geometry;
        // a triangle filter is visibly further off: the test would see a wrong kernel
    }
}

// Marker walk of a JPEG file: the segments before the scan.
struct JpegShape {
    bool jfif_102 = false, density_1x1 = false, no_thumbnail = false, baseline = false, all_1x1 = false;
    int quant_tables = 0, app_other = 0;
    unsigned width = 0, height = 0;
};

JpegShape shape_of(const std::string& data) {
    JpegShape s;
    std::size_t i = 2;
    while (i + 4 <= data.size() && std::uint8_t(data[i]) == 0xFF) {
        std::uint8_t m = data[i + 1];
        std::size_t len = (std::uint8_t(data[i + 2]) << 8) | std::uint8_t(data[i + 3]);
        const char* seg = data.data() + i + 4;
        if (m == 0xE0 && std::string(seg, 5) == std::string("JFIF\0", 5)) {
            s.jfif_102 = seg[5] == 1 && seg[6] == 2;
            s.density_1x1 = seg[7] == 0 && seg[8] == 0 && seg[9] == 1 && seg[10] == 0 && seg[11] == 1;
            s.no_thumbnail = seg[12] == 0 && seg[13] == 0;
        } else if (m >= 0xE1 && m <= 0xEF) {
            ++s.app_other;
        } else if (m == 0xDB) {
            s.quant_tables += int((len - 2) / 65);
        } else if (m == 0xC0) {
            s.baseline = seg[0] == 8 && seg[5] == 3;
            s.height = (std::uint8_t(seg[1]) << 8) | std::uint8_t(seg[2]);
            s.width = (std::uint8_t(seg[3]) << 8) | std::uint8_t(seg[4]);
            s.all_1x1 = seg[7] == 0x11 && seg[10] == 0x11 && seg[13] == 0x11;
        } else if (m == 0xDA) {
            break;
        }
        i += 2 + len;
    }
    return s;
}

// A photo shot in portrait (orientation 6), exported at three long edges into a folder where its name is
// taken: upright, fitted, never enlarged, JFIF 1.02 4:4:4 without EXIF or ICC.
TEST(ExportJpeg, UprightFittedAndBareOfMetadata) {
    if (run_program({"exiftool", "-ver"}) != 0) GTEST_SKIP() << "exiftool missing";
    Scratch src, dst;
    ASSERT_TRUE(write_file_jpeg(src / "o.jpg", pattern(600, 400), 95));
    ASSERT_EQ(run_program({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", "-Artist=someone", src / "o.jpg"}), 0);
    vntest::spit(dst / "o.jpg", "taken");

    struct Case {
        std::uint32_t edge;
        std::string name;
        unsigned w, h;
    };
    for (const Case& c : {Case{0, "o (1).jpg", 400, 600}, Case{2048, "o (2).jpg", 400, 600},
                          Case{512, "o (3).jpg", 341, 512}}) {
        Result<std::string> r = export_jpeg(src / "o.jpg", dst.str(), c.edge, 85);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, dst / c.name);
        JpegShape s = shape_of(slurp(*r));
        EXPECT_EQ(s.width, c.w) << c.name;
        EXPECT_EQ(s.height, c.h) << c.name;
        EXPECT_TRUE(s.jfif_102 && s.density_1x1 && s.no_thumbnail) << c.name;
        EXPECT_TRUE(s.baseline && s.all_1x1) << c.name;
        EXPECT_EQ(s.quant_tables, 2) << c.name;
        EXPECT_EQ(s.app_other, 0) << c.name;  // no EXIF (APP1), no ICC (APP2)

        std::string tags = dst / "tags.txt";
        int fd = ::open(tags.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, 1);
            ::execlp("exiftool", "exiftool", "-s", "-JFIFVersion", "-YCbCrSubSampling", "-Orientation", "-Artist",
                     r->c_str(), nullptr);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
        ::close(fd);
        std::string out = slurp(tags);
        ::unlink(tags.c_str());
        EXPECT_NE(out.find("JFIFVersion                     : 1.02"), std::string::npos) << out;
        EXPECT_NE(out.find("YCbCr4:4:4 (1 1)"), std::string::npos) << out;
        EXPECT_EQ(out.find("Orientation"), std::string::npos) << out;
        EXPECT_EQ(out.find("Artist"), std::string::npos) << out;
    }
    // the upright decode: the stripes that ran along x now run along y
    auto decoded = decode_for_view(dst / "o (1).jpg", true);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().width, 400u);
    EXPECT_EQ(names_in(dst.str()), (std::set<std::string>{"o.jpg", "o (1).jpg", "o (2).jpg", "o (3).jpg"}));
}

TEST(ExportJpeg, FailuresLeaveNothingBehind) {
    Scratch src, dst;
    vntest::spit(src / "broken.jpg", "not a jpeg at all");
    Result<std::string> r = export_jpeg(src / "broken.jpg", dst.str(), 512, 85);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(names_in(dst.str()).empty());

    ASSERT_TRUE(write_file_jpeg(src / "ok.jpg", pattern(60, 40), 90));
    r = export_jpeg(src / "ok.jpg", src / "ok.jpg", 0, 85);  // the destination is a file
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
}

// A photo named with the 255 bytes a file name may have, exported into a folder that holds its export name:
// the numbered name is cut to fit.
TEST(ExportJpeg, ThePhotoOfTheLongestNameStillGetsAFreeName) {
    Scratch src, dst;
    const std::string stem(250, 'a');
    ASSERT_TRUE(write_file_jpeg(src / (stem + ".jpeg"), pattern(60, 40), 90));
    vntest::spit(dst / (stem + ".jpg"), "an earlier export");
    Result<std::string> r = export_jpeg(src / (stem + ".jpeg"), dst.str(), 0, 85);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, dst / (stem.substr(0, 246) + " (1).jpg"));
    EXPECT_TRUE(decode_for_view(*r, true).ok());
}

// Photos rendered on several threads are still named and reported in list order: of two photos with one
// stem, the first listed gets the plain name, whichever finished first.
TEST(ExportJob, NamesAndMessagesFollowTheListOrder) {
    Scratch src, dst;
    std::vector<TargetPhoto> targets;
    std::vector<std::uint32_t> widths;
    for (std::uint32_t i = 0; i < 9; ++i) {
        const std::uint32_t w = 40 + 8 * i;
        // The first photos are the largest, so later ones tend to be rendered first.
        const std::uint32_t side = i < 2 ? 1600 - 300 * i : w;
        const std::filesystem::path folder = src.path / ("f" + std::to_string(i));
        std::filesystem::create_directory(folder);
        const std::string path = (folder / ("p" + std::to_string(i % 3) + ".jpg")).string();
        ASSERT_TRUE(write_file_jpeg(path, pattern(side, side / 2), 90)) << path;
        if (i == 4) vntest::spit(path, "not a jpeg");
        targets.push_back({path, {}});
        widths.push_back(side);
    }
    auto [tx, rx] = make_channel<JobMessage>();
    TransferJob job{tx, targets, dst.str(), std::make_shared<std::atomic<bool>>(false), 0, 85, false, JobKind::Export,
                    std::nullopt};
    tx = Sender<JobMessage>();
    run_transfer_job(std::move(job));
    std::vector<JobMessage> msgs;
    while (auto m = rx.try_recv()) msgs.push_back(std::move(*m));
    ASSERT_EQ(msgs.size(), targets.size() + 1);
    std::map<std::string, int> taken;  // stem -> exports named after it so far
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(msgs[i].done, i + 1);
        EXPECT_EQ(msgs[i].file, "p" + std::to_string(i % 3) + ".jpg");
        if (i == 4) {
            EXPECT_TRUE(msgs[i].error);
            continue;
        }
        ASSERT_FALSE(msgs[i].error) << *msgs[i].error;
        const std::string stem = "p" + std::to_string(i % 3);
        const int n = taken[stem]++;
        const std::string name = n == 0 ? stem + ".jpg" : stem + " (" + std::to_string(n) + ").jpg";
        auto decoded = decode_for_view(dst / name, true);
        ASSERT_TRUE(decoded.ok()) << name;
        EXPECT_EQ(decoded.value().width, widths[i]) << name;
    }
    EXPECT_TRUE(msgs.back().finished);
    EXPECT_EQ(names_in(dst.str()).size(), targets.size() - 1);
}

// An export is a new photo of its folder: it never takes a name that a record of the folder's state file holds
// for a photo since gone, which would show that photo's decisions.
TEST(ExportJob, ANameThatARecordHoldsIsNotTaken) {
    Scratch src, dst;
    ASSERT_TRUE(write_file_jpeg(src / "IMG_0001.jpg", pattern(60, 40), 90));
    std::map<std::string, ImageMeta> gone;
    gone[dst / "IMG_0001.jpg"].stars = 3;
    ASSERT_TRUE(save_folder_state(dst.str(), gone).ok());
    auto [tx, rx] = make_channel<JobMessage>();
    TransferJob job{tx, {{src / "IMG_0001.jpg", {}}}, dst.str(), std::make_shared<std::atomic<bool>>(false), 0, 85, false,
                    JobKind::Export, std::nullopt};
    tx = Sender<JobMessage>();
    run_transfer_job(std::move(job));
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->error) << *first->error;
    EXPECT_EQ(names_in(dst.str()), (std::set<std::string>{".vornetta.json", "IMG_0001 (1).jpg"}));
    EXPECT_EQ(load_folder_state(dst.str()), gone);
}

TEST(WriteJpeg, SidesTheEncoderRefusesGiveItsText) {
    Scratch dir;
    int fd = ::open((dir / "x.jpg").c_str(), O_WRONLY | O_CREAT, 0644);
    RgbImage wide{65501, 1, std::vector<std::uint8_t>(65501 * 3, 100)};
    Result<void> written = write_jpeg(fd, wide, 85);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("65500"), std::string::npos) << written.error();
    RgbImage empty{0, 0, {}};
    EXPECT_FALSE(write_jpeg(fd, empty, 85).ok());
    ::close(fd);
    // a full disk or a closed descriptor: the write error, not a success
    EXPECT_FALSE(write_jpeg(-1, pattern(64, 64), 85).ok());
}

TEST(WriteJpeg, QualityScalesTheStandardTables) {
    Scratch dir;
    // quality 50 is the standard table itself: its first luminance entry is 16; quality 0 counts as 1
    for (auto [q, first] : std::vector<std::pair<int, int>>{{50, 16}, {100, 1}, {0, 255}, {75, 8}}) {
        ASSERT_TRUE(write_file_jpeg(dir / "q.jpg", pattern(16, 16), q));
        std::string d = slurp(dir / "q.jpg");
        auto at = d.find("\xFF\xDB");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(std::uint8_t(d[at + 5]), first) << q;
    }
}

}  // namespace
}  // namespace vn
