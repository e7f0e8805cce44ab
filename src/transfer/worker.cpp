// The copy, move and export worker: one photo at a time, one message per photo, always a final message.
//
// A photo and its sidecar travel together: the new name is chosen so that both names are free, and when
// the sidecar cannot follow, the photo goes back where it was. A sidecar that another photo of the source
// folder still uses (A.CR2 and A.JPG share A.xmp) is copied, never moved away from it.
//
// Index:
//   [SECTION] Helpers
//   [SECTION] Copy and move
//   [SECTION] Records
//   [SECTION] Thread body and start
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <variant>
#include <thread>

#include "info/unicode.h"
#include "platform/platform.h"
#include "transfer/transfer.h"
#include "xmp/xmp.h"
#include "platform/wording.h"

namespace fs = std::filesystem;

namespace vn {

namespace {

std::string internal_error_text() { return both_languages("erreur interne", "internal error"); }
std::string sidecar_not_copied_text() {
    return both_languages("sidecar non copié, photo non copiée : ", "sidecar not copied, photo not copied: ");
}

// [SECTION] Helpers -------------------------------------------------------------------------------------

std::string parent_of(const std::string& path) {
    std::string p = fs::path(path).parent_path().string();
    return p.empty() ? std::string(".") : p;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Same folder by device and inode (a different spelling of the path still counts).
bool same_folder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Another file of the source folder that shares `sidecar` with `photo` (same name up to the extension)
// and stays there.
bool sidecar_shared(const std::string& photo, const std::string& sidecar) {
    std::error_code ec;
    std::string photo_name = name_of(photo), sidecar_name = name_of(sidecar);
    for (fs::directory_iterator it(parent_of(photo), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == photo_name || name == sidecar_name) continue;
        if (sidecar_path(it->path().string()) != sidecar) continue;
        std::error_code ec2;
        if (it->is_regular_file(ec2)) return true;
    }
    return false;
}

// What the job keeps between photos.
struct JobState {
    bool into_open_folder = false;
    // source sidecar -> the copy this job made of it, so a second photo sharing it joins that copy
    std::map<std::string, std::string> sidecar_copies;
};

struct PhotoOutcome {
    std::optional<std::string> error;    // the error text (the line is made by the caller)
    bool handled = false;                // the photo itself was copied, moved or exported
    std::optional<CarriedRecord> record; // for the UI thread (copies into the open folder)
    std::optional<std::string> target;   // where a copied or moved photo went
};

// [SECTION] Copy and move -------------------------------------------------------------------------------

// Where `photo` went and where its sidecar went (when it had one to take along).
struct Placed {
    std::string photo;
    std::optional<std::string> sidecar;
};

// Puts the temporary files of a photo (and of its sidecar) under the first pair of free names.
std::variant<Placed, std::string> place_pair(const std::string& tmp_photo, const std::optional<std::string>& tmp_sidecar,
                                             const std::string& folder, const std::string& name) {
    for (;;) {
        PathOrError placed = place_at_free_name(tmp_photo, folder, name, tmp_sidecar.has_value());
        if (!placed.path) return placed.error;
        if (!tmp_sidecar) return Placed{*placed.path, std::nullopt};
        std::string sidecar = sidecar_path(*placed.path);
        int err = rename_no_replace(*tmp_sidecar, sidecar);
        if (err == 0) return Placed{*placed.path, sidecar};
        // Give the photo its temporary name back before trying the next pair (or giving up).
        int back = rename_no_replace(*placed.path, tmp_photo);
        if (back != 0) {
            ::unlink(placed.path->c_str());
            return "sidecar : " + errno_text(err);
        }
        if (err != EEXIST) return "sidecar : " + errno_text(err);
    }
}

// A photo (and its sidecar) copied into temporary files of the destination, not synced yet.
struct PairInFlight {
    StartedCopy photo;
    std::optional<StartedCopy> sidecar;
    std::string error;  // set when the copy failed; nothing is left behind then
};

PairInFlight start_pair(const std::string& source, const std::optional<std::string>& sidecar, const std::string& folder) {
    PairInFlight p;
    p.photo = start_copy_to_temporary(source, folder);
    if (p.photo.fd < 0) {
        p.error = p.photo.error;
        return p;
    }
    if (sidecar) {
        p.sidecar = start_copy_to_temporary(*sidecar, folder);
        if (p.sidecar->fd < 0) {
            abandon_copy(p.photo);
            p.error = sidecar_not_copied_text() + p.sidecar->error;
        }
    }
    return p;
}

void abandon_pair(PairInFlight& p) {
    abandon_copy(p.photo);
    if (p.sidecar) abandon_copy(*p.sidecar);
}

// Syncs both files and puts them under the first pair of free names; the folder is not synced yet.
std::variant<Placed, std::string> place_started_pair(PairInFlight& p, const std::string& folder, const std::string& name) {
    if (!p.error.empty()) return p.error;
    if (FileResult e = finish_copy(p.photo)) {
        if (p.sidecar) abandon_copy(*p.sidecar);
        return *e;
    }
    std::optional<std::string> tmp_sidecar;
    if (p.sidecar) {
        if (FileResult e = finish_copy(*p.sidecar)) {
            discard_temporary(p.photo.tmp);
            return sidecar_not_copied_text() + *e;
        }
        tmp_sidecar = p.sidecar->tmp;
    }
    auto placed = place_pair(p.photo.tmp, tmp_sidecar, folder, name);
    if (auto* e = std::get_if<std::string>(&placed)) {
        discard_temporary(p.photo.tmp);
        if (tmp_sidecar) discard_temporary(*tmp_sidecar);
        return *e;
    }
    forget_temporary(p.photo.tmp);
    if (tmp_sidecar) forget_temporary(*tmp_sidecar);
    return placed;
}

// Takes back what a failed folder sync leaves unreliable.
std::string unplace(const Placed& p, const std::string& error) {
    ::unlink(p.photo.c_str());
    if (p.sidecar) ::unlink(p.sidecar->c_str());
    return error;
}

// Copy, or move across file systems: both files are copied and placed before any source is deleted.
std::variant<Placed, std::string> copy_pair(const std::string& source, const std::optional<std::string>& sidecar,
                                            const std::string& folder, const std::string& name) {
    PairInFlight p = start_pair(source, sidecar, folder);
    auto placed = place_started_pair(p, folder, name);
    if (auto* e = std::get_if<std::string>(&placed)) return *e;
    if (auto e = sync_folder(folder)) return unplace(std::get<Placed>(placed), *e);
    return placed;
}

// Copies a sidecar to exactly `target` (never replacing it).
FileResult copy_sidecar_to(const std::string& sidecar, const std::string& target) {
    PathOrError tmp = copy_to_temporary(sidecar, parent_of(target));
    if (!tmp.path) return tmp.error;
    if (int err = rename_no_replace(*tmp.path, target); err != 0) {
        discard_temporary(*tmp.path);
        return errno_text(err);
    }
    forget_temporary(*tmp.path);
    return std::nullopt;
}

// One photo of a copy or move. Returns where the photo went, or the error text; on an error nothing of the
// photo changed (or the text says where it is).
std::variant<Placed, std::string> transfer_photo(const std::string& source, const std::string& folder, bool move,
                                                 bool include_sidecars, JobState& state) {
    const std::string name = name_of(source);
    std::optional<std::string> sidecar;
    if (include_sidecars) {
        std::string sc = sidecar_path(source);
        if (entry_exists(sc)) sidecar = sc;
    }
    const bool shared = sidecar && sidecar_shared(source, *sidecar);

    // A photo whose sidecar this job already took along joins that copy when its own name is free there.
    if (sidecar) {
        auto it = state.sidecar_copies.find(*sidecar);
        if (it != state.sidecar_copies.end() && entry_exists(it->second)) {
            std::string ext = fs::path(name).extension().string();
            std::string joined = (fs::path(parent_of(it->second)) / (fs::path(it->second).stem().string() + ext)).string();
            if (!entry_exists(joined)) {
                if (FileResult r = move_or_copy(source, joined, move)) return *r;
                if (move && !shared) ::unlink(sidecar->c_str());
                return Placed{joined, it->second};
            }
        }
    }

    if (!move) return copy_pair(source, sidecar, folder, name);

    for (;;) {
        std::string target = sidecar ? free_destination_with_sidecar(folder, name) : free_destination(folder, name);
        int err = rename_no_replace(source, target);
        if (err == EEXIST) continue;
        if (err == EXDEV) {
            auto placed = copy_pair(source, sidecar, folder, name);
            if (auto* e = std::get_if<std::string>(&placed)) return *e;
            if (::unlink(source.c_str()) != 0) return errno_text(errno) + " (" + both_languages("copie laissée à ", "copy left at ") + std::get<Placed>(placed).photo + ")";
            if (sidecar && !shared) ::unlink(sidecar->c_str());
            sync_folder(parent_of(source));
            return placed;
        }
        if (err != 0) return errno_text(err);
        if (!sidecar) return Placed{target, std::nullopt};
        std::string sc_target = sidecar_path(target);
        FileResult sc_err;
        if (shared) {
            sc_err = copy_sidecar_to(*sidecar, sc_target);
        } else {
            int e = rename_no_replace(*sidecar, sc_target);
            if (e == EXDEV) sc_err = move_or_copy(*sidecar, sc_target, true);
            else if (e != 0) sc_err = errno_text(e);
        }
        if (!sc_err) {
            sync_folder(folder);
            sync_folder(parent_of(source));
            return Placed{target, sc_target};
        }
        // The sidecar cannot follow: the photo goes back.
        if (int back = rename_no_replace(target, source); back != 0)
            return both_languages("sidecar non déplacé (", "sidecar not moved (") + *sc_err +
                   both_languages("), la photo est restée à ", "), the photo stayed at ") + target + " : " + errno_text(back);
        return both_languages("sidecar non déplacé, photo laissée à sa place : ", "sidecar not moved, photo left in place: ") + *sc_err;
    }
}

// [SECTION] Records -------------------------------------------------------------------------------------

// Puts one record into the destination folder's state file and reads it back.
FileResult merge_record(const std::string& folder, const std::string& path, const ImageMeta& meta) {
    auto map = load_folder_state(folder);
    map[path] = meta;
    save_folder_state(folder, map);
    auto check = load_folder_state(folder);
    auto it = check.find(path);
    if (it == check.end() || !(it->second == meta)) return TARGET_STATE_NOT_WRITTEN;
    return std::nullopt;
}

// What follows a photo's placing: the sidecar remembered for the photos that share it, and its record
// carried to the new name.
PhotoOutcome after_placed(const TransferJob& job, const TargetPhoto& target, const Placed& placed, JobState& state) {
    PhotoOutcome out;
    out.handled = true;
    out.target = placed.photo;
    if (placed.sidecar && job.include_sidecars) state.sidecar_copies[sidecar_path(target.path)] = *placed.sidecar;
    if (has_nothing_to_store(target.meta)) return out;
    if (state.into_open_folder) {
        out.record = CarriedRecord{placed.photo, target.meta};
    } else if (auto e = merge_record(job.destination, placed.photo, target.meta)) {
        out.error = *e;
    }
    return out;
}

PhotoOutcome handle_copy_move(const TransferJob& job, const TargetPhoto& target, JobState& state) {
    PhotoOutcome out;
    const std::string name = name_of(target.path);
    if (!utf8_is_valid(name) || name.empty()) {
        out.error = "nom de fichier invalide";
        return out;
    }
    auto r = transfer_photo(target.path, job.destination, job.kind == JobKind::Move, job.include_sidecars, state);
    if (auto* e = std::get_if<std::string>(&r)) {
        out.error = *e;
        return out;
    }
    return after_placed(job, target, std::get<Placed>(r), state);
}

// A copied photo on its way to the disk: finished on the write-behind thread while the next ones are copied.
struct CopyInFlight {
    const TargetPhoto* target = nullptr;
    PairInFlight pair;
};

// The sidecar a copy takes along, when it has one.
std::optional<std::string> sidecar_to_take(const TransferJob& job, const std::string& photo) {
    if (!job.include_sidecars) return std::nullopt;
    std::string sc = sidecar_path(photo);
    if (!entry_exists(sc)) return std::nullopt;
    return sc;
}

// Exports are rendered on a few threads, each a photo at a time and at most `threads` photos ahead of the
// last one placed; they are placed and reported on the job's thread in list order, so names and messages
// come out as with one thread. A cancel lets the photo in hand finish and drops those rendered ahead.
void run_exports(const TransferJob& job, const std::function<void(const TargetPhoto&, PhotoOutcome)>& send) {
    const std::size_t n = job.targets.size();
    const std::size_t ahead = export_thread_count();
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0;    // the next photo to render
        std::size_t placed = 0;  // photos placed (or failed) and reported
        bool stop = false;
        std::vector<std::optional<RenderedExport>> rendered;
    } shared;
    shared.rendered.resize(n);
    auto render = [&](std::size_t i) {
        RenderedExport r;
        try {
            r = render_export(job.targets[i].path, job.destination, job.long_edge, job.quality);
        } catch (const std::exception& e) {
            r = RenderedExport{{}, {}, internal_error_text() + " : " + e.what()};
        } catch (...) {
            r = RenderedExport{{}, {}, internal_error_text()};
        }
        return r;
    };
    auto renderer = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock, [&] { return shared.stop || shared.next >= n || shared.next < shared.placed + ahead; });
                if (shared.stop || shared.next >= n) return;
                i = shared.next++;
            }
            RenderedExport r = render(i);
            {
                std::lock_guard lock(shared.mutex);
                shared.rendered[i] = std::move(r);
            }
            shared.changed.notify_all();
        }
    };
    std::vector<JoinableThread> threads;
    for (std::size_t t = 0; t < ahead && t < n && !(job.cancel && job.cancel->load()); ++t) {
        Result<JoinableThread> started = start_joinable([&] {
            try {
                renderer();
            } catch (...) {
            }
        });
        if (!started) break;  // fewer threads; with none, the photos are rendered below
        threads.push_back(std::move(*started));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (job.cancel && job.cancel->load()) break;
        RenderedExport r;
        {
            std::unique_lock lock(shared.mutex);
            if (threads.empty() && !shared.rendered[i]) {
                shared.next = i + 1;
                lock.unlock();
                r = render(i);
            } else {
                shared.changed.wait(lock, [&] { return shared.rendered[i].has_value(); });
                r = std::move(*shared.rendered[i]);
                shared.rendered[i].reset();
            }
        }
        PhotoOutcome out;
        try {
            PathOrError placed = place_export(r, job.destination);
            if (!placed.path) out.error = placed.error;
            else out.handled = true;
        } catch (...) {
            if (!r.tmp.empty()) discard_temporary(r.tmp);
            out.error = internal_error_text();
        }
        send(job.targets[i], std::move(out));
        {
            std::lock_guard lock(shared.mutex);
            shared.placed = i + 1;
        }
        shared.changed.notify_all();
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.stop = true;
    }
    shared.changed.notify_all();
    for (JoinableThread& t : threads) t.join();
    for (auto& r : shared.rendered)
        if (r && !r->tmp.empty()) discard_temporary(r->tmp);
}

