// A batch rename carried out on disk under its plan: the plan's writing, the two phases through parking
// names, the state file, the sidecar copies, our own sidecars written anew and the plan's removal. The
// settling of a plan a kill left behind is in rename_plan.cpp.
//
// Index:
//   [SECTION] Steps
//   [SECTION] Moves
//   [SECTION] Carrying the rename out
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "transfer/transfer.h"
#include "info/unicode.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "vars/vars.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

std::string join(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

std::string sidecar_cannot_follow_text() {
    return both_languages("le sidecar ne peut pas suivre la photo : ", "the sidecar cannot follow the photo: ");
}

// [SECTION] Steps -----------------------------------------------------------------------------------------

// Thrown by a step the hook halts; caught where the run's public functions return, which then stop as a
// kill would.
struct RenameHalted {};

// Every file operation of the rename passes here first: 0 lets it run, else the error it fails with.
int step(const RenameRun& run) {
    if (!run.hook) return 0;
    const int r = run.hook();
    if (r == RENAME_HALT) throw RenameHalted{};
    return r;
}

int move_file(const RenameRun& run, const std::string& from, const std::string& to) {
    if (int err = step(run)) return err;
    return rename_no_replace(from, to);
}

// [SECTION] Moves -----------------------------------------------------------------------------------------

struct MovedItem {
    std::size_t index = 0;  // in the plan, as the settling of a plan goes through its photos
    std::string source, tmp, new_name;
    std::string old_sidecar, new_sidecar;
    std::optional<std::string> sidecar_tmp;  // the sidecar moved along under its parking name
    std::optional<std::string> copy_from;    // the sidecar it gets a copy of once renamed, as routed
};

// Puts a photo back under its old name from `where` after a failed step, its sidecar with it when that one is
// parked. A sidecar never goes where its photo does not: when the photo cannot go back, its sidecar stays
// parked, and the plan, kept, places both at the next opening. The error line says what stayed where;
// `left_parked` counts the files left under a parking name. Whether the photo went back.
bool put_back(const RenameRun& run, const MovedItem& m, const std::string& where, std::string& line,
              std::size_t& left_parked) {
    const bool back = move_file(run, where, m.source) == 0;
    if (!back) {
        line += both_languages(" ; la photo est rest\xC3\xA9" "e sous ", "; the photo stayed as ") +
                std::string(path_file_name(where));
        if (where == m.tmp) ++left_parked;
    }
    if (m.sidecar_tmp && entry_exists(*m.sidecar_tmp) && (!back || move_file(run, *m.sidecar_tmp, m.old_sidecar) != 0)) {
        line += both_languages(" ; son sidecar est rest\xC3\xA9 sous ", "; its sidecar stayed as ") +
                std::string(path_file_name(*m.sidecar_tmp));
        ++left_parked;
    }
    return back;
}

// The device and inode at a name (links not followed), which a rename keeps.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(const std::string& path, int& err) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        err = errno;
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The plan: every file that moves, with its parking name and its identity, and the copies to make.
std::vector<MovedItem> plan_moves(RenameRun& run, const std::vector<RenameMove>& moves) {
    RenamePlanFile& file = run.plan;
    std::vector<MovedItem> planned;
    for (const RenameMove& move : moves) {
        int err = 0;
        auto id = identity_of(move.source, err);
        if (!id) {
            run.errors.push_back(named_line(display_file_name(move.source), errno_text(err)));
            continue;
        }
        MovedItem m{move.index, move.source, join(run.folder, rename_parking_name(file.id, move.index, "tmp")), move.new_name,
                    move.old_sidecar, move.new_sidecar, {}, {}};
        file.moves.push_back(PlannedMove{std::string(path_file_name(move.source)), std::string(path_file_name(m.tmp)),
                                         move.new_name, id->first, id->second});
        if (auto sid = identity_of(m.old_sidecar, err)) {
            if (move.takes_sidecar) {
                m.sidecar_tmp = join(run.folder, rename_parking_name(file.id, move.index, "xmp"));
                file.moves.push_back(PlannedMove{std::string(path_file_name(m.old_sidecar)),
                                                 std::string(path_file_name(*m.sidecar_tmp)),
                                                 std::string(path_file_name(m.new_sidecar)), sid->first, sid->second});
            } else if (move.copy_from) {
                m.copy_from = move.copy_from;
                file.copies.push_back(PlannedCopy{std::string(path_file_name(*move.copy_from)),
                                                  std::string(path_file_name(m.new_sidecar))});
            }
        }
        planned.push_back(std::move(m));
    }
    return planned;
}

// Writes the plan whole beside the state file: 0, or the errno.
int write_plan(const RenameRun& run) {
    if (int err = step(run)) return err;
    const std::string plan_path = join(run.folder, RENAME_PLAN_NAME);
    if (write_file_atomic(plan_path, serialize_rename_plan(run.plan), true, AtLink::Replace) != WriteResult::Written)
        return errno;
    return 0;
}

// The name the folder's next opening gives each photo left parked, as the plan's settling goes through them:
// its old name, else its new one, else a free name beside the old one whose sidecar name is free too.
void name_stranded(RenameRun& run, std::vector<const MovedItem*> stranded) {
    std::sort(stranded.begin(), stranded.end(),
              [](const MovedItem* a, const MovedItem* b) { return a->index < b->index; });
    std::set<std::string> given;  // to the parked photos before this one
    auto is_free = [&](const std::string& path) { return !given.count(path) && !entry_exists(path); };
    for (const MovedItem* m : stranded) {
        const std::string dest = join(run.folder, m->new_name);
        std::string name = m->source;
        if (!is_free(name))
            name = is_free(dest) ? dest : free_destination_with_sidecar(run.folder, std::string(path_file_name(m->source)));
        given.insert(name);
        run.stranded.emplace_back(m->source, std::move(name));
    }
}

void carry_out_moves(RenameRun& run, const std::vector<RenameMove>& moves) {
    run.plan.id = new_rename_plan_id();
    std::vector<MovedItem> planned = plan_moves(run, moves);
    if (!planned.empty()) {
        // Written whole before the first file moves: from here on, a rename cut short at any instant is
        // settled by the folder's next opening.
        run.plan.state_before = state_file_digest(run.folder);
        if (int err = write_plan(run)) {
            run.errors.push_back(named_line(RENAME_PLAN_NAME, errno_text(err)));
            planned.clear();
        } else {
            run.plan_written = true;
        }
    }

    // Phase 1: every photo that changes name goes to its parking name, its sidecar with it.
    std::vector<MovedItem> moved;
    std::vector<const MovedItem*> stranded;  // into `planned` or `moved`, neither changed after
    for (MovedItem& m : planned) {
        if (int err = move_file(run, m.source, m.tmp); err != 0) {
            run.errors.push_back(named_line(display_file_name(m.source), errno_text(err)));
            continue;
        }
        if (m.sidecar_tmp) {
            if (int err = move_file(run, m.old_sidecar, *m.sidecar_tmp); err != 0) {
                std::string line =
                    named_line(display_file_name(m.source), sidecar_cannot_follow_text() + errno_text(err));
                if (!put_back(run, m, m.tmp, line, run.left_parked)) stranded.push_back(&m);
                run.errors.push_back(std::move(line));
                continue;
            }
        }
        moved.push_back(std::move(m));
    }

    // Phase 2: from the parking names to the new ones; a failure puts the photo back.
    std::map<std::string, std::string> sidecar_now;  // a taken sidecar's old path -> its new one, once there
    std::vector<const MovedItem*> copies_due;
    for (const MovedItem& m : moved) {
        const std::string dest = join(run.folder, m.new_name);
        if (int err = move_file(run, m.tmp, dest); err != 0) {
            std::string line = named_line(display_file_name(m.source), errno_text(err));
            if (!put_back(run, m, m.tmp, line, run.left_parked)) stranded.push_back(&m);
            run.errors.push_back(std::move(line));
            continue;
        }
        if (m.sidecar_tmp) {
            if (int err = move_file(run, *m.sidecar_tmp, m.new_sidecar); err != 0) {
                std::string line =
                    named_line(display_file_name(m.source), sidecar_cannot_follow_text() + errno_text(err));
                if (!put_back(run, m, dest, line, run.left_parked)) run.renamed.emplace_back(m.source, dest);  // its records follow
                run.errors.push_back(std::move(line));
                continue;
            }
            sidecar_now[m.old_sidecar] = m.new_sidecar;
        }
        run.renamed.emplace_back(m.source, dest);
        if (m.copy_from) copies_due.push_back(&m);
    }

    // The copies to make, each from where its sidecar is now: the new name of the photo that took it, once
    // that one got there, else its old name.
    for (const MovedItem* m : copies_due) {
        auto taken = sidecar_now.find(m->old_sidecar);
        run.copies[m->new_sidecar] = taken != sidecar_now.end() ? taken->second : m->old_sidecar;
        run.copy_photo[m->new_sidecar] = m->source;
    }
    name_stranded(run, std::move(stranded));
}

// [SECTION] Carrying the rename out -----------------------------------------------------------------------

// Our own sidecars that the rename touched: those the renamed photos used and those they now have, and the
// copies to be made of our own. Each is written anew from the records once the rename is carried out, so that
// it names its photo (rdf:about) and holds only the values of the photos that now use it. Until then the state
// file that carries the rename out names those whose present text (a copy's: its source's) would bring news
// back into the records: a rename cut short gives no photo a value that its record does not hold.
struct OwnSidecars {
    std::map<std::string, std::vector<SidecarMember>> members;  // by sidecar path, the photos using it now
    std::map<std::string, std::string> copied_from;             // a copy to be made -> its source
    PendingSidecars pending;
};

OwnSidecars find_own_sidecars(const RenameRun& run, const std::vector<std::string>& photos,
                              const std::map<std::string, ImageMeta>& meta,
                              const std::map<std::string, AdjustParams>& adjustments,
                              const std::map<std::string, CropRect>& crops, const SidecarCases& cases) {
    OwnSidecars out;
    std::map<std::string, std::optional<std::string>> texts;  // our own text, by path; none: not ours
    auto own_text = [&](const std::string& path) -> const std::optional<std::string>& {
        auto [it, fresh] = texts.try_emplace(path);
        if (fresh)
            if (auto text = read_file(path, SIDECAR_READ_LIMIT, false); text && written_by_us(*text))
                it->second = std::move(text);
        return it->second;
    };
    for (const auto& [from, to] : run.renamed)
        for (const std::string& sidecar : {sidecar_path(from, cases), sidecar_path(to, cases)})
            if (own_text(sidecar)) out.members[sidecar];
    for (const auto& [copy, source] : run.copies)
        if (own_text(source)) out.members[copy], out.copied_from[copy] = source;
    for (const std::string& p : photos) {
        auto it = out.members.find(sidecar_path(p, cases));
        if (it == out.members.end()) continue;
        SidecarMember m;
        m.photo = p;
        if (auto r = meta.find(p); r != meta.end()) m.meta = r->second;
        if (auto a = adjustments.find(p); a != adjustments.end()) m.adjust = a->second;
        if (auto c = crops.find(p); c != crops.end()) m.crop = crop_to_stored(c->second, photo_orientation(p));
        it->second.push_back(std::move(m));
    }
    for (const auto& [sidecar, members] : out.members) {
        auto source = out.copied_from.find(sidecar);
        const std::string& text = *texts[source != out.copied_from.end() ? source->second : sidecar];
        if (auto digest = digest_if_news(text, members)) out.pending[std::string(path_file_name(sidecar))] = *digest;
    }
    return out;
}

// Writes them anew (the copies among them that were made); true when one was not written.
bool rewrite_own_sidecars(const RenameRun& run, const OwnSidecars& own, const std::set<std::string>& copies_made) {
    bool unwritten = false;
    for (const auto& [sidecar, members] : own.members) {
        if (own.copied_from.count(sidecar) && !copies_made.count(sidecar)) continue;
        const SidecarSavePlan plan = plan_sidecar_save(sidecar, members);
        const bool touches = plan.outcome == SidecarSaveOutcome::Written || plan.outcome == SidecarSaveOutcome::Removed;
        if ((touches && step(run) != 0) || apply_sidecar_save(plan) == SidecarSaveOutcome::Failed) unwritten = true;
    }
    return unwritten;
}

// The records another writer put in the state file (another window whose folder lock lives elsewhere) where
// `meta`, the window's records, holds nothing to store: each under its photo's new name when the rename moved that
// photo. A record standing under a new name whose photo did not move there belongs to a photo that is gone:
// the renamed photo must not take it. Read under the folder's short write lock, as the state file's writes.
std::map<std::string, ImageMeta> records_of_other_writers(const RenameRun& run,
                                                          const std::map<std::string, ImageMeta>& meta) {
    std::map<std::string, ImageMeta> kept;
    std::string text;
    if (!see_state_file(run.folder, &text).exists) return kept;
    std::optional<std::map<std::string, ImageMeta>> on_disk = folder_state_records(run.folder, text);
    if (!on_disk) return kept;
    std::map<std::string, std::string> moved;
    std::set<std::string> new_names;
    for (const auto* pairs : {&run.renamed, &run.stranded})
        for (const auto& [from, to] : *pairs) {
            moved.emplace(from, to);
            new_names.insert(to);
        }
    for (auto& [path, record] : *on_disk) {
        if (has_nothing_to_store(record)) continue;
        auto m = moved.find(path);
        if (m == moved.end() && new_names.count(path)) continue;
        const std::string& now = m != moved.end() ? m->second : path;
        if (auto own = meta.find(now); own != meta.end() && !has_nothing_to_store(own->second)) continue;
        kept.emplace(now, std::move(record));
    }
    return kept;
}

bool carry_out_rename(RenameRun& run, const OwnSidecars& own, const std::map<std::string, ImageMeta>& meta) {
    const std::string plan_path = join(run.folder, RENAME_PLAN_NAME);
    // The records under the new names carry the rename out: until the state file has them, the next opening
    // puts every file back under the name the state file knows it by.
    bool keep_plan = run.left_parked != 0;
    bool unwritten = false;
    int err = step(run);
    std::optional<std::string> state_error;
    if (err != 0) state_error = errno_text(err);
    else {
        const FolderWriteLock lock = lock_folder_for_write(run.folder);
        state_error = save_folder_state(run.folder, meta, own.pending, {}, std::nullopt,
                                        records_of_other_writers(run, meta))
                          .error_if_any();
    }
    if (state_error) {
        run.errors.push_back(named_line(STATE_FILE_NAME, *state_error));
        keep_plan = true;
    } else {
        // What follows changes files the plan cannot put back: when the state file did not change (no record
        // names a renamed photo), the plan says the rename is carried out.
        bool go_on = true;
        if ((!run.copies.empty() || !own.members.empty()) && state_file_digest(run.folder) == run.plan.state_before) {
            run.plan.committed = true;
            if (int mark = write_plan(run)) {
                run.errors.push_back(named_line(RENAME_PLAN_NAME, errno_text(mark)));
                keep_plan = true;
                go_on = false;
            }
        }
        if (go_on) {
            std::set<std::string> copies_made;
            for (const auto& [copy, source] : run.copies) {
                Result<void> copied;
                if (int e = step(run); e != 0) copied = failure(errno_text(e));
                else if (entry_exists(copy)) copied = failure(errno_text(EEXIST));
                else copied = move_or_copy(source, copy, false);
                if (copied.ok()) {
                    copies_made.insert(copy);
                    continue;
                }
                run.errors.push_back(
                    named_line(display_file_name(run.copy_photo[copy]), sidecar_cannot_follow_text() + copied.error()));
                keep_plan = keep_plan || !entry_exists(copy);  // the next opening makes it
            }
            unwritten = rewrite_own_sidecars(run, own, copies_made);
        }
    }
    if (!keep_plan && step(run) == 0) ::unlink(plan_path.c_str());
    return unwritten;
}

}  // namespace

RenameRun move_renamed_files(const std::string& folder, const std::vector<RenameMove>& moves, RenameStepHook hook) {
    RenameRun run;
    run.folder = folder;
    run.hook = std::move(hook);
    try {
        carry_out_moves(run, moves);
    } catch (const RenameHalted&) {
        run.halted = true;
    }
    return run;
}

bool finish_rename(RenameRun& run, const std::vector<std::string>& photos,
                   const std::map<std::string, ImageMeta>& meta, const std::map<std::string, AdjustParams>& adjustments,
                   const std::map<std::string, CropRect>& crops, const SidecarCases& cases) {
    if (run.halted || !run.plan_written) return false;
    try {
        const OwnSidecars own = find_own_sidecars(run, photos, meta, adjustments, crops, cases);
        return carry_out_rename(run, own, meta);
    } catch (const RenameHalted&) {
        run.halted = true;
        return false;
    }
}

}  // namespace vn
