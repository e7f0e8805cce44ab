// File jobs on the interface side: the drain of job messages and the texts the status bar shows for them.
//
// Index:
//   [SECTION] Drain of job messages
//   [SECTION] Status bar texts
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "app/common/shared_widgets.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "platform/folder_lock.h"
#include "host/host.h"
#include "icons/icons.h"
#include "info/unicode.h"
#include "theme/theme.h"
#include "vars/vars.h"
#include "widgets/widgets.h"
#include "xmp/xmp.h"

namespace vn {

using quor::Role;
using quor::tr;
using quor::body_font;
using quor::body_size;
using quor::faded;

// [SECTION] Drain of job messages ------------------------------------------------------------------------

namespace {

std::string folder_of(const std::string& path) {
    std::string p = std::filesystem::path(path).parent_path().string();
    return p.empty() ? std::string(".") : p;
}

bool in_open_folder(const App& app, const std::string& path) {
    if (!app.current_folder) return false;
    std::error_code ec;
    return std::filesystem::equivalent(folder_of(path), *app.current_folder, ec);
}

// The record of a photo just moved, when it changed since the job took it: the job carried the old one.
std::optional<ImageMeta> changed_during_job(const App& app, const std::string& source) {
    auto start = app.job->photos.find(source);
    // A photo of a folder that is no longer open has no current record here.
    if (start == app.job->photos.end() || !std::ranges::count(app.all_photos, source)) return std::nullopt;
    auto now = app.records().meta.find(source);
    ImageMeta current = now != app.records().meta.end() ? now->second : ImageMeta{};
    if (current == start->second) return std::nullopt;
    return current;
}

// Records for photos outside the open folder, once the job that put the photos there has ended (so no worker
// writes the same state files): merged into each folder's state file, or into App when that folder is open.
void write_late_records(App& app) {
    std::map<std::string, std::vector<CarriedRecord>> by_folder;
    std::vector<CarriedRecord> open_folder_records;
    for (CarriedRecord& r : app.job_late_records) {
        if (in_open_folder(app, r.path))
            open_folder_records.push_back(std::move(r));
        else
            by_folder[folder_of(r.path)].push_back(std::move(r));
    }
    app.job_late_records.clear();
    take_carried_records(app, std::move(open_folder_records));
    for (const auto& [folder, records] : by_folder) {
        {
            // Under the folder's short lock, as the job's own merge (merge_record).
            const FolderWriteLock lock = lock_folder_for_write(folder);
            auto map = load_folder_state(folder);
            for (const CarriedRecord& r : records) map[r.path] = r.meta;
            // The reading back below tells whether each record reached the file.
            (void)save_folder_state(folder, map);
        }
        auto check = load_folder_state(folder);
        for (const CarriedRecord& r : records) {
            auto it = check.find(r.path);
            const bool stored = it != check.end() ? it->second == r.meta : has_nothing_to_store(r.meta);
            if (stored) continue;
            app.job_errors.push_back(named_line(display_file_name(r.path), TARGET_STATE_NOT_WRITTEN));
        }
    }
}

// Takes the job's waiting messages; with `wait`, first waits for one (or for the worker to be gone).
// `at_exit`: the program is ending, so the ingest's destination is not opened.
void drain_job(App& app, bool wait, bool at_exit) {
    if (!app.job) return;
    const JobKind kind = app.job->kind;
    std::vector<std::string> moved;
    std::vector<CarriedRecord> carried;
    bool finished = false;
    auto take = [&](JobMessage& m) {
        app.job_total = m.total;
        app.job_done = m.done;
        if (!m.file.empty()) app.job_file = m.file;
        if (m.error) app.job_errors.push_back(std::move(*m.error));
        if (m.record) carried.push_back(std::move(*m.record));
        if (m.path && kind != JobKind::Ingest && app.transfer_outcome) ++app.transfer_outcome->handled;
        if (m.path) {
            if (kind == JobKind::Move) {
                moved.push_back(*m.path);
                // A record changed while the photo waited for its move follows it (after the one carried).
                if (m.target)
                    if (auto late = changed_during_job(app, *m.path)) carried.push_back(CarriedRecord{*m.target, *late});
            } else if (kind == JobKind::Ingest) {
                ++app.ingest_copied;
                std::string parent = std::filesystem::path(*m.path).parent_path().string();
                if (parent.empty()) app.last_ingest_dest.reset();
                else app.last_ingest_dest = parent;
            }
        }
        if (m.finished) finished = true;
    };
    if (wait)
        if (auto m = app.job->rx.recv()) take(*m);
    while (auto m = app.job->rx.try_recv()) take(*m);
    if (!finished && !app.job->rx.senders_alive()) {
        // The worker is gone: what it sent just before going is still to be read.
        while (auto m = app.job->rx.try_recv()) take(*m);
        if (!finished) {
            app.job_errors.push_back(JOB_LOST_ERROR);
            finished = true;
        }
    }

    for (const std::string& path : moved) {
        if (auto t = app.thumb_textures.find(path); t != app.thumb_textures.end()) {
            quor::release_texture(t->second);
            app.thumb_textures.erase(t);
        }
        app.exif.erase(path);
        app.thumb_failures.erase(path);
    }
    drop_photos(app, moved);
    // Records carried into the open folder: its state file is ours to write. Those for another folder (the
    // job's destination, or the folder the job started from when another one was opened since) are written
    // to its state file when the job has ended.
    std::vector<CarriedRecord> open_folder_records;
    for (CarriedRecord& r : carried) {
        if (in_open_folder(app, r.path))
            open_folder_records.push_back(std::move(r));
        else
            app.job_late_records.push_back(std::move(r));
    }
    take_carried_records(app, std::move(open_folder_records));
    // The window and the status bar settle, and the periodic save writes what changed, even with no input.
    if (!moved.empty() || !carried.empty()) quor::request_repaint(std::chrono::milliseconds(600));
    if (!finished) return;
    quor::request_repaint();
    app.job.reset();
    if (kind == JobKind::Ingest) end_ingest(app);
    else end_transfer(app);
    write_late_records(app);
    app.job_folder_locks.clear();  // the job writes no state file any more
    if (app.job_sidecars_held) {
        // The sidecars a save left alone while the job ran are written now.
        app.job_sidecars_held = false;
        ask_sidecars_again(app);
    }
    if (!at_exit && kind == JobKind::Ingest && app.open_after_ingest && app.job_errors.empty()) {
        std::optional<std::string> dest = std::move(app.last_ingest_dest);
        app.last_ingest_dest.reset();
        if (dest && may_leave_folder(app, *dest)) open_folder(app, *dest);
    }
}

}  // namespace

void drain_job_messages(App& app) { drain_job(app, false, false); }

void finish_job_at_exit(App& app) {
    if (!app.job) return;
    if (app.job->cancel) app.job->cancel->store(true);
    while (app.job) drain_job(app, true, true);
}

// [SECTION] Status bar texts -----------------------------------------------------------------------------------

const char* job_kind_label(JobKind kind) {
    switch (kind) {
        case JobKind::Copy: return tr("Copie", "Copy");
        case JobKind::Move: return tr("D\xC3\xA9placement", "Move");
        case JobKind::Export: return "Export";
        case JobKind::Ingest: return "Ingest";
    }
    return "";
}

std::string save_warning_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Enregistrement impossible : ", "Cannot save: ")) + utf8_repair(folder) + tr(" : ", ": ") +
           utf8_repair(shown_text(error));
}

