// The ingest worker: copies an ingest source's photos into the destination (and a backup) under pattern names.
//
// Index:
//   [SECTION] Names
//   [SECTION] Verified copy
//   [SECTION] Worker
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "info/exif.h"
#include "info/unicode.h"
#include "ingest/ingest.h"
#include "platform/platform.h"
#include "platform/wording.h"

namespace vn {

namespace {

std::string unexpected_error_text() { return both_languages("erreur inattendue", "unexpected error"); }


// The file name and the position of its extension's dot (npos when it has none: no dot, or only a leading one).
std::pair<std::string_view, std::size_t> split_name(std::string_view path) {
    std::string_view file = path_file_name(path);
    std::size_t dot = file.rfind('.');
    if (dot == 0) dot = std::string_view::npos;
    return {file, dot};
}

}  // namespace

// [SECTION] Names ----------------------------------------------------------------------------------------

std::vector<std::string> ingest_folder_parts(std::string_view subfolder_pattern, const PatternContext& ctx) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= subfolder_pattern.size()) {
        std::size_t end = subfolder_pattern.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = subfolder_pattern.size();
        std::string part = clean_file_name(expand_rename_pattern(subfolder_pattern.substr(start, end - start), ctx));
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

std::string ingest_file_name(std::string_view name_pattern, const PatternContext& ctx) {
    auto [file, dot] = split_name(ctx.source_path);
    std::string name = clean_file_name(expand_rename_pattern(name_pattern, ctx));
    if (name.empty()) {
        std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
        name = !stem.empty() && utf8_is_valid(stem) ? std::string(stem) : std::string("photo");
    }
    if (dot != std::string_view::npos) {
        std::string_view ext = file.substr(dot + 1);
        if (!ext.empty() && utf8_is_valid(ext)) return name + "." + std::string(ext);
    }
    return name;
}

std::string backup_failure_message(std::string_view error) {
    return both_languages("copie principale OK, backup \xC3\xA9" "chou\xC3\xA9 : ", "main copy OK, backup failed: ") +
           std::string(error);
}

// [SECTION] Verified copy --------------------------------------------------------------------------------

namespace {

// The system's text for a root that cannot take copies (missing, or not a folder); none for a folder.
std::optional<std::string> root_problem(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return errno_text(errno);
    if (!S_ISDIR(st.st_mode)) return errno_text(ENOTDIR);
    return std::nullopt;
}

// root/parts..., the parts made where missing; the root itself is never created, so that an unmounted
// backup disk does not receive its copies on the system disk. The folder, or the error text.
Result<std::string> make_target_folder(const std::string& root, const std::vector<std::string>& parts) {
    if (std::optional<std::string> problem = root_problem(root)) return failure(std::move(*problem));
    std::string folder = root;
    for (const std::string& part : parts) {
        folder += '/';
        folder += part;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return failure(errno_text(errno));
        struct stat fst {};
        if (::stat(folder.c_str(), &fst) != 0) return failure(errno_text(errno));
        if (!S_ISDIR(fst.st_mode)) return failure(errno_text(ENOTDIR));
    }
    return folder;
}

}  // namespace

Result<std::string> copy_to_folder_verified(const std::string& source, const std::string& root,
                                            const std::vector<std::string>& parts, const std::string& file_name) {
    Result<std::string> folder = make_target_folder(root, parts);
    if (!folder.ok()) return folder;
    return copy_to_free_name(source, *folder, file_name, true, names_held_by_records(*folder));
}

// [SECTION] Worker ---------------------------------------------------------------------------------------

namespace {

// The sources' EXIF summaries, read on a thread of their own a few files ahead of the copies, which need them
// for their names and folders. The reader owns its state with the job (the job never waits for it to end);
// when it cannot start, each summary is read by the copies themselves, in turn.
struct ExifAheadState {
    static constexpr std::size_t LEAD = 16;  // files read ahead of the one being copied
    std::vector<std::string> sources;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<ExifInfo> infos;
    std::size_t ready = 0;   // infos[0 .. ready) are read
    std::size_t wanted = 0;  // the file the copies are at
    bool stop = false;
};

struct ExifAhead {
    std::shared_ptr<ExifAheadState> state;
    bool inline_reads = false;  // no reader: exif_ahead_get reads each summary itself
};

void read_ahead(const std::shared_ptr<ExifAheadState>& ahead) {
    try {
        for (std::size_t i = 0; i < ahead->sources.size(); ++i) {
            {
                std::unique_lock<std::mutex> guard(ahead->lock);
                ahead->cv.wait(guard, [&] { return ahead->stop || i < ahead->wanted + ExifAheadState::LEAD; });
                if (ahead->stop) break;
            }
            ExifInfo info = read_exif_info(ahead->sources[i]);
            std::lock_guard<std::mutex> guard(ahead->lock);
            ahead->infos[i] = std::move(info);
            ahead->ready = i + 1;
            ahead->cv.notify_all();
        }
    } catch (...) {
    }
    // Whatever stopped the reading, nobody waits for ever: what was not read counts as no EXIF.
    std::lock_guard<std::mutex> guard(ahead->lock);
    ahead->ready = ahead->infos.size();
    ahead->cv.notify_all();
}

void exif_ahead_start(ExifAhead& ahead, const std::vector<std::string>& sources) {
    ahead.state = std::make_shared<ExifAheadState>();
    ahead.state->sources = sources;
    ahead.state->infos.resize(sources.size());
    ahead.inline_reads = !start_detached([state = ahead.state] { read_ahead(state); }).ok();
}

const ExifInfo& exif_ahead_get(ExifAhead& ahead, std::size_t index) {
    ExifAheadState& state = *ahead.state;
    if (ahead.inline_reads) {
        state.infos[index] = read_exif_info(state.sources[index]);
        return state.infos[index];
    }
    std::unique_lock<std::mutex> guard(state.lock);
    state.wanted = index;
    state.cv.notify_all();
    state.cv.wait(guard, [&] { return state.ready > index; });
    return state.infos[index];
}

void exif_ahead_end(ExifAhead& ahead) {
    if (!ahead.state) return;
    std::lock_guard<std::mutex> guard(ahead.state->lock);
    ahead.state->stop = true;
    ahead.state->cv.notify_all();
}

// True when both name one existing folder: a backup there would only add "(1)" copies beside the first ones.
bool same_folder(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// One error line when the sources do not fit on a target's file system (the destination and a backup on the
// same disk need room for both copies); empty when they fit or when a size cannot be read.
std::string free_space_shortage(const IngestJob& job) {
    std::uint64_t needed = 0;
    for (const std::string& s : job.sources) {
        struct stat st {};
        if (::stat(s.c_str(), &st) == 0) needed += static_cast<std::uint64_t>(st.st_size);
    }
    std::map<dev_t, std::pair<std::uint64_t, std::string>> per_device;  // bytes needed, first root on it
    std::vector<std::string> roots{job.destination};
    if (job.backup) roots.push_back(*job.backup);
    for (const std::string& root : roots) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) continue;  // gone since its check: the copies say so
        auto [it, fresh] = per_device.try_emplace(st.st_dev, 0, root);
        it->second.first += needed;
    }
    for (const auto& [dev, need] : per_device) {
        struct statvfs vfs {};
        if (::statvfs(need.second.c_str(), &vfs) != 0) continue;
        const std::uint64_t free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (free_bytes < need.first) {
            const std::string counts = std::to_string(free_bytes) + " / " + std::to_string(need.first);
            std::string line = named_line(need.second, both_languages("espace libre insuffisant (" + counts + " octets)",
                                                                      "not enough free space (" + counts + " bytes)"));
            return line;
        }
    }
    return {};
}

// A folder the run copies into, made ready the first time a copy goes there (job thread only).
struct FolderCheck {
    std::optional<std::string> refusal;        // its line, when it takes no copy
    bool said = false;                         // a source's message has given that line
    std::shared_ptr<const RecordNames> held;   // its names that records hold, when it takes copies
};
using FolderChecks = std::map<std::string, FolderCheck>;

// One copy of a source (the destination's or the backup's) on its way: copied to a temporary file of its
// folder, placed under its real name only once synced.
struct CopyInFlight {
    std::string folder;
    StartedCopy copy;
    std::optional<std::string> placed;  // its path once placed
    std::string error;                  // the error text once failed
    std::shared_ptr<const RecordNames> held;  // the folder's names that records hold
    bool refused = false;      // the folder took no copy: `error` is its whole line
    bool say_refusal = false;  // the first copy refused there, whose message gives the line
};

// A source whose copies are on their way to the disk; its message goes out once they are synced and placed.
struct SourceInFlight {
    JobMessage msg;      // file set; error set when the source failed before any copy started
    std::string source;  // its path
    std::string name;    // target file name
    CopyInFlight main;
    std::optional<CopyInFlight> backup;
};

CopyInFlight start_one_copy(const std::string& source, const std::string& root, const std::vector<std::string>& parts,
                            const IngestJob& job, FolderChecks& checks) {
    CopyInFlight c;
    Result<std::string> folder = make_target_folder(root, parts);
    if (!folder.ok()) {
        c.error = folder.error();
        return c;
    }
    c.folder = std::move(*folder);
    auto [check, first] = checks.try_emplace(c.folder);
    if (first) {
        check->second.refusal = settle_before_writing(c.folder, job.open_folder);
        if (!check->second.refusal)
            check->second.held = std::make_shared<const RecordNames>(names_held_by_records(c.folder));
    }
    if (check->second.refusal) {
        c.refused = true;
        c.error = *check->second.refusal;
        c.say_refusal = !check->second.said;
        check->second.said = true;
        return c;
    }
    c.held = check->second.held;
    Result<StartedCopy> copy = start_copy_to_temporary(source, c.folder);
    if (copy.ok()) c.copy = std::move(*copy);
    else c.error = copy.error();
    return c;
}

// First half of a source: names, folders, and the copies started (the backup's only when the main one started).
SourceInFlight start_source(const IngestJob& job, std::size_t index, const ExifInfo& exif, FolderChecks& checks) {
    SourceInFlight s;
    const std::string& source = job.sources[index];
    s.source = source;
    std::string_view file = path_file_name(source);
    s.msg.file = utf8_is_valid(file) ? std::string(file) : std::string();
    PatternContext ctx;
    ctx.source_path = source;
    ctx.exif_info = &exif;
    const std::uint64_t seq = static_cast<std::uint64_t>(job.seq_start) + index;
    ctx.seq = seq > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seq);
    ctx.stars = 0;
    s.name = ingest_file_name(job.name_pattern, ctx);
    const std::vector<std::string> parts = ingest_folder_parts(job.subfolder_pattern, ctx);
    s.main = start_one_copy(source, job.destination, parts, job, checks);
    if (s.main.error.empty() && job.backup) s.backup = start_one_copy(source, *job.backup, parts, job, checks);
    return s;
}

