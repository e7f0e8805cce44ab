// The memory-card watcher and the scan of an ingest source.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "ingest/ingest.h"
#include "platform/platform.h"

namespace vn {

namespace fs = std::filesystem;

// [SECTION] Memory cards ---------------------------------------------------------------------------------

std::vector<std::string> card_parent_folders() {
    // The variable replaces the built-in folders rather than adding to them: once it is set, the
    // function returns before USER is read.
    std::vector<std::string> out;
    if (const char* roots = std::getenv("VORNETTA_CARD_ROOTS")) {
        std::string_view rest(roots);
        while (!rest.empty()) {
            // Without another ':' find gives npos, and substr(0, npos) then takes the whole rest.
            // "/a::/b" yields "/a", an empty piece that is dropped, and "/b"; after a trailing ':'
            // the rest is empty and the loop ends.
            const std::size_t colon = rest.find(':');
            std::string_view piece = rest.substr(0, colon);
            if (!piece.empty()) out.emplace_back(piece);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return out;
    }
    // The name becomes one path component, so a '/' in it would point the probe at some other
    // folder. With USER unset or empty, only the two general folders are probed.
    if (const char* user = std::getenv("USER"); user && *user && std::string_view(user).find('/') == std::string_view::npos) {
        out.push_back(std::string("/media/") + user);
        out.push_back(std::string("/run/media/") + user);
    }
    out.push_back("/media");
    out.push_back("/mnt");
    return out;
}

std::vector<Card> find_cards(const std::vector<std::string>& parents) {
    std::vector<std::string> folders;
    for (const std::string& parent : parents) {
        std::error_code ec;
        // The error_code form reports a missing parent through `ec` instead of throwing, so one
        // absent folder does not end the probe of the others.
        fs::directory_iterator it(parent, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            folders.push_back(it->path().string());
        }
    }
    // Directory order is unspecified. Sorting decides which path of a twice-seen mount is kept,
    // and gives the watcher, which compares lists in order, the same list while nothing changes.
    std::sort(folders.begin(), folders.end());
    std::vector<Card> cards;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!seen.insert({st.st_dev, st.st_ino}).second) continue;  // the same mount seen under another parent
        const std::string dcim = (fs::path(folder) / "DCIM").string();
        struct stat dst {};
        if (::stat(dcim.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) continue;
        // With /media/ann/EOS, `dcim` is /media/ann/EOS/DCIM and the label ends in "EOS".
        cards.push_back(Card{dcim, both_languages("Carte ", "Card ") + fs::path(folder).filename().string()});
    }
    return cards;
}

void watch_memory_cards_every(Sender<std::vector<Card>> tx, std::vector<std::string> parents,
                              std::chrono::milliseconds period, std::function<void()> wake) {
    try {
        // Empty means nothing sent yet, which differs from having sent an empty list; this is what
        // lets a first probe without cards go out.
        std::optional<std::vector<std::string>> last_sent;
        for (;;) {
            std::vector<Card> cards = find_cards(parents);
            // The paths are copied out first because `cards` is moved into the channel, and the
            // next comparison still needs them.
            std::vector<std::string> paths;
            paths.reserve(cards.size());
            for (const Card& c : cards) paths.push_back(c.dcim);
            if (!last_sent || *last_sent != paths) {
                if (!tx.send(std::move(cards))) return;
                last_sent = std::move(paths);
                // Called after the send, so the list is already in the channel when the interface
                // wakes.
                if (wake) wake();
            }
            // The wait starts after the probe, so a slow probe lengthens the cycle instead of
            // making probes pile up.
            std::this_thread::sleep_for(period);
        }
    } catch (...) {
        // Out of memory while probing: the watcher stops; the program goes on without card detection.
    }
}

void watch_memory_cards(Sender<std::vector<Card>> tx, std::function<void()> wake) {
    // The parents are worked out once, on the watcher's thread; a later change to the environment
    // has no effect on it.
    watch_memory_cards_every(std::move(tx), card_parent_folders(), CARD_PROBE_PERIOD, std::move(wake));
}

CardWatch start_card_watcher(std::function<void()> wake) {
    auto [tx, rx] = make_channel<std::vector<Card>>();
    CardWatch watch{std::move(rx), std::nullopt};
    // `tx` is moved into the closure so that no sender stays behind here: the channel closes when
    // the thread's work ends. `mutable` lets the body move its captures on.
    watch.error = start_detached([tx = std::move(tx), wake = std::move(wake)]() mutable {
                      watch_memory_cards(std::move(tx), std::move(wake));
                  }).error_if_any();
    return watch;
}

// [SECTION] Source scan -----------------------------------------------------------------------------------

void list_ingest_sources(const std::string& root, Sender<std::vector<std::string>> tx,
                         std::function<bool(std::string_view)> accept) {
    // Declared outside the try so that the send at the end is reached both after a full walk and
    // after an exception.
    std::vector<std::string> found;
    try {
        // An explicit stack rather than the recursive iterator: an unreadable subfolder is skipped and the
        // walk goes on with its siblings.
        std::vector<fs::path> pending{fs::path(root)};
        while (!pending.empty()) {
            fs::path folder = std::move(pending.back());
            pending.pop_back();
            std::error_code ec;
            fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
            if (ec) continue;
            std::vector<fs::path> subfolders;
            for (fs::directory_iterator end; it != end; it.increment(ec)) {
                // A read error midway ends this folder only: the files and subfolders listed
                // before it are kept and still walked.
                if (ec) break;
                std::error_code sec;
                // The entry's own type is read, not its target's: a link is neither folder nor
                // regular file here, so a link back to a parent cannot make the walk endless.
                const fs::file_status st = it->symlink_status(sec);
                if (sec) continue;
                if (fs::is_directory(st)) {
                    subfolders.push_back(it->path());
                } else if (fs::is_regular_file(st)) {
                    std::string path = it->path().string();
                    // `accept` sees the full path before it is moved away. An exception from it
                    // ends the walk and empties the answer.
                    if (accept(path)) found.push_back(std::move(path));
                }
            }
            // Subfolders are walked in the order listed: pushed in reverse onto the stack.
            for (auto s = subfolders.rbegin(); s != subfolders.rend(); ++s) pending.push_back(std::move(*s));
        }
    } catch (...) {
        found.clear();  // out of memory: an empty answer rather than none, so the window stops waiting
    }
    tx.send(std::move(found));
}

IngestScan start_ingest_scan(std::string root, std::function<bool(std::string_view)> accept) {
    auto [tx, rx] = make_channel<std::vector<std::string>>();
    IngestScan scan{std::move(rx), std::nullopt};
    // The closure owns `root`, since list_ingest_sources takes it by reference and runs after this
    // function may have returned.
    scan.error = start_detached([root = std::move(root), tx = std::move(tx), accept = std::move(accept)]() mutable {
                     list_ingest_sources(root, std::move(tx), std::move(accept));
                 }).error_if_any();
    return scan;
}

}  // namespace vn
