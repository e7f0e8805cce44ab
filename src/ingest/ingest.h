// Memory cards and ingest: the card watcher, the scan of an ingest source and the ingest worker, which copies
// a card's photos into folders and names built from patterns, with an optional second copy to a backup root.
// No UI here: the watcher, the scan and the worker each run on a thread of their own and report through
// channels that the UI thread drains.
//
// Index:
//   [SECTION] Memory cards
//   [SECTION] Source scan
//   [SECTION] Ingest worker
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "transfer/transfer.h"
#include "vars/vars.h"

namespace vn {

// [SECTION] Memory cards ---------------------------------------------------------------------------------

// A card is a mount point whose root holds a "DCIM" folder.
struct Card {
    std::string dcim;   // the card's DCIM folder: mount point joined with "DCIM"
    std::string label;  // "Carte " / "Card " (platform/wording.h) and the mount folder's name
    bool operator==(const Card&) const = default;
};

inline constexpr std::chrono::milliseconds CARD_PROBE_PERIOD{2000};

// The folders whose direct subfolders are probed: VORNETTA_CARD_ROOTS split at ':' when it is set (set but
// empty: none), else /media/$USER, /run/media/$USER, /media and /mnt. Reads the environment: call it before
// other threads may change it.
std::vector<std::string> card_parent_folders();

// One probe: every folder directly under `parents` (each mount listed once, by device and inode, the first in
// path order kept) whose root holds a DCIM folder, links followed, in path order. Errors read as no card.
std::vector<Card> find_cards(const std::vector<std::string>& parents);

// Thread body: probes at once and then every `period`, and sends the whole list whenever its DCIM paths
// differ from the last list sent (the first probe is always sent, also when empty), then calls `wake` (if
// any) so that an idle interface draws a frame and sees it. Returns when a send fails because the receiving
// end is gone.
void watch_memory_cards_every(Sender<std::vector<Card>> tx, std::vector<std::string> parents,
                              std::chrono::milliseconds period, std::function<void()> wake = {});
// The program's watcher: card_parent_folders() probed every CARD_PROBE_PERIOD.
void watch_memory_cards(Sender<std::vector<Card>> tx, std::function<void()> wake);

// The program's watcher started on a detached thread of its own: its lists arrive on `rx`. When the thread
// cannot be started, `error` holds the system's text and the channel is closed without a list.
struct CardWatch {
    Receiver<std::vector<Card>> rx;
    std::optional<std::string> error;
};
CardWatch start_card_watcher(std::function<void()> wake);

// [SECTION] Source scan -----------------------------------------------------------------------------------

// Thread body: walks `root` at every depth (links not followed, unreadable entries and folders skipped) and
// sends once the regular files whose path `accept` takes, in walk order. A failed send is ignored.
void list_ingest_sources(const std::string& root, Sender<std::vector<std::string>> tx,
                         std::function<bool(std::string_view)> accept);

// list_ingest_sources on a detached thread of its own: its one answer arrives on `rx`. When the thread
// cannot be started, `error` holds the system's text and the channel is closed without an answer.
struct IngestScan {
    Receiver<std::vector<std::string>> rx;
    std::optional<std::string> error;
};
IngestScan start_ingest_scan(std::string root, std::function<bool(std::string_view)> accept);

// [SECTION] Ingest worker --------------------------------------------------------------------------------

struct IngestJob {
    Sender<JobMessage> sender;
    std::vector<std::string> sources;  // photo files, in the window's order (path order)
    std::string destination;           // root folder; never made (when missing, nothing is copied), only the
                                       // pattern's subfolders are
    std::string subfolder_pattern;     // trimmed
    std::string name_pattern;          // trimmed
    std::optional<std::string> backup;  // backup root, never made (when missing, the main copies are made
                                        // alone); none when the option is off
    std::uint32_t seq_start = 1;
    std::shared_ptr<std::atomic<bool>> cancel;  // read before each source; shared with the JobHandle
    std::optional<std::string> open_folder;     // the folder open in the interface (settle_before_writing)
};

// Thread body: one JobMessage per source handled and always a final one, whatever fails. What is checked
// before any copy (a root missing or not a folder, a backup that is the destination, the free space) says
// one error line each for the whole run, before the sources' messages; with the backup root missing, these
// carry no path, as when a backup copy fails. Each folder a copy goes to is made ready once, the first time
// (settle_before_writing): into one that refuses, nothing is copied, and the message of the first source
// that meets it says why (its later ones carry no path and no line of their own).
void run_ingest_job(IngestJob job);
// Starts run_ingest_job on a detached thread of its own, with a new channel and cancel flag (`job`'s sender
// and cancel are set here). When the thread cannot be started, the returned handle's channel already holds
// the final message of send_not_started.
JobHandle start_ingest_job(IngestJob job);

// The subfolder pattern split at '/' and '\', each segment expanded and cleaned, empty ones dropped.
std::vector<std::string> ingest_folder_parts(std::string_view subfolder_pattern, const PatternContext& ctx);
// The target file name of one source: the expanded, cleaned name pattern (else the source's stem, else
// "photo") with the source's extension, letter case kept.
std::string ingest_file_name(std::string_view name_pattern, const PatternContext& ctx);

// Copies `source` into root/parts... under the first free name of `file_name`: written to a hidden temporary
// file of that folder, its length checked against the source's, synced, then linked into place without
// replacing anything. `root` must exist; only the parts are created. Nothing is left under a temporary or a
// real name on failure. Returns the new copy's path or the error text.
Result<std::string> copy_to_folder_verified(const std::string& source, const std::string& root,
                                            const std::vector<std::string>& parts, const std::string& file_name);

// "copie principale OK, backup échoué : {}" / "main copy OK, backup failed: {}" with the backup copy's error
// text.
std::string backup_failure_message(std::string_view error);

}  // namespace vn