void abandon_source(SourceInFlight& s) {
    abandon_copy(s.main.copy);
    if (s.backup) abandon_copy(s.backup->copy);
}

// The stems the copies of this run took, so that the photos of a pair on the card (IMG_2.CR2 and IMG_2.JPG in
// one folder) keep one stem where they go: by the source's folder and stem, the target folder and the stem
// its name asked for. Touched by the finishing thread only.
using PairStems = std::map<std::string, std::string>;

std::string pair_key(const std::string& source, const std::string& folder, const std::string& name) {
    const std::string_view file = path_file_name(source);
    const std::string_view source_folder = std::string_view(source).substr(0, source.size() - file.size());
    return std::string(source_folder) + '\0' + file_stem(std::string(file)) + '\0' + folder + '\0' + file_stem(name);
}

// The stem of a placed file name, and its extension with its dot ("" when it has none), as file_stem cuts them.
std::string extension_of(const std::string& name) { return name.substr(file_stem(name).size()); }

// Syncs a copy and gives it its real name: beside the other photo of its pair when that one came first, else
// the first name whose sidecar name and stem are free. The error text stays in `c.error` on failure.
void place_one_copy(CopyInFlight& c, const std::string& source, const std::string& name, PairStems& stems) {
    if (!c.error.empty()) return;
    if (Result<void> finished = finish_copy(c.copy); !finished.ok()) {
        c.error = finished.error();
        return;
    }
    const std::string key = pair_key(source, c.folder, name);
    if (auto partner = stems.find(key); partner != stems.end()) {
        const std::string beside = c.folder + "/" + partner->second + extension_of(name);
        if (rename_no_replace(c.copy.tmp, beside) == 0) {
            forget_temporary(c.copy.tmp);
            c.placed = beside;
            return;
        }
    }
    Result<std::string> placed = place_at_free_name(c.copy.tmp, c.folder, name, true, c.held ? *c.held : RecordNames{});
    if (!placed.ok()) {
        discard_temporary(c.copy.tmp);
        c.error = placed.error();
        return;
    }
    forget_temporary(c.copy.tmp);
    stems[key] = file_stem(std::string(path_file_name(*placed)));
    c.placed = std::move(*placed);
}

