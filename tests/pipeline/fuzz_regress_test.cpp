// Inputs kept from fuzzing the container scan and the EXIF reader: each ends in a result, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decoder/decoder.h"
#include "info/exif.h"
#include "support/rawgen.h"
#include "test_util.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

// Replays each kept file through the embedded-stream scan, the EXIF reader and, saved under a RAW
// and then a JPEG name, the decoder; a decode may fail, but an image it returns must hold four
// bytes per pixel.
TEST(FuzzRegressions, KeptInputsEndInAResult) {
    const fs::path dir = fs::path(VN_SOURCE_DIR) / "tests" / "pipeline" / "fuzz" / "regressions";
    vntest::Scratch scratch("fuzz");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        rawgen::Bytes bytes((std::istreambuf_iterator<char>(in)), {});
        find_embedded_jpegs(bytes, 0);
        read_exif_info_from_bytes(bytes.data(), bytes.size());
        for (const char* ext : {".cr2", ".jpg"}) {
            const std::string path = scratch / ("input" + std::string(ext));
            rawgen::write_file(path, bytes);
            for (bool full : {false, true}) {
                // The same flag and size pairs as in the container fuzz target, so an input found
                // there meets the same calls here.
                Result<RgbaImage> r = decode_for_view(path, full, full ? 2400 : 384);
                if (r.ok()) {
                    EXPECT_EQ(r->pixels.size(), std::size_t(r->width) * r->height * 4) << entry.path();
                }
            }
        }
        ++files;
    }
    // Without this, a folder left empty or holding only .md files would pass with nothing tested.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace vn
