// The copy, move and export worker: one photo at a time, one message per photo, always a final message.
//
// A photo and its sidecar travel together: the new name is chosen so that both names are free and no photo
// of the destination has its stem, nor a record its state file keeps of a photo gone (the two photos of a
// pair take one stem there), the sidecar stands under its new name before the photo does, and a move takes
// the sidecar out of the source only after the photo; a journal in each folder lets the next opening take back
// a sidecar a kill left without its photo (see Transfer journals in transfer.h). When the sidecar cannot
// follow, the photo stays where it was. A sidecar that another photo of the source folder still uses (A.CR2
// and A.JPG share A.xmp) is copied, never moved away from it. What a kill left in the destination is settled
// before the first photo (settle_before_writing). A sidecar whose extension is of other letters (A.XMP, where
// no A.xmp stands) is the photo's too, found in one listing of each source folder when the job starts, and
// keeps its own form under the new name (B.XMP).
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
#include "platform/folder_lock.h"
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
// and stays there; `cases`: the folder's sidecars of other letter cases.
bool sidecar_shared(const std::string& photo, const std::string& sidecar, const SidecarCases& cases) {
    std::error_code ec;
    std::string photo_name = name_of(photo), sidecar_name = name_of(sidecar);
    for (fs::directory_iterator it(parent_of(photo), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A sidecar of another letter case beside it (A.XMP beside A.xmp) is no photo using it.
        if (name == photo_name || name == sidecar_name || is_sidecar_name(name)) continue;
        if (sidecar_path(it->path().string(), cases) != sidecar) continue;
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
    // a photo's source folder and stem -> the stem the first photo of its pair took in the destination
    std::map<std::string, std::string> pair_stems;
    TransferStepHook step;  // consulted before each file operation of a copy or move
    RecordNames held;       // the destination's names that records hold, read once at the start
    // By source folder (parent_of), its sidecars of other letter cases: listed once when the job starts,
    // then only read (by the write-behind thread too).
    std::map<std::string, SidecarCases> sidecar_cases;
};

const SidecarCases& cases_of(const JobState& state, const std::string& photo) {
    auto it = state.sidecar_cases.find(parent_of(photo));
    return it == state.sidecar_cases.end() ? NO_SIDECAR_CASES : it->second;
}

// The photo's sidecar in its folder, whatever the letter case of its extension.
std::string source_sidecar_of(const JobState& state, const std::string& photo) {
    return sidecar_path(photo, cases_of(state, photo));
}

struct PhotoOutcome {
    std::optional<std::string> error;    // the error text (the line is made by the caller)
    bool handled = false;                // the photo itself was copied, moved or exported
    std::optional<CarriedRecord> record; // for the UI thread (copies into the open folder)
    std::optional<std::string> target;   // where a copied or moved photo went
};

// [SECTION] Copy and move -------------------------------------------------------------------------------

// Every file operation of a copy or move passes here first.
void op(const JobState& state) {
    if (state.step) state.step();
}

std::string join(const std::string& folder, const std::string& name) { return (fs::path(folder) / name).string(); }

// A photo's pair in its source folder: the photos of one folder and one stem (IMG_2.CR2 and IMG_2.JPG).
std::string pair_key(const std::string& source) { return parent_of(source) + '\0' + file_stem(name_of(source)); }

// Where a photo goes: beside the other photo of its pair when that one went first and the name there is free,
// else the first name whose sidecar name and stem are free in the destination.
std::string destination_for(const JobState& state, const std::string& source, const std::string& folder,
                            bool with_sidecar) {
    const std::string name = name_of(source);
    if (auto partner = state.pair_stems.find(pair_key(source)); partner != state.pair_stems.end()) {
        const std::string beside = join(folder, partner->second + name.substr(file_stem(name).size()));
        if (!entry_exists(beside)) return beside;
    }
    return free_photo_destination(folder, name, with_sidecar, state.held);
}

void remember_stem(JobState& state, const std::string& source, const std::string& placed) {
    state.pair_stems.try_emplace(pair_key(source), file_stem(name_of(placed)));
}

// Where `photo` went and where its sidecar went (when it had one to take along).
struct Placed {
    std::string photo;
    std::optional<std::string> sidecar;
};

// The journals of one pair on its way, removed when it goes out of scope (after a kill nothing runs, and the
// next opening settles them).
struct Journals {
    std::vector<TransferJournal> held;
    Journals() = default;
    Journals(const Journals&) = delete;
    Journals& operator=(const Journals&) = delete;
    ~Journals() {
        for (TransferJournal& j : held) close_transfer_journal(j);
    }
    // Writes one in `folder`; the error text when it cannot be.
    std::optional<std::string> write(const JobState& state, const std::string& folder, JournalPair pair) {
        op(state);
        Result<TransferJournal> j = open_transfer_journal(folder, {std::move(pair)});
        if (!j.ok()) return both_languages("journal : ", "journal: ") + j.error();
        held.push_back(std::move(*j));
        return std::nullopt;
    }
    void close(const JobState& state) {
        for (TransferJournal& j : held) {
            op(state);
            close_transfer_journal(j);
        }
        held.clear();
    }
};

JournalPair journal_pair(const std::string& sidecar, std::pair<std::uint64_t, std::uint64_t> sidecar_id,
                         const std::string& photo, std::pair<std::uint64_t, std::uint64_t> photo_id,
                         std::optional<std::string> waiting = std::nullopt) {
    return JournalPair{name_of(sidecar), sidecar_id.first, sidecar_id.second, name_of(photo), photo_id.first,
                       photo_id.second, std::move(waiting)};
}

// Puts the temporary files of a copied photo (and of its sidecar) under the first pair of free names: the
// sidecar first, so that the photo never stands under its name without it.
std::variant<Placed, std::string> place_pair(const std::string& tmp_photo, const std::optional<std::string>& tmp_sidecar,
                                             const std::string& folder, const std::string& source, JobState& state) {
    for (;;) {
        const std::string target = destination_for(state, source, folder, tmp_sidecar.has_value());
        if (!tmp_sidecar) {
            op(state);
            int err = rename_no_replace(tmp_photo, target);
            if (err == EEXIST) continue;
            if (err != 0) return errno_text(err);
            remember_stem(state, source, target);
            return Placed{target, std::nullopt};
        }
        const std::string sidecar = sidecar_path_as(target, source_sidecar_of(state, source));
        auto photo_id = device_and_inode(tmp_photo), sidecar_id = device_and_inode(*tmp_sidecar);
        if (!photo_id || !sidecar_id) return errno_text(errno);
        Journals journals;
        if (auto e = journals.write(state, folder, journal_pair(sidecar, *sidecar_id, target, *photo_id, name_of(tmp_photo))))
            return *e;
        op(state);
        int err = rename_no_replace(*tmp_sidecar, sidecar);
        if (err == EEXIST) continue;
        if (err != 0) return named_line("sidecar", errno_text(err));
        op(state);
        err = rename_no_replace(tmp_photo, target);
        if (err != 0) {
            // The sidecar goes back to its temporary name before the next pair of names is tried.
            op(state);
            if (rename_no_replace(sidecar, *tmp_sidecar) != 0) ::unlink(sidecar.c_str());
            if (err == EEXIST) continue;
            return errno_text(err);
        }
        journals.close(state);
        remember_stem(state, source, target);
        return Placed{target, sidecar};
    }
}

// A photo (and its sidecar) copied into temporary files of the destination, not synced yet.
struct PairInFlight {
    StartedCopy photo;
    std::optional<StartedCopy> sidecar;
    std::string error;  // set when the copy failed; nothing is left behind then
};

PairInFlight start_pair(const std::string& source, const std::optional<std::string>& sidecar, const std::string& folder,
                        const JobState& state) {
    PairInFlight p;
    op(state);
    Result<StartedCopy> photo = start_copy_to_temporary(source, folder);
    if (!photo.ok()) {
        p.error = photo.error();
        return p;
    }
    p.photo = std::move(*photo);
    if (sidecar) {
        op(state);
        Result<StartedCopy> copy = start_copy_to_temporary(*sidecar, folder);
        if (copy.ok()) {
            p.sidecar = std::move(*copy);
        } else {
            abandon_copy(p.photo);
            p.error = sidecar_not_copied_text() + copy.error();
        }
    }
    return p;
}

void abandon_pair(PairInFlight& p) {
    abandon_copy(p.photo);
    if (p.sidecar) abandon_copy(*p.sidecar);
}

// Syncs both files and puts them under the first pair of free names; the folder is not synced yet.
std::variant<Placed, std::string> place_started_pair(PairInFlight& p, const std::string& folder, const std::string& source,
                                                     JobState& state) {
    if (!p.error.empty()) return p.error;
    op(state);
    if (Result<void> finished = finish_copy(p.photo); !finished.ok()) {
        if (p.sidecar) abandon_copy(*p.sidecar);
        return finished.error();
    }
    std::optional<std::string> tmp_sidecar;
    if (p.sidecar) {
        op(state);
        if (Result<void> finished = finish_copy(*p.sidecar); !finished.ok()) {
            discard_temporary(p.photo.tmp);
            return sidecar_not_copied_text() + finished.error();
        }
        tmp_sidecar = p.sidecar->tmp;
    }
    auto placed = place_pair(p.photo.tmp, tmp_sidecar, folder, source, state);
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
                                            const std::string& folder, JobState& state) {
    PairInFlight p = start_pair(source, sidecar, folder, state);
    auto placed = place_started_pair(p, folder, source, state);
    if (auto* e = std::get_if<std::string>(&placed)) return *e;
    op(state);
    if (Result<void> synced = sync_folder(folder); !synced.ok())
        return unplace(std::get<Placed>(placed), synced.error());
    return placed;
}

// The source's sidecar leaves its folder once its photo has: a journal there first, so that a kill between
// the two takes it back at the folder's next opening.
std::optional<std::string> journal_leaving(Journals& journals, const JobState& state, const std::string& source,
                                           const std::string& sidecar) {
    auto photo_id = device_and_inode(source), sidecar_id = device_and_inode(sidecar);
    if (!photo_id || !sidecar_id) return errno_text(errno);
    return journals.write(state, parent_of(source), journal_pair(sidecar, *sidecar_id, source, *photo_id));
}

// A move across file systems: the pair copied and placed in the destination, then the photo deleted from the
// source and its sidecar after it.
std::variant<Placed, std::string> move_across(const std::string& source, const std::optional<std::string>& sidecar,
                                              bool shared, const std::string& folder, JobState& state) {
    auto placed = copy_pair(source, sidecar, folder, state);
    if (auto* e = std::get_if<std::string>(&placed)) return *e;
    Journals journals;
    if (sidecar && !shared)
        if (auto e = journal_leaving(journals, state, source, *sidecar))
            return unplace(std::get<Placed>(placed), *e);
    op(state);
    if (::unlink(source.c_str()) != 0)
        return errno_text(errno) + " (" + both_languages("copie laissée à ", "copy left at ") + std::get<Placed>(placed).photo + ")";
    if (sidecar && !shared) {
        op(state);
        ::unlink(sidecar->c_str());
    }
    journals.close(state);
    op(state);
    // The photo stands in the destination and has left the source: a source folder that cannot be synced
    // leaves nothing to undo or report (the system writes the change back in its own time).
    (void)sync_folder(parent_of(source));
    return placed;
}

bool no_hard_links(int err) { return err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// One photo of a copy or move. Returns where the photo went, or the error text; on an error nothing of the
// photo changed (or the text says where it is).
std::variant<Placed, std::string> transfer_photo(const std::string& source, const std::string& folder, bool move,
                                                 bool include_sidecars, JobState& state) {
    const std::string name = name_of(source);
    std::optional<std::string> sidecar;
    if (include_sidecars) {
        std::string sc = source_sidecar_of(state, source);
        if (entry_exists(sc)) sidecar = sc;
    }
    const bool shared = sidecar && sidecar_shared(source, *sidecar, cases_of(state, source));

    // A photo whose sidecar this job already took along joins that copy when its own name is free there.
    if (sidecar) {
        auto it = state.sidecar_copies.find(*sidecar);
        if (it != state.sidecar_copies.end() && entry_exists(it->second)) {
            std::string ext = fs::path(name).extension().string();
            std::string joined = (fs::path(parent_of(it->second)) / (fs::path(it->second).stem().string() + ext)).string();
            if (!entry_exists(joined)) {
                Journals journals;
                if (move && !shared)
                    if (auto e = journal_leaving(journals, state, source, *sidecar)) return *e;
                op(state);
                if (Result<void> r = move_or_copy(source, joined, move); !r.ok()) return r.error();
                if (move && !shared) {
                    op(state);
                    ::unlink(sidecar->c_str());
                }
                journals.close(state);
                return Placed{joined, it->second};
            }
        }
    }

    if (!move) return copy_pair(source, sidecar, folder, state);

    if (!sidecar) {
        for (;;) {
            const std::string target = destination_for(state, source, folder, false);
            op(state);
            int err = rename_no_replace(source, target);
            if (err == EEXIST) continue;
            if (err == EXDEV) return move_across(source, sidecar, shared, folder, state);
            if (err != 0) return errno_text(err);
            // The photo has moved, and a move done stays done: a folder that cannot be synced leaves the
            // change to the system's own write-back and is not reported.
            op(state);
            (void)sync_folder(folder);
            op(state);
            (void)sync_folder(parent_of(source));
            remember_stem(state, source, target);
            return Placed{target, std::nullopt};
        }
    }

    // With its sidecar: the sidecar stands in the destination first (a second name of the same file, or a copy
    // where the file system has no such names or another photo of the source folder still uses it), then the
    // photo moves, then the sidecar leaves the source.
    auto photo_id = device_and_inode(source), source_sidecar_id = device_and_inode(*sidecar);
    if (!photo_id || !source_sidecar_id) return errno_text(errno);
    bool by_link = !shared;
    for (;;) {
        const std::string target = destination_for(state, source, folder, true);
        const std::string sc_target = sidecar_path_as(target, *sidecar);
        std::optional<std::string> tmp_copy;
        std::pair<std::uint64_t, std::uint64_t> sidecar_id = *source_sidecar_id;
        if (!by_link) {
            op(state);
            Result<std::string> tmp = copy_to_temporary(*sidecar, folder);
            if (!tmp.ok())
                return both_languages("sidecar non déplacé, photo laissée à sa place : ", "sidecar not moved, photo left in place: ") + tmp.error();
            tmp_copy = *tmp;
            auto id = device_and_inode(*tmp_copy);
            if (!id) {
                discard_temporary(*tmp_copy);
                return errno_text(errno);
            }
            sidecar_id = *id;
        }
        Journals journals;
        std::optional<std::string> journal_error = journals.write(state, folder, journal_pair(sc_target, sidecar_id, target, *photo_id));
        if (!journal_error && !shared) journal_error = journal_leaving(journals, state, source, *sidecar);
        if (journal_error) {
            if (tmp_copy) discard_temporary(*tmp_copy);
            return *journal_error;
        }
        op(state);
        int err = by_link ? (::link(sidecar->c_str(), sc_target.c_str()) == 0 ? 0 : errno)
                          : rename_no_replace(*tmp_copy, sc_target);
        if (err != 0) {
            if (tmp_copy) discard_temporary(*tmp_copy);
            if (err == EEXIST) continue;
            if (err == EXDEV) return move_across(source, sidecar, shared, folder, state);
            if (by_link && no_hard_links(err)) {
                by_link = false;
                continue;
            }
            return both_languages("sidecar non déplacé, photo laissée à sa place : ", "sidecar not moved, photo left in place: ") + errno_text(err);
        }
        if (tmp_copy) forget_temporary(*tmp_copy);
        op(state);
        err = rename_no_replace(source, target);
        if (err != 0) {
            // The photo stays: the sidecar's new name is taken back.
            op(state);
            ::unlink(sc_target.c_str());
            if (err == EEXIST) continue;
            if (err == EXDEV) return move_across(source, sidecar, shared, folder, state);
            return errno_text(err);
        }
        if (!shared) {
            op(state);
            ::unlink(sidecar->c_str());
        }
        journals.close(state);
        // As for a photo without a sidecar: the move is done and stays done, and a folder sync that fails is
        // not reported.
        op(state);
        (void)sync_folder(folder);
        op(state);
        (void)sync_folder(parent_of(source));
        remember_stem(state, source, target);
        return Placed{target, sc_target};
    }
}

// [SECTION] Records -------------------------------------------------------------------------------------

// Puts one record into the destination folder's state file and reads it back. Read and written under the
// folder's short lock, as every writer of a state file does, so that the save of a window that has the folder
// open (with a lock folder of its own) reads the file again after this write and keeps the record.
Result<void> merge_record(const std::string& folder, const std::string& path, const ImageMeta& meta) {
    {
        const FolderWriteLock lock = lock_folder_for_write(folder);
        auto map = load_folder_state(folder);
        map[path] = meta;
        (void)save_folder_state(folder, map);  // the reading back below tells whether the record reached it
    }
    auto check = load_folder_state(folder);
    auto it = check.find(path);
    if (it == check.end() || !(it->second == meta)) return failure(TARGET_STATE_NOT_WRITTEN);
    return {};
}

// What follows a photo's placing: the sidecar remembered for the photos that share it, and its record
// carried to the new name.
PhotoOutcome after_placed(const TransferJob& job, const TargetPhoto& target, const Placed& placed, JobState& state) {
    PhotoOutcome out;
    out.handled = true;
    out.target = placed.photo;
    if (placed.sidecar && job.include_sidecars) state.sidecar_copies[source_sidecar_of(state, target.path)] = *placed.sidecar;
    if (has_nothing_to_store(target.meta)) return out;
    if (state.into_open_folder) {
        out.record = CarriedRecord{placed.photo, target.meta};
        return out;
    }
    op(state);
    if (Result<void> merged = merge_record(job.destination, placed.photo, target.meta); !merged.ok())
        out.error = merged.error();
    return out;
}

PhotoOutcome handle_copy_move(const TransferJob& job, const TargetPhoto& target, JobState& state) {
    PhotoOutcome out;
    const std::string name = name_of(target.path);
    if (!utf8_is_valid(name) || name.empty()) {
        out.error = both_languages("nom de fichier invalide", "invalid file name");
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
std::optional<std::string> sidecar_to_take(const TransferJob& job, const JobState& state, const std::string& photo) {
    if (!job.include_sidecars) return std::nullopt;
    std::string sc = source_sidecar_of(state, photo);
    if (!entry_exists(sc)) return std::nullopt;
    return sc;
}

// Exports are rendered on a few threads, each a photo at a time and at most `threads` photos ahead of the
// last one placed; they are placed and reported on the job's thread in list order, so names and messages
// come out as with one thread. A cancel lets the photo in hand finish and drops those rendered ahead.
void run_exports(const TransferJob& job, const RecordNames& held,
                 const std::function<void(const TargetPhoto&, PhotoOutcome)>& send) {
    const std::size_t n = job.targets.size();
    const std::size_t ahead = export_thread_count();
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0;    // the next photo to render
        std::size_t placed = 0;  // photos placed (or failed) and reported
        bool stop = false;
        std::vector<std::optional<Result<RenderedExport>>> rendered;
    } shared;
    shared.rendered.resize(n);
    auto render = [&](std::size_t i) -> Result<RenderedExport> {
        try {
            return render_export(job.targets[i].path, job.destination, job.long_edge, job.quality);
        } catch (const std::exception& e) {
            return failure(named_line(internal_error_text(), e.what()));
        } catch (...) {
            return failure(internal_error_text());
        }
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
            Result<RenderedExport> r = render(i);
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
        std::optional<Result<RenderedExport>> r;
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
            if (!r->ok()) {
                out.error = r->error();
            } else if (Result<std::string> placed = place_export(**r, job.destination, held); !placed.ok()) {
                out.error = placed.error();
            } else {
                out.handled = true;
            }
        } catch (...) {
            if (r->ok()) discard_temporary((*r)->tmp);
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
        if (r && r->ok()) discard_temporary((*r)->tmp);
}

// [SECTION] Thread body and start -----------------------------------------------------------------------

}  // namespace

void run_transfer_job(TransferJob job, TransferStepHook step) {
    const std::uint64_t total = job.targets.size();
    std::uint64_t handled = 0;  // written by the write-behind thread while it runs, read after a drain
    auto send = [&](const TargetPhoto& target, PhotoOutcome outcome) {
        std::string name = name_of(target.path);
        std::string display = utf8_is_valid(name) ? name : std::string();
        ++handled;
        JobMessage msg;
        msg.file = display;
        // The error line names the photo even when its name is not text: each invalid byte shows replaced.
        if (outcome.error) msg.error = named_line(utf8_repair(name), *outcome.error);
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
                results.push_back(place_started_pair(c.pair, job.destination, c.target->path, state));
            } catch (...) {
                abandon_pair(c.pair);
                results.push_back(internal_error_text());
            }
            any_placed = any_placed || std::holds_alternative<Placed>(results.back());
        }
        // One sync of the folder makes the whole batch's names durable before any of them is reported.
        Result<void> synced;
        if (any_placed) {
            op(state);
            synced = sync_folder(job.destination);
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            PhotoOutcome outcome;
            try {
                if (auto* e = std::get_if<std::string>(&results[i])) outcome.error = *e;
                else if (!synced.ok()) outcome.error = unplace(std::get<Placed>(results[i]), synced.error());
                else outcome = after_placed(job, *batch[i].target, std::get<Placed>(results[i]), state);
            } catch (const std::exception& e) {
                outcome = PhotoOutcome{named_line(internal_error_text(), e.what()), false, std::nullopt, std::nullopt};
            } catch (...) {
                outcome = PhotoOutcome{internal_error_text(), false, std::nullopt, std::nullopt};
            }
            send(*batch[i].target, std::move(outcome));
        }
        batch.clear();
    };
    try {
        if (job.kind != JobKind::Ingest) {
            // Nothing is written where a rename's plan is left that cannot be settled first: one line says
            // why, and no photo is handled.
            if (std::optional<std::string> refused = settle_before_writing(job.destination, job.open_folder)) {
                JobMessage msg;
                msg.error = std::move(refused);
                msg.total = total;
                job.sender.send(std::move(msg));
                job.targets.clear();
            }
            state.held = names_held_by_records(job.destination);
        }
        state.into_open_folder = job.open_folder && same_folder(*job.open_folder, job.destination);
        state.step = std::move(step);
        if (job.include_sidecars && (job.kind == JobKind::Copy || job.kind == JobKind::Move))
            for (const TargetPhoto& target : job.targets)
                if (auto [it, fresh] = state.sidecar_cases.try_emplace(parent_of(target.path)); fresh)
                    it->second = list_sidecar_cases(it->first);
        // With a hook, every file operation runs on this thread, in list order, so that the n-th is the same
        // at each run.
        if (job.kind == JobKind::Copy && !state.step) write_behind_start(behind);
        // Source sidecars of this job's earlier copies (the write-behind thread keeps `state.sidecar_copies`).
        std::set<std::string> sidecars_taken;
        if (job.kind == JobKind::Export) run_exports(job, state.held, send);
        for (const TargetPhoto& target : job.targets) {
            if (job.kind == JobKind::Export) break;
            if (job.kind == JobKind::Copy) {
                // A copy of a valid name whose sidecar no earlier photo took along goes through the write-behind.
                const std::string name = name_of(target.path);
                std::optional<std::string> sidecar;
                bool behind_ok = !name.empty() && utf8_is_valid(name);
                if (behind_ok) {
                    sidecar = sidecar_to_take(job, state, target.path);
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
                        c.pair = start_pair(target.path, sidecar, job.destination, state);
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
                    case JobKind::Ingest:
                        outcome.error = both_languages("ingest géré par ingest::start", "ingest is run by ingest::start");
                        break;
                }
            } catch (const std::exception& e) {
                outcome = PhotoOutcome{named_line(internal_error_text(), e.what()), false, std::nullopt, std::nullopt};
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
