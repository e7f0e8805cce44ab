// The save writer thread and the writing of one snapshot.
#include "xmp/save_writer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "vars/vars.h"
#include "xmp/xmp.h"
#include "platform/folder_lock.h"
#include "platform/platform.h"
#include "platform/wording.h"

namespace vn {

namespace {
// Thrown before a file operation that `stop` stops; caught by write_snapshot.
struct SaveStopped {};
}  // namespace

namespace {

// A photo of the snapshot as it writes to its sidecar.
// A photo whose record another writer put in the state file (`kept`) writes that record there.
SidecarMember member_of(const SaveSnapshot& snapshot, const std::string& photo,
                        const std::map<std::string, ImageMeta>& kept) {
    SidecarMember m;
    m.photo = photo;
    m.opening = snapshot.opening;
    if (auto r = snapshot.meta.find(photo); r != snapshot.meta.end())
        m.meta = r->second;
    else if (auto k = kept.find(photo); k != kept.end())
        m.meta = k->second;
    if (auto a = snapshot.adjustments.find(photo); a != snapshot.adjustments.end()) m.adjust = a->second;
    // The sidecar holds a crop in the photo's stored frame, the records in the upright one.
    std::optional<int> orientation;
    auto stored = [&](const CropRect& upright) {
        if (!orientation) orientation = photo_orientation(photo);
        return crop_to_stored(upright, *orientation);
    };
    if (auto c = snapshot.crops.find(photo); c != snapshot.crops.end()) m.crop = stored(c->second);
    SidecarValues& opened = m.opened.emplace();
    if (const OpenedValues* o = snapshot.opened.get()) {
        if (auto r = o->meta.find(photo); r != o->meta.end()) opened.meta = r->second;
        if (auto a = o->adjustments.find(photo); a != o->adjustments.end()) opened.adjust = a->second;
        if (auto c = o->crops.find(photo); c != o->crops.end()) opened.crop = stored(c->second);
    }
    return m;
}

const SidecarCases& cases_of(const SaveSnapshot& snapshot) {
    return snapshot.sidecar_cases ? *snapshot.sidecar_cases : NO_SIDECAR_CASES;
}

// The photo's sidecar, of another letter case where the folder has one (IMG_1.XMP).
std::string sidecar_of(const SaveSnapshot& snapshot, const std::string& photo) {
    return sidecar_path(photo, cases_of(snapshot));
}

// What the sidecars this save does not plan hold of other programs' newer values, as the opening's earlier
// saves kept them (without what the user changed since), so that the state file goes on naming them.
NewerInSidecars remembered_newer(const SaveSnapshot& snapshot, const std::set<std::string>& planned,
                                 const std::map<std::string, ImageMeta>& kept) {
    if (!snapshot.opening || !snapshot.photos) return {};
    std::set<std::string> marked;
    for (std::string& sidecar : sidecars_with_newer_values(snapshot.opening))
        if (!planned.count(sidecar)) marked.insert(std::move(sidecar));
    if (marked.empty()) return {};
    std::vector<std::pair<std::string, std::vector<SidecarMember>>> groups;
    std::map<std::string, std::size_t> index;
    for (const std::string& photo : *snapshot.photos) {
        std::string sidecar = sidecar_of(snapshot, photo);
        if (!marked.count(sidecar)) continue;
        auto [it, inserted] = index.try_emplace(sidecar, groups.size());
        if (inserted) groups.emplace_back(sidecar, std::vector<SidecarMember>{});
        groups[it->second].second.push_back(member_of(snapshot, photo, kept));
    }
    return newer_in_sidecars(groups, snapshot.opening);
}

}  // namespace

SaveError write_snapshot(const SaveSnapshot& snapshot, const std::function<bool()>& stop) try {
    auto before_file_operation = [&] {
        if (stop && stop()) throw SaveStopped{};
    };
    WrittenFolder own;  // a snapshot not taken by the queue's writer remembers nothing after it
    WrittenFolder& written = snapshot.written ? *snapshot.written : own;
    if (!snapshot.written && snapshot.opened_state) own.state_file = snapshot.opened_state->state_file;
    const OpenedValues* opened = snapshot.opened.get();
    auto record_held = [&](const std::string& photo) {
        auto holds = [&](const std::map<std::string, ImageMeta>& records) {
            auto it = records.find(photo);
            return it != records.end() && !has_nothing_to_store(it->second);
        };
        return written.records.count(photo) || holds(snapshot.meta) || (opened && holds(opened->meta));
    };
    auto values_held = [&](const std::string& photo) {
        return record_held(photo) || written.values.count(photo) || snapshot.adjustments.count(photo) ||
               snapshot.crops.count(photo) || (opened && (opened->adjustments.count(photo) || opened->crops.count(photo)));
    };
    // The records another writer put in the state file that this opening never held (another window that does
    // not share its folder lock, a file job): read again only when the file is not as this writer left it.
    auto see_other_writers = [&] {
        std::string text;
        const StateFileSeen seen = see_state_file(snapshot.folder, &text);
        if (written.state_file == seen) {
            std::erase_if(written.kept, [&](const auto& kept) { return record_held(kept.first); });
            return;
        }
        written.kept.clear();
        if (seen.exists)
            if (auto records = folder_state_records(snapshot.folder, text))
                for (auto& [photo, record] : *records)
                    if (!has_nothing_to_store(record) && !record_held(photo)) written.kept.emplace(photo, std::move(record));
        written.state_file = seen;
    };
    const std::string state_file = snapshot.folder + "/" + STATE_FILE_NAME;
    // The state file written under the folder's short lock, from a reading made under it: what another writer
    // put there since this one last left it stays.
    auto write_state = [&](const PendingSidecars& pending, const NewerInSidecars& newer,
                           const std::optional<SidecarPassUnderWay>& under_way) -> SaveError {
        before_file_operation();
        const FolderWriteLock lock = lock_folder_for_write(snapshot.folder);
        see_other_writers();
        const Result<void> saved = save_folder_state(snapshot.folder, snapshot.meta, pending, newer, under_way, written.kept);
        written.state_file = see_state_file(snapshot.folder);
        if (saved.ok()) return std::nullopt;
        return SaveFault{saved.error(), state_file};
    };
    // The last AI description that came for a photo of each sidecar: it goes in with the sidecar's plan.
    std::map<std::string, std::string> described;
    for (const auto& [photo, text] : snapshot.descriptions) described.insert_or_assign(sidecar_of(snapshot, photo), text);
    SaveError error;
    if (!snapshot.sidecars && described.empty()) {
        if (!snapshot.state) return error;
        return write_state({}, remembered_newer(snapshot, {}, written.kept), std::nullopt);
    }
    // The sidecars of photos whose record only another writer has are written from that record.
    if (snapshot.state) see_other_writers();
    // Every sidecar of the save (without the sidecar pass, those of the described photos), its members.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<SidecarMember>> groups;
    std::set<std::string> held;  // sidecars written to by a held photo
    static const std::vector<std::string> no_photos;
    for (const std::string& photo : snapshot.photos ? *snapshot.photos : no_photos) {
        std::string sidecar = sidecar_of(snapshot, photo);
        if (!snapshot.sidecars && !described.count(sidecar)) continue;
        auto [it, inserted] = groups.try_emplace(sidecar);
        if (inserted) order.push_back(sidecar);
        if (snapshot.held_photos.count(photo)) held.insert(sidecar);
        it->second.push_back(member_of(snapshot, photo, written.kept));
    }
    // A sidecar goes only when this window emptied its photos' values (or a save cut short did): one this
    // opening never had values for is another writer's, or nobody's.
    auto may_remove = [&](const std::string& sidecar) {
        if (snapshot.opened_state && snapshot.opened_state->left_behind.count(sidecar)) return true;
        const std::vector<SidecarMember>& members = groups[sidecar];
        return std::any_of(members.begin(), members.end(), [&](const SidecarMember& m) { return values_held(m.photo); });
    };
    // Every sidecar's new text before any file changes, so that the state file can name those whose old
    // text would bring news back if the save stopped before it replaced them.
    std::vector<SidecarSavePlan> plans;
    PendingSidecars pending;
    std::set<std::string> planned;
    NewerInSidecars newer;
    for (const std::string& sidecar : order) {
        if (held.count(sidecar)) continue;
        planned.insert(sidecar);
        std::optional<std::string> description;
        if (auto d = described.find(sidecar); d != described.end()) {
            description = std::move(d->second);
            described.erase(d);
        }
        const bool describes = description.has_value();
        SidecarSavePlan plan = plan_sidecar_save(sidecar, groups[sidecar], description);
        if (plan.outcome == SidecarSaveOutcome::Removed && !may_remove(sidecar)) continue;  // left as it is
        plans.push_back(std::move(plan));
        const SidecarSavePlan& planned_save = plans.back();
        if (planned_save.replaced_digest) {
            pending[std::string(path_file_name(sidecar))] = *planned_save.replaced_digest;
        } else if (describes && planned_save.outcome == SidecarSaveOutcome::Written) {
            // Named too, though its text brings no news: a save cut short before this file leaves the
            // description to the records alone, and the next opening hands it to the next save.
            pending[std::string(path_file_name(sidecar))] = sidecar_digest(read_file(sidecar).value_or(""));
        }
        if (any_news(planned_save.newer)) newer[std::string(path_file_name(sidecar))] = planned_save.newer;
    }
    newer.merge(remembered_newer(snapshot, planned, written.kept));
    auto touches = [](const SidecarSavePlan& plan) {
        return plan.outcome == SidecarSaveOutcome::Written || plan.outcome == SidecarSaveOutcome::Removed;
    };
    // The pass under way, while it brings sidecars to values the state file holds: a kill before it is done
    // leaves the state file naming it.
    auto pass_under_way = [&](auto&& still_to_do) {
        std::optional<SidecarPassUnderWay> under_way;
        for (const SidecarSavePlan& plan : plans) {
            if (!touches(plan) || !plan.changes_recorded_values || !still_to_do(plan)) continue;
            if (!under_way) under_way.emplace();
            if (plan.foreign_change) (*under_way)[std::string(path_file_name(plan.sidecar))] = *plan.foreign_change;
        }
        return under_way;
    };
    const std::optional<SidecarPassUnderWay> under_way = pass_under_way([](const SidecarSavePlan&) { return true; });
    if (snapshot.state) error = write_state(pending, newer, under_way);
    // The descriptions of sidecars without a plan (held by a file job, or of a photo the folder's list no
    // longer has) go into the file as it stands, once the state file holds them in the records.
    for (const auto& [photo, text] : snapshot.descriptions) {
        if (!described.count(sidecar_of(snapshot, photo))) continue;
        before_file_operation();
        // One that cannot be written stays in the record and the state file: not a failed save.
        (void)write_xmp_description(photo, text, cases_of(snapshot));
    }
    const std::size_t named = pending.size();
    std::set<const SidecarSavePlan*> unapplied;
    for (const SidecarSavePlan& plan : plans) {
        if (touches(plan)) before_file_operation();
        std::string why;
        const SidecarSaveOutcome outcome = apply_sidecar_save(plan, &why);
        if (outcome == SidecarSaveOutcome::Failed && why.empty())
            why = both_languages("écriture impossible", "cannot write");  // a failure the sidecar's save gave no reason for
        // After the state file, which holds the records when it was written.
        if (!why.empty() && !error) error = SaveFault{std::move(why), plan.sidecar, snapshot.state};
        if (touches(plan) && outcome == plan.outcome)
            pending.erase(std::string(path_file_name(plan.sidecar)));
        else
            unapplied.insert(&plan);
    }
    // The sidecars now hold their new texts: the state file no longer names them nor the pass (those that
    // could not be written stay named, for the next opening should no later save write them).
    if (snapshot.state && (pending.size() != named || under_way)) {
        SaveError again = write_state(pending, newer, pass_under_way([&](const SidecarSavePlan& plan) {
                                          return unapplied.count(&plan) != 0;
                                      }));
        if (again && !error) error = std::move(again);
    }
    return error;
} catch (const SaveStopped&) {
    return both_languages("enregistrement interrompu", "save interrupted");
}

namespace {

template <typename Value>
void apply_changes(std::map<std::string, Value>& records, std::map<std::string, std::optional<Value>>& changes) {
    for (auto& [path, value] : changes) {
        if (value)
            records.insert_or_assign(path, std::move(*value));
        else
            records.erase(path);
    }
}

template <typename Value>
void put_over(std::map<std::string, std::optional<Value>>& older, std::map<std::string, std::optional<Value>>& newer) {
    for (auto& [path, value] : newer) older.insert_or_assign(path, std::move(value));
}

// A newer snapshot that replaces an older one not yet started takes over the older's records: its changes
// go over the older's changes (or over its whole records), unless it brings whole records or a base itself.
void take_over_records(SaveSnapshot& newer, SaveSnapshot& older) {
    if (!newer.changes || newer.base) return;
    RecordChanges& changes = *newer.changes;
    if (!older.changes) {
        apply_changes(older.meta, changes.meta);
        apply_changes(older.adjustments, changes.adjustments);
        apply_changes(older.crops, changes.crops);
        newer.meta = std::move(older.meta);
        newer.adjustments = std::move(older.adjustments);
        newer.crops = std::move(older.crops);
        newer.changes.reset();
        return;
    }
    put_over(older.changes->meta, changes.meta);
    put_over(older.changes->adjustments, changes.adjustments);
    put_over(older.changes->crops, changes.crops);
    newer.changes = std::move(older.changes);
    newer.base = std::move(older.base);
}

// The photos of a snapshot (its changes, or all of its records) whose values the opening now holds.
void note_held(WrittenFolder& written, const SaveSnapshot& snapshot) {
    auto note = [&](const auto& records, const auto& adjustments, const auto& crops, auto&& has_value) {
        for (const auto& [path, record] : records)
            if (has_value(record)) written.records.insert(path);
        for (const auto& [path, value] : adjustments)
            if (has_value(value)) written.values.insert(path);
        for (const auto& [path, value] : crops)
            if (has_value(value)) written.values.insert(path);
    };
    auto worth_storing = [](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, ImageMeta>)
            return !has_nothing_to_store(value);
        else
            return true;
    };
    if (snapshot.changes) {
        note(snapshot.changes->meta, snapshot.changes->adjustments, snapshot.changes->crops, [&](const auto& change) {
            return change && worth_storing(*change);
        });
    } else {
        note(snapshot.meta, snapshot.adjustments, snapshot.crops, worth_storing);
    }
}

// At most this many outcomes wait for the window's thread, which reads only the newest.
constexpr std::size_t KEPT_RESULTS = 16;

// Hands a written snapshot's outcome to the window's thread, and wakes its window when the outcome is a
// failure or the first success after one (an idle window would show the change only at the next input).
void report(SaveQueue& queue, std::string folder, SaveError error) {
    std::function<void()> wake;
    {
        std::lock_guard lock(queue.mutex);
        if (error || queue.last_error) wake = queue.wake;
        queue.last_error = error;
        if (queue.results.size() >= KEPT_RESULTS) queue.results.erase(queue.results.begin());
        queue.results.push_back(SaveResult{std::move(folder), std::move(error)});
    }
    if (wake) wake();
}

// Writes a snapshot taken from the queue: its records made whole from the queue's (or its base's) and its
// changes, then kept as the queue's for the next one. Changes to a folder whose records the queue does not
// hold have nothing to apply to: such a snapshot is not written, since its state file would lack records.
void write_taken(SaveQueue& queue, SaveSnapshot& snapshot, const SnapshotWriter& write) {
    if (snapshot.changes && !snapshot.base && queue.records_folder != snapshot.folder) return;
    // The names this opening held, before the changes go into the records.
    if (!queue.written || queue.written->folder != snapshot.folder || queue.written->opening != snapshot.opening) {
        queue.written = std::make_shared<WrittenFolder>();
        queue.written->folder = snapshot.folder;
        queue.written->opening = snapshot.opening;
        if (snapshot.opened_state) queue.written->state_file = snapshot.opened_state->state_file;
    }
    note_held(*queue.written, snapshot);
    snapshot.written = queue.written;
    if (snapshot.changes) {
        if (snapshot.base) {
            queue.records = *snapshot.base;
            queue.records_folder = snapshot.folder;
        }
        apply_changes(queue.records.meta, snapshot.changes->meta);
        apply_changes(queue.records.adjustments, snapshot.changes->adjustments);
        apply_changes(queue.records.crops, snapshot.changes->crops);
        snapshot.meta = std::move(queue.records.meta);
        snapshot.adjustments = std::move(queue.records.adjustments);
        snapshot.crops = std::move(queue.records.crops);
        snapshot.changes.reset();
        snapshot.base.reset();
    }
    SaveError error;
    try {
        error = write(snapshot);
    } catch (const std::exception& e) {
        error = std::string(e.what());  // this save only is lost; the next one writes the records again
    } catch (...) {
        error = both_languages("erreur inconnue", "unknown error");
    }
    report(queue, snapshot.folder, std::move(error));
    queue.records.meta = std::move(snapshot.meta);
    queue.records.adjustments = std::move(snapshot.adjustments);
    queue.records.crops = std::move(snapshot.crops);
    queue.records_folder = snapshot.folder;
}

// How long the writer thread waits for the next snapshot before it ends: saves come every half second
// while the user culls, and starting a thread for each took the window's thread up to a millisecond.
constexpr auto WRITER_LINGER = std::chrono::seconds(10);

void writer_thread(std::shared_ptr<SaveQueue> queue) {
    for (;;) {
        SaveSnapshot snapshot;
        SnapshotWriter write;
        {
            std::unique_lock lock(queue->mutex);
            if (!queue->next) {
                queue->writing = false;
                queue->idle.notify_all();
                if (!queue->work.wait_for(lock, WRITER_LINGER, [&] { return queue->next.has_value(); })) {
                    queue->running = false;
                    return;
                }
                queue->writing = true;
            }
            snapshot = std::move(*queue->next);
            queue->next.reset();
            write = queue->write;
        }
        queue->idle.notify_all();  // a submission waiting for another folder's snapshot to start
        write_taken(*queue, snapshot, write);
    }
}

}  // namespace