// Second half of a group of sources, in order: every copy synced and placed, then each folder synced once,
// and only then the messages, so that a reported copy is on the disk under its name. `backup_lost`: the
// backup root was missing, which the run's first line said; a main copy then has no path, like one whose
// backup copy failed, and no line of its own.
void finish_sources(std::vector<SourceInFlight>& group, const IngestJob& job, bool backup_lost, PairStems& stems,
                    std::uint64_t& done, std::uint64_t total) {
    for (SourceInFlight& s : group) {
        try {
            place_one_copy(s.main, s.source, s.name, stems);
            if (s.backup) {
                if (s.main.error.empty()) place_one_copy(*s.backup, s.source, s.name, stems);
                else abandon_copy(s.backup->copy);
            }
        } catch (...) {
            abandon_source(s);
            if (s.main.error.empty() && !s.main.placed) s.main.error = unexpected_error_text();
            if (s.backup && s.backup->error.empty() && !s.backup->placed) s.backup->error = unexpected_error_text();
        }
    }
    std::map<std::string, Result<void>> synced;  // folder -> result of its sync
    auto sync_once = [&](const std::string& folder) -> const Result<void>& {
        auto it = synced.find(folder);
        if (it == synced.end()) it = synced.emplace(folder, sync_folder(folder)).first;
        return it->second;
    };
    for (SourceInFlight& s : group) {
        if (s.main.placed) {
            if (const Result<void>& r = sync_once(s.main.folder); !r.ok()) s.main.error = r.error();
        }
        if (s.backup && s.backup->placed) {
            if (const Result<void>& r = sync_once(s.backup->folder); !r.ok()) s.backup->error = r.error();
        }
        JobMessage& msg = s.msg;
        // The line names the photo even when its name is not text: each invalid byte shows replaced.
        if (!s.main.error.empty()) {
            if (!s.main.refused) msg.error = named_line(display_file_name(s.source), s.main.error);
            else if (s.main.say_refusal) msg.error = s.main.error;
        } else if (s.backup && !s.backup->error.empty()) {
            if (!s.backup->refused || s.backup->say_refusal)
                msg.error = named_line(display_file_name(s.source), backup_failure_message(s.backup->error));
        } else if (!backup_lost) {
            msg.path = s.main.placed;
        }
        msg.done = ++done;
        msg.total = total;
        job.sender.send(std::move(msg));
    }
    group.clear();
}

