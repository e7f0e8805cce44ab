// The save writer thread and the writing of one snapshot.
#include "xmp/save_writer.h"

#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "xmp/xmp.h"

namespace vn {

void write_snapshot(const SaveSnapshot& snapshot) {
    if (snapshot.state) save_folder_state(snapshot.folder, snapshot.meta);
    if (!snapshot.sidecars) return;
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<SidecarMember>> groups;
    std::set<std::string> held;  // sidecars written to by a held photo
    static const std::vector<std::string> no_photos;
    for (const std::string& photo : snapshot.photos ? *snapshot.photos : no_photos) {
        std::string sidecar = sidecar_path(photo);
        auto [it, inserted] = groups.try_emplace(sidecar);
        if (inserted) order.push_back(sidecar);
        if (snapshot.held_photos.count(photo)) held.insert(sidecar);
        SidecarMember m;
        m.photo = photo;
        if (auto r = snapshot.meta.find(photo); r != snapshot.meta.end()) m.meta = r->second;
        if (auto a = snapshot.adjustments.find(photo); a != snapshot.adjustments.end()) m.adjust = a->second;
        if (auto c = snapshot.crops.find(photo); c != snapshot.crops.end()) m.crop = c->second;
        SidecarValues& opened = m.opened.emplace();
        if (const OpenedValues* o = snapshot.opened.get()) {
            if (auto r = o->meta.find(photo); r != o->meta.end()) opened.meta = r->second;
            if (auto a = o->adjustments.find(photo); a != o->adjustments.end()) opened.adjust = a->second;
            if (auto c = o->crops.find(photo); c != o->crops.end()) opened.crop = c->second;
        }
        it->second.push_back(std::move(m));
    }
    for (const std::string& sidecar : order)
        if (!held.count(sidecar)) save_sidecar(sidecar, groups[sidecar]);
}

namespace {

void writer_thread(std::shared_ptr<SaveQueue> queue) {
    for (;;) {
        SaveSnapshot snapshot;
        SnapshotWriter write;
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->next) {
                queue->writing = false;
                queue->idle.notify_all();
                return;
            }
            snapshot = std::move(*queue->next);
            queue->next.reset();
            write = queue->write;
        }
        queue->idle.notify_all();  // a submission waiting for another folder's snapshot to start
        try {
            write(snapshot);
        } catch (...) {
            // The writes report nothing; a failure here loses this save only, as on the UI thread.
        }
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
    }
    queue.next = std::move(snapshot);
    if (queue.writing) return;
    try {
        std::thread(writer_thread, shared).detach();
        queue.writing = true;
    } catch (const std::system_error&) {
        SaveSnapshot now = std::move(*queue.next);
        queue.next.reset();
        SnapshotWriter write = queue.write;
        lock.unlock();
        try {
            write(now);
        } catch (...) {
        }
    }
}

void wait_for_saves(SaveQueue& queue) {
    std::unique_lock lock(queue.mutex);
    queue.idle.wait(lock, [&] { return !queue.writing && !queue.next; });
}

}  // namespace vn