void submit_save(const std::shared_ptr<SaveQueue>& shared, SaveSnapshot snapshot) {
    SaveQueue& queue = *shared;
    std::unique_lock lock(queue.mutex);
    queue.idle.wait(lock, [&] { return !queue.next || queue.next->folder == snapshot.folder; });
    if (queue.next) {
        snapshot.state = snapshot.state || queue.next->state;
        snapshot.sidecars = snapshot.sidecars || queue.next->sidecars;
        take_over_records(snapshot, *queue.next);
        std::vector<std::pair<std::string, std::string>>& older = queue.next->descriptions;
        older.insert(older.end(), std::make_move_iterator(snapshot.descriptions.begin()),
                     std::make_move_iterator(snapshot.descriptions.end()));
        snapshot.descriptions = std::move(older);
    }
    queue.next = std::move(snapshot);
    if (queue.running) {
        queue.writing = true;
        queue.work.notify_one();
        return;
    }
    // The writer takes the queue's lock first, so it sees both flags set.
    if (start_detached([shared] {
            // A snapshot whose taking fails (out of memory) is lost alone, as a failed write is: the next
            // save writes the records again. The writer goes on with the next one.
            for (;;) {
                try {
                    writer_thread(shared);
                    return;
                } catch (...) {
                }
            }
        })) {
        queue.running = true;
        queue.writing = true;
    } else {
        SaveSnapshot now = std::move(*queue.next);
        queue.next.reset();
        SnapshotWriter write = queue.write;
        lock.unlock();
        write_taken(queue, now, write);  // no writer runs: the records are this thread's
    }
}

std::vector<SaveResult> take_save_results(SaveQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return std::exchange(queue.results, {});
}

void wait_for_saves(SaveQueue& queue) {
    std::unique_lock lock(queue.mutex);
    queue.idle.wait(lock, [&] { return !queue.writing && !queue.next; });
}

}  // namespace vn