std::uint64_t source_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

void run_ingest_job(IngestJob job) {
    const std::uint64_t total = job.sources.size();
    std::uint64_t done = 0;  // written by the finishing thread until it is joined
    // Each source is copied here and synced, placed and reported on the write-behind thread while the next
    // ones are copied. A cancel stops the copying; the sources already copied are finished.
    WriteBehind<SourceInFlight> behind;
    PairStems stems;
    bool backup_lost = false;  // set before the finishing thread starts
    behind.finish = [&](std::vector<SourceInFlight>& group) {
        finish_sources(group, job, backup_lost, stems, done, total);
    };
    ExifAhead exif;
    FolderChecks checks;  // the job thread's
    // What stops the whole ingest, and a missing backup root, is said once, before any copy.
    auto say_once = [&](std::string line) {
        job.sender.send(JobMessage{"", std::move(line), std::nullopt, 0, total, false, std::nullopt, std::nullopt});
    };
    try {
        std::string refusal;
        if (std::optional<std::string> problem = root_problem(job.destination)) {
            refusal = named_line(job.destination, *problem);
        } else if (job.backup) {
            if (std::optional<std::string> lost = root_problem(*job.backup)) {
                // An unmounted backup disk: the main copies are made alone, as they stand when a backup copy fails.
                say_once(named_line(*job.backup, both_languages("backup non fait, copies principales seules : ",
                                                                "no backup made, main copies only: ") +
                                                     *lost));
                job.backup.reset();
                backup_lost = true;
            }
        }
        if (refusal.empty() && job.backup && same_folder(job.destination, *job.backup))
            refusal = named_line(*job.backup, both_languages("le backup est le dossier de destination",
                                                             "the backup is the destination folder"));
        if (refusal.empty()) refusal = free_space_shortage(job);
        if (!refusal.empty()) {
            say_once(std::move(refusal));
        } else {
            exif_ahead_start(exif, job.sources);
            write_behind_start(behind);
            for (std::size_t i = 0; i < job.sources.size(); ++i) {
                const std::uint64_t size = source_size(job.sources[i]) * (job.backup ? 2 : 1);
                write_behind_wait_room(behind, size);
                if (job.cancel && job.cancel->load()) break;
                SourceInFlight s;
                try {
                    s = start_source(job, i, exif_ahead_get(exif, i), checks);
                } catch (const std::exception& e) {
                    abandon_source(s);
                    s.main.error = e.what();
                } catch (...) {
                    abandon_source(s);
                    s.main.error = unexpected_error_text();
                }
                write_behind_push(behind, std::move(s), size);
            }
        }
    } catch (...) {
        // Nothing is left to report but the end; the final message below still goes out.
    }
    write_behind_close(behind);
    exif_ahead_end(exif);
    try {
        job.sender.send(JobMessage{"", std::nullopt, std::nullopt, done, total, true, std::nullopt, std::nullopt});
    } catch (...) {
    }
}

JobHandle start_ingest_job(IngestJob job) {
    auto [tx, rx] = make_channel<JobMessage>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    job.sender = tx;
    job.cancel = cancel;
    const std::uint64_t total = job.sources.size();
    if (Result<void> started = start_detached([job = std::move(job)]() mutable { run_ingest_job(std::move(job)); });
        !started)
        send_not_started(tx, total, started.error());
    return JobHandle{std::move(rx), std::move(cancel), JobKind::Ingest, {}};
}

}  // namespace vn
