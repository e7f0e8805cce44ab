// Helpers of the photo library's tests: an App opened without the driver, the expected files and the sidecars
// other programs wrote.
#pragma once

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/decode_workers/decode_workers.h"
#include "support/files.h"

namespace vntest {

// An App without the driver, with the channel its folders' EXIF summaries come back on.
inline std::unique_ptr<vn::App> app_with_exif_channel() {
    auto app = std::make_unique<vn::App>();
    auto [tx, rx] = vn::make_channel<vn::ExifResult>();
    app->exif_tx = tx;
    app->exif_rx = std::move(rx);
    return app;
}

// Lets the folder's workers finish and stops them, so no thread outlives the test's folder.
inline void finish_workers(vn::App& app) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t got = 0;
    while (app.thumb_rx && got < app.displayed.size() && std::chrono::steady_clock::now() < deadline) {
        if (app.thumb_rx->try_recv())
            ++got;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    vn::stop_decode_workers(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

inline std::string golden(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/golden/" + name);
}

// Sidecars other programs wrote, kept as they came (tests/library/fixtures).
inline std::string fixture(const std::string& name) {
    return slurp(std::string(VN_SOURCE_DIR) + "/tests/library/fixtures/" + name);
}

// What exiv2 reads in a sidecar: key -> value as text, language alternatives as lang="..." items. Empty when
// it cannot read the file.
inline std::map<std::string, std::string> exiv2_reads(const std::string& text) {
    std::map<std::string, std::string> out;
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, text) != 0) return out;
    for (const Exiv2::Xmpdatum& d : xmp) out[d.key()] = d.toString();
    return out;
}

// What exiftool reads in each of the files (its XMP tags by group, as JSON; the file's name and the name of
// the program that wrote it left out), in their order; none when exiftool is not installed. Each file is read
// beside itself into "<name>.json".
inline std::optional<std::vector<nlohmann::json>> exiftool_reads(const std::vector<std::string>& files) {
    if (run_program({"exiftool", "-ver"}) != 0) return std::nullopt;
    std::vector<std::string> argv = {"exiftool", "-q", "-j", "-G1", "-XMP:all", "-w!", "%d%f.%e.json"};
    argv.insert(argv.end(), files.begin(), files.end());
    EXPECT_EQ(run_program(argv), 0);
    std::vector<nlohmann::json> out;
    for (const std::string& f : files) {
        nlohmann::json j = nlohmann::json::parse(slurp(f + ".json"), nullptr, false);
        nlohmann::json read = j.is_array() && j.size() == 1 ? j[0] : nlohmann::json();
        if (read.is_object()) read.erase("SourceFile"), read.erase("XMP-x:XMPToolkit");
        out.push_back(std::move(read));
    }
    return out;
}

}  // namespace vntest
