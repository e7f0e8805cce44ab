// The crop between the two frames it is told in: the upright picture the views show, and the photo's stored
// pixels that the sidecar's crs:Crop* values are fractions of.
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>

#include "decoder/decoder.h"
#include "xmp/xmp.h"

namespace vn {

CropRect crop_to_stored(const CropRect& c, int orientation) {
    const float l = c.left, t = c.top, r = c.right, b = c.bottom;
    // The stored pixel under each upright one, as the decoder turns the photo (apply_orientation), in
    // fractions: (u, v) upright is (u, v), (1 - u, v), (1 - u, 1 - v), (u, 1 - v), (v, u), (v, 1 - u),
    // (1 - v, 1 - u), (1 - v, u) stored for the orientations 1 to 8.
    switch (orientation) {
        case 2: return {1 - r, t, 1 - l, b};
        case 3: return {1 - r, 1 - b, 1 - l, 1 - t};
        case 4: return {l, 1 - b, r, 1 - t};
        case 5: return {t, l, b, r};
        case 6: return {t, 1 - r, b, 1 - l};
        case 7: return {1 - b, 1 - r, 1 - t, 1 - l};
        case 8: return {1 - b, l, 1 - t, r};
        default: return c;
    }
}

CropRect crop_to_upright(const CropRect& c, int orientation) {
    // Each orientation undoes itself but the two quarter turns, which undo each other.
    return crop_to_stored(c, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
}

namespace {
struct KnownOrientation {
    ino_t ino;
    off_t size;
    long sec, nsec;
    int orientation;
};
// Never destroyed: the save writer is a detached thread that may still read it while the process exits.
std::mutex& g_orientations_mutex = *new std::mutex;
auto& g_orientations = *new std::unordered_map<std::string, KnownOrientation>;
}  // namespace

int photo_orientation(const std::string& photo) {
    struct stat st;
    if (::stat(photo.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    auto same_file = [&](const KnownOrientation& k) {
        return k.ino == st.st_ino && k.size == st.st_size && k.sec == st.st_mtim.tv_sec && k.nsec == st.st_mtim.tv_nsec;
    };
    {
        std::lock_guard lock(g_orientations_mutex);
        if (auto it = g_orientations.find(photo); it != g_orientations.end() && same_file(it->second))
            return it->second.orientation;
    }
    const int orientation = read_orientation(photo);
    std::lock_guard lock(g_orientations_mutex);
    if (g_orientations.size() > 100000) g_orientations.clear();
    g_orientations.insert_or_assign(
        photo, KnownOrientation{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, orientation});
    return orientation;
}

}  // namespace vn
