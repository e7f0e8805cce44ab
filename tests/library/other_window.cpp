// Another window of the program on a folder, as a process of its own, for the tests of the folder lock.
// Usage: other_window <folder> <control folder> <photo name>
// Opens the folder and writes "opened", or "refused" and the reason (in English), into <control>/opened. When
// it opened, waits for <control>/go, gives the photo 4 stars, saves and writes <control>/saved; at
// <control>/quit (or a kill) it saves and ends. Each wait gives up after a minute.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/decode_workers/decode_workers.h"
#include "app/library/library.h"
#include "platform/wording.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    { std::ofstream(tmp) << text; }
    fs::rename(tmp, file);  // whole, for the test that polls for it
}

// Waits for `file` or `other`; false when neither comes, or `other` came first.
bool wait_for(const fs::path& file, const fs::path& other) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(file)) {
        if (fs::exists(other) || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: other_window <folder> <control folder> <photo name>\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const fs::path control = argv[2];
    const std::string photo = (fs::path(folder) / argv[3]).string();
    vn::App app;
    auto [tx, rx] = vn::make_channel<vn::ExifResult>();
    app.exif_tx = tx;
    app.exif_rx = std::move(rx);
    vn::open_folder(app, folder);
    if (!app.current_folder) {
        write(control / "opened", "refused\t" + vn::in_language(app.open_error ? app.open_error->second : "", true));
        return 0;
    }
    write(control / "opened", "opened");
    if (wait_for(control / "go", control / "quit")) {
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (app.displayed[i] == photo) app.current = i;
        vn::set_stars(app, 4);
        vn::save_pending_changes(app);
        write(control / "saved", "saved");
        if (!wait_for(control / "quit", fs::path())) return 1;
    } else if (!fs::exists(control / "quit")) {
        return 1;
    }
    vn::save_pending_changes(app);
    vn::stop_decode_workers(app);
    return 0;
}