std::string unsaved_changes_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Les derni\xC3\xA8res modifications de ", "The last changes to ")) + utf8_repair(folder) +
           tr(" n'ont pas pu \xC3\xAAtre enregistr\xC3\xA9""es : ", " could not be saved: ") + utf8_repair(shown_text(error));
}

std::string open_warning_text(const std::string& folder, const std::string& error) {
    return std::string(tr("Ouverture impossible : ", "Cannot open: ")) + utf8_repair(folder) + tr(" : ", ": ") +
           utf8_repair(shown_text(error));
}

std::string rename_plan_warning_text(const std::string& set_aside) {
    return std::string(tr("Plan de renommage refus\xC3\xA9, mis de c\xC3\xB4t\xC3\xA9 : ",
                          "Rename plan refused and set aside: ")) +
           utf8_repair(set_aside);
}

std::string state_file_warning_text(const std::string& kept, bool moved) {
    const std::string name = utf8_repair(kept);
    if (moved)
        return std::string(tr("\xC3\x89tat du dossier illisible, gard\xC3\xA9 sous ", "Unreadable folder state kept as ")) +
               name + tr(" : ouvert sans ses d\xC3\xA9""cisions", ": opened without its decisions");
    return std::string(tr("\xC3\x89tat du dossier illisible (", "Unreadable folder state (")) + name +
           tr(") : ouvert sans ses d\xC3\xA9""cisions", "): opened without its decisions");
}

}  // namespace vn
