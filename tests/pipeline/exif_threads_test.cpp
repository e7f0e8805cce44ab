// The EXIF reader and the XMP edits of other programs' sidecars from eight threads at once, as the EXIF
// worker, the thumbnail workers, pool jobs and the save writer reach them together. Packets naming
// namespaces nobody registered yet make every thread register namespaces while the others parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "info/exif.h"
#include "support/rawgen.h"
#include "test_util.h"
#include "xmp/xmp.h"

namespace vn {
namespace {

namespace fs = std::filesystem;

constexpr int thread_count = 8;
// Per thread; the ThreadSanitizer build, some fifteen times slower, runs fewer.
#ifdef VN_EXIF_STRESS_ITERATIONS
constexpr int iterations = VN_EXIF_STRESS_ITERATIONS;
#else
constexpr int iterations = 150;
#endif
// Namespaces new to the toolkit in the first iterations, met again after: a table that grows without end
// makes every encode slower (it lists the whole table).
constexpr int fresh_namespaces = 25;  // per thread

std::string xmp_packet(const std::string& ns, const std::string& prefix, const std::string& toolkit) {
    return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" + toolkit + "\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:" + prefix +
           "=\"" + ns + "\" xmp:Rating=\"3\" " + prefix + ":Note=\"kept\"/>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The JPEG with an XMP segment right after its start marker.
rawgen::Bytes with_xmp(const rawgen::Bytes& jpeg, const std::string& packet) {
    static const char id[] = "http://ns.adobe.com/xap/1.0/";
    const std::size_t len = 2 + sizeof id + packet.size();  // the identifier with its NUL
    rawgen::Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
    out.insert(out.end(), id, id + sizeof id);
    out.insert(out.end(), packet.begin(), packet.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(ExifThreads, ReadsAndSidecarEditsAtOnceGiveWhatOneThreadGives) {
    vntest::Scratch dir("exif_threads");
    rawgen::ExifFields e;
    e.make = "Canon";
    e.model = "Canon EOS R5";
    e.date_time_original = "2024:06:01 14:03:27";
    e.iso = 400;
    e.exposure = {{1, 250}};
    std::vector<std::string> photos;
    auto add = [&](const std::string& name, const rawgen::Bytes& bytes) {
        rawgen::write_file(dir / name, bytes);
        photos.push_back(dir / name);
    };
    add("a.jpg", rawgen::make_jpeg(320, 240, 85, 1, e, 160));
    add("b.CR3", rawgen::make_cr3_like(e, rawgen::make_jpeg(160, 120), rawgen::make_jpeg(800, 600), {}));
    rawgen::TiffRawSpec nef;
    nef.exif = e;
    nef.sub_jpegs = {rawgen::make_jpeg(800, 600)};
    add("c.NEF", rawgen::make_tiff_raw(nef));
    add("d.RAF", rawgen::make_raf_like(rawgen::make_jpeg(640, 480, 90, 1, e, 160)));
    add("e.CR3", rawgen::make_cr3_nested(e, 20000));  // refused before the reader
    add("f.jpg", with_xmp(rawgen::make_jpeg(64, 64, 85, 2, e), xmp_packet("http://example.test/fixed/", "fx", "Other 1.0")));
    if (fs::exists(vntest::sample_photos_dir()))
        for (const auto& entry : fs::directory_iterator(vntest::sample_photos_dir()))
            if (entry.path().extension() == ".jpg") photos.push_back(entry.path().string());
    std::vector<ExifInfo> expected;
    for (const std::string& p : photos) expected.push_back(read_exif_info(p));
    const rawgen::Bytes small = rawgen::make_jpeg(64, 64, 85, 3, e);
    const ExifInfo small_expected = read_exif_info_from_bytes(small.data(), small.size());
    ASSERT_EQ(small_expected.camera, "Canon EOS R5");

    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
        std::lock_guard lock(failures_mutex);
        if (failures.size() < 20) failures.push_back(std::move(what));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            const std::string photo = dir / ("side_" + std::to_string(t) + ".jpg");
            const std::string sidecar = dir / ("side_" + std::to_string(t) + ".xmp");
            for (int i = 0; i < iterations; ++i) {
                const std::string tag = std::to_string(t) + "_" + std::to_string(i);
                const std::string ns_tag = std::to_string(t) + "_" + std::to_string(i % fresh_namespaces);
                const std::size_t k = static_cast<std::size_t>(t + i) % photos.size();
                if (read_exif_info(photos[k]) != expected[k]) fail("summary of " + photos[k] + " at " + tag);
                // Namespaces met for the first time, in a photo's packet and in a sidecar's.
                const rawgen::Bytes jpeg = with_xmp(small, xmp_packet("http://example.test/p" + ns_tag + "/", "p" + ns_tag, "Other 1.0"));
                if (read_exif_info_from_bytes(jpeg.data(), jpeg.size()) != small_expected) fail("packet " + tag);
                const std::string ns = "http://example.test/s" + ns_tag + "/";
                rawgen::write_file(sidecar, [&] {
                    const std::string text = xmp_packet(ns, "s" + ns_tag, "Other 1.0");
                    return rawgen::Bytes(text.begin(), text.end());
                }());
                const std::string note = "note " + tag;
                if (Result<void> written = write_xmp_description(photo, note); !written.ok())
                    fail("description " + tag + ": " + written.error());
                const std::vector<std::uint8_t> after = vntest::slurp_bytes(sidecar);
                const std::string text(after.begin(), after.end());
                if (text.find(note) == std::string::npos || text.find(ns) == std::string::npos)
                    fail("sidecar " + tag + ":\n" + text);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace vn