// [SECTION] Thread body and start -----------------------------------------------------------------------

}  // namespace

void run_transfer_job(TransferJob job) {
    const std::uint64_t total = job.targets.size();
    std::uint64_t handled = 0;  // written by the write-behind thread while it runs, read after a drain
    auto send = [&](const TargetPhoto& target, PhotoOutcome outcome) {
        std::string name = name_of(target.path);
        std::string display = utf8_is_valid(name) ? name : std::string();
        ++handled;
        JobMessage msg;
        msg.file = display;
        if (outcome.error) msg.error = display + " : " + *outcome.error;
        if (outcome.handled) {
            msg.path = target.path;
            msg.target = std::move(outcome.target);
        }
        msg.record = std::move(outcome.record);
        msg.done = handled;
        msg.total = total;
        job.sender.send(std::move(msg));
    };
    JobState state;
    // Plain copies are copied here and synced, placed and reported on the write-behind thread, in order,
    // while the next ones are copied; every other photo waits until those before it are finished.
    WriteBehind<CopyInFlight> behind;
    behind.finish = [&](std::vector<CopyInFlight>& batch) {
        std::vector<std::variant<Placed, std::string>> results;
        bool any_placed = false;
        for (CopyInFlight& c : batch) {
            try {
                results.push_back(place_started_pair(c.pair, job.destination, name_of(c.target->path)));
            } catch (...) {
                abandon_pair(c.pair);
                results.push_back(internal_error_text());
            }
            any_placed = any_placed || std::holds_alternative<Placed>(results.back());
        }
        // One sync of the folder makes the whole batch's names durable before any of them is reported.
        FileResult synced = any_placed ? sync_folder(job.destination) : std::nullopt;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            PhotoOutcome outcome;
            try {
                if (auto* e = std::get_if<std::string>(&results[i])) outcome.error = *e;
                else if (synced) outcome.error = unplace(std::get<Placed>(results[i]), *synced);
                else outcome = after_placed(job, *batch[i].target, std::get<Placed>(results[i]), state);
            } catch (const std::exception& e) {
                outcome = PhotoOutcome{internal_error_text() + " : " + e.what(), false, std::nullopt, std::nullopt};
            } catch (...) {
                outcome = PhotoOutcome{internal_error_text(), false, std::nullopt, std::nullopt};
            }
            send(*batch[i].target, std::move(outcome));
        }
        batch.clear();
    };
    try {
        state.into_open_folder = job.open_folder && same_folder(*job.open_folder, job.destination);
        if (job.kind == JobKind::Copy) write_behind_start(behind);
        // Source sidecars of this job's earlier copies (the write-behind thread keeps `state.sidecar_copies`).
        std::set<std::string> sidecars_taken;
        if (job.kind == JobKind::Export) run_exports(job, send);
        for (const TargetPhoto& target : job.targets) {
            if (job.kind == JobKind::Export) break;
            if (job.kind == JobKind::Copy) {
                // A copy of a valid name whose sidecar no earlier photo took along goes through the write-behind.
                const std::string name = name_of(target.path);
                std::optional<std::string> sidecar;
                bool behind_ok = !name.empty() && utf8_is_valid(name);
                if (behind_ok) {
                    sidecar = sidecar_to_take(job, target.path);
                    behind_ok = !sidecar || !sidecars_taken.count(*sidecar);
                    if (sidecar) sidecars_taken.insert(*sidecar);
                }
                if (behind_ok) {
                    struct stat st {};
                    std::uint64_t bytes = ::stat(target.path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
                    write_behind_wait_room(behind, bytes);
                    if (job.cancel && job.cancel->load()) break;
                    CopyInFlight c;
                    c.target = &target;
                    try {
                        c.pair = start_pair(target.path, sidecar, job.destination);
                    } catch (...) {
                        abandon_pair(c.pair);
                        c.pair.error = internal_error_text();
                    }
                    write_behind_push(behind, std::move(c), bytes);
                    continue;
                }
                write_behind_drain(behind);
            }
            if (job.cancel && job.cancel->load()) break;
            PhotoOutcome outcome;
            try {
                switch (job.kind) {
                    case JobKind::Copy:
                    case JobKind::Move: outcome = handle_copy_move(job, target, state); break;
                    case JobKind::Export: break;  // run_exports
                    case JobKind::Ingest: outcome.error = "ingest géré par ingest::start"; break;
                }
            } catch (const std::exception& e) {
                outcome = PhotoOutcome{internal_error_text() + " : " + e.what(), false, std::nullopt, std::nullopt};
            } catch (...) {
                outcome = PhotoOutcome{internal_error_text(), false, std::nullopt, std::nullopt};
            }
            send(target, std::move(outcome));
        }
        write_behind_close(behind);
    } catch (...) {
        write_behind_close(behind);
        JobMessage msg;
        msg.error = std::string(JOB_LOST_ERROR);
        msg.done = handled;
        msg.total = total;
        job.sender.send(std::move(msg));
    }
    JobMessage last;
    last.done = handled;
    last.total = total;
    last.finished = true;
    job.sender.send(std::move(last));
}

void send_not_started(const Sender<JobMessage>& tx, std::uint64_t total, const std::string& error) {
    JobMessage msg;
    msg.error = THREAD_NOT_STARTED + error;
    msg.total = total;
    msg.finished = true;
    tx.send(std::move(msg));
}

JobHandle start_transfer_job(JobKind kind, std::vector<TargetPhoto> targets, std::string destination,
                             bool include_sidecars, std::uint32_t long_edge, std::uint8_t quality,
                             std::optional<std::string> open_folder) {
    auto [tx, rx] = make_channel<JobMessage>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    JobHandle handle{std::move(rx), cancel, kind, {}};
    for (const TargetPhoto& t : targets) handle.photos.emplace(t.path, t.meta);
    const std::uint64_t total = targets.size();
    TransferJob job{tx, std::move(targets), std::move(destination), cancel, long_edge, quality, include_sidecars,
                    kind, std::move(open_folder)};
    if (Result<void> started = start_detached([job = std::move(job)]() mutable { run_transfer_job(std::move(job)); });
        !started)
        send_not_started(tx, total, started.error());
    return handle;
}

}  // namespace vn
