// The culling records of a photo and the small value types shared by the library, the views and the workers.
// No UI here: every module may include it (vn_records).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vn {

// Colour-label codes as stored everywhere: 1 Red, 2 Yellow, 3 Green, 4 Blue, 5 Purple.
// A code outside 1..5 (0 from Shift+0, or anything a state file holds) names no label: no colour is drawn
// and no XMP label is written, but the record keeps the code and the colour filter compares it raw.
using ColorLabel = std::uint8_t;

struct LabelRgb {
    std::uint8_t r, g, b;  // opaque; fixed, not taken from the palette
};

// The English word (also the XMP label) of a code 1..5; nullptr for any other code.
inline const char* color_label_name(ColorLabel code) {
    static constexpr const char* NAMES[5] = {"Red", "Yellow", "Green", "Blue", "Purple"};
    return code >= 1 && code <= 5 ? NAMES[code - 1] : nullptr;
}

// The label colour of a code 1..5; none for any other code.
inline std::optional<LabelRgb> label_color(ColorLabel code) {
    static constexpr LabelRgb COLORS[5] = {
        {226, 109, 109}, {228, 193, 88}, {111, 195, 135}, {106, 167, 232}, {180, 140, 224}};
    if (code < 1 || code > 5) return std::nullopt;
    return COLORS[code - 1];
}

struct IptcData {
    std::string creator;
    std::string copyright;
    std::string headline;
    std::string caption;
    std::vector<std::string> keywords;
    std::string city;
    std::string country;
    bool operator==(const IptcData&) const = default;
    bool all_empty() const {
        return creator.empty() && copyright.empty() && headline.empty() && caption.empty() &&
               keywords.empty() && city.empty() && country.empty();
    }
};

// One photo's culling record; field order is the state file's key order.
struct ImageMeta {
    std::uint8_t stars = 0;  // 0 unrated; 1..5 from the interface; a state file may hold up to 255
    std::optional<ColorLabel> color;
    bool reject = false;
    bool tagged = false;
    std::optional<IptcData> iptc;
    std::optional<std::string> ai_description;
    std::optional<std::uint8_t> ai_rating_artistic;
    std::optional<std::uint8_t> ai_rating_technical;
    std::optional<std::uint8_t> ai_rating_overall;
    std::optional<std::string> ai_rating_comment;
    bool operator==(const ImageMeta&) const = default;
};

// True when the record is not worth storing. The AI artistic and technical scores and the AI comment alone
// do not count; an empty AI description does.
inline bool has_nothing_to_store(const ImageMeta& m) {
    return m.stars == 0 && !m.color && !m.reject && !m.tagged && (!m.iptc || m.iptc->all_empty()) &&
           !m.ai_description && !m.ai_rating_overall;
}

// Records are plain values: a copy is a deep copy (texts and keywords included).
inline ImageMeta clone_image_meta(const ImageMeta& m) { return m; }

// Thirteen development values; brightness in stops (-1..+1 in the interface), the rest -100..+100.
struct AdjustParams {
    float brightness = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0, contrast = 0;
    float temperature = 0, tint = 0, vibrance = 0, saturation = 0, texture = 0, clarity = 0, dehaze = 0;
    bool operator==(const AdjustParams&) const = default;
};

inline bool any_adjustment(const AdjustParams& a) {
    // != 0 so that a negative zero counts as zero
    return a.brightness != 0 || a.highlights != 0 || a.shadows != 0 || a.whites != 0 || a.blacks != 0 ||
           a.contrast != 0 || a.temperature != 0 || a.tint != 0 || a.vibrance != 0 || a.saturation != 0 ||
           a.texture != 0 || a.clarity != 0 || a.dehaze != 0;
}

// Fractions of the image. Left/top <= 0.001 and right/bottom >= 0.999 is the full frame, never stored.
struct CropRect {
    float left = 0, top = 0, right = 1, bottom = 1;
    bool operator==(const CropRect&) const = default;
};

inline bool is_full_frame(const CropRect& c) {
    return c.left <= 0.001f && c.top <= 0.001f && c.right >= 0.999f && c.bottom >= 0.999f;
}

// A photo file's size and modification time as a load found them just before reading it: a failed load
// stands while the file keeps them, and is tried again once they change (a file still being written when
// it was read). `exists` false: the file could not be looked at.
struct LoadStamp {
    bool exists = false;
    std::uint64_t size = 0;     // bytes
    std::int64_t mtime_ns = 0;  // nanoseconds since the epoch
    bool operator==(const LoadStamp&) const = default;
};

enum class ViewMode : std::uint8_t { Grid = 0, Loupe = 1, Compare = 2 };
// Any value other than ShowAll and HideRejected filters as OnlyRejected.
enum class RejectFilter : std::uint8_t { ShowAll = 0, HideRejected = 1, OnlyRejected = 2 };
enum class ActionScope : std::uint8_t { CurrentPhoto = 0, DisplayedPhotos = 1, TaggedPhotos = 2 };

struct FilterState {
    std::optional<std::uint8_t> min_stars;
    std::optional<ColorLabel> color_filter;
    RejectFilter reject_filter = RejectFilter::ShowAll;
    bool tagged_only = false;
};

struct TargetPhoto {
    std::string path;
    ImageMeta meta;
};

// Finds photos in a map or set keyed by path while the photos mostly come in its own order (all_photos and,
// sorted by name, the displayed list are in path order, which for one folder's photos is the maps' byte
// order): each lookup steps forward from the previous one. A photo beyond every photo looked up so far
// that the step does not meet is absent (every key passed is below an earlier photo); any other miss is
// searched for normally. A photo far ahead (a filter or a search keeps few photos) is searched for too,
// after a few steps. The photos looked up must outlive the walk.
inline const std::string& walk_key(const std::string& key) { return key; }
template <typename Value>
const std::string& walk_key(const std::pair<const std::string, Value>& entry) {
    return entry.first;
}

template <typename Map>
struct OrderedWalk {
    const Map& map;
    typename Map::const_iterator at = map.begin();
    const std::string* highest = nullptr;  // the greatest photo looked up so far
    typename Map::const_iterator find(const std::string& photo) {
        const bool beyond = !highest || *highest < photo;
        if (beyond) highest = &photo;
        int c = 1;
        for (int steps = 0; at != map.end() && (c = walk_key(*at).compare(photo)) < 0; ++at) {
            if (++steps == 32) {
                at = map.lower_bound(photo);
                c = at == map.end() ? 1 : walk_key(*at).compare(photo);
                break;
            }
        }
        if (at != map.end() && c == 0) return at;
        return beyond ? map.end() : map.find(photo);
    }
    bool contains(const std::string& photo) { return find(photo) != map.end(); }
};

// [SECTION] Records that remember their changes
//
// The folder's records and its photo list as the window's thread keeps them: a save hands the writer thread
// only what changed since the save before (copying every record of a 50,000-photo folder took the window's
// thread 17 ms, comparing the photo lists 2 ms). Reading goes through the const members; every way of
// changing one notes it: operator[] notes its path even when the caller only reads, and a whole new content
// notes that. A reference or iterator into one may only be written through before the next save (the save
// forgets what was noted). UI thread only.

template <typename Value>
class TrackedMap {
public:
    using Map = std::map<std::string, Value>;
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = typename Map::value_type;
    using const_iterator = typename Map::const_iterator;
    using iterator = const_iterator;  // reading only: changes go through the members below

    TrackedMap() = default;
    TrackedMap(Map map) : map_(std::move(map)), replaced_(true) {}
    TrackedMap(const TrackedMap& other) : map_(other.map_), replaced_(true) {}
    TrackedMap(TrackedMap&& other) noexcept : map_(std::move(other.map_)), replaced_(true) { other.note_all(); }
    TrackedMap& operator=(const TrackedMap& other) { return *this = other.map_; }
    TrackedMap& operator=(TrackedMap&& other) noexcept {
        map_ = std::move(other.map_);
        note_all();
        other.note_all();
        return *this;
    }
    TrackedMap& operator=(Map map) {
        map_ = std::move(map);
        note_all();
        return *this;
    }

    // Reading
    const Map& items() const { return map_; }
    operator const Map&() const { return map_; }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    const_iterator find(const std::string& key) const { return map_.find(key); }
    const_iterator lower_bound(const std::string& key) const { return map_.lower_bound(key); }
    std::size_t count(const std::string& key) const { return map_.count(key); }
    bool contains(const std::string& key) const { return map_.count(key) != 0; }
    const Value& at(const std::string& key) const { return map_.at(key); }
    std::size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    bool operator==(const Map& other) const { return map_ == other; }

    // Changing
    Value& operator[](const std::string& key) {
        note(key);
        return map_[key];
    }
    std::size_t erase(const std::string& key) {
        note(key);
        return map_.erase(key);
    }
    const_iterator erase(const_iterator at) {
        note(at->first);
        return map_.erase(at);
    }
    template <typename V>
    void insert_or_assign(const std::string& key, V&& value) {
        note(key);
        map_.insert_or_assign(key, std::forward<V>(value));
    }
    void clear() {
        map_.clear();
        note_all();
    }
    // The whole content, taken out (noted as a new content).
    Map take() {
        note_all();
        return std::exchange(map_, Map{});
    }
    // A new content that the saves already hold (a folder's records as its opening read them): nothing noted.
    void reset(Map map) {
        map_ = std::move(map);
        forget_changes();
    }

    // Changes since forget_changes: the paths noted, or the whole content.
    bool replaced() const { return replaced_; }
    const std::set<std::string>& changed() const { return changed_; }
    void forget_changes() {
        changed_.clear();
        replaced_ = false;
    }
    // Bumped by every change (what a cache of values made from the map compares with its own count).
    std::uint64_t changes() const { return changes_; }

private:
    void note(const std::string& key) {
        ++changes_;
        if (!replaced_) changed_.insert(key);
    }
    void note_all() {
        ++changes_;
        replaced_ = true;
        changed_.clear();
    }
    Map map_;
    std::set<std::string> changed_;
    bool replaced_ = false;
    std::uint64_t changes_ = 0;
};

// A map's entry under `key` taken out, if any: with put_entry, a photo's value moved to another path.
template <class Map>
std::optional<typename Map::mapped_type> take_entry(Map& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    std::optional<typename Map::mapped_type> value(std::move(it->second));
    map.erase(it);
    return value;
}

// `value`, when there is one, under `key`.
template <class Map>
void put_entry(Map& map, const std::string& key, std::optional<typename Map::mapped_type> value) {
    if (value) map.insert_or_assign(key, std::move(*value));
}

// A list of photos that counts its changes: edit() hands the list out for one change, and every new
// content counts as one too.
class TrackedList {
public:
    using List = std::vector<std::string>;
    using value_type = std::string;
    using const_iterator = List::const_iterator;
    using iterator = const_iterator;  // reading only: changes go through edit()

    TrackedList() = default;
    TrackedList(List list) : list_(std::move(list)) {}
    TrackedList(std::initializer_list<std::string> list) : list_(list) {}
    TrackedList(const TrackedList& other) : list_(other.list_) {}
    TrackedList(TrackedList&& other) noexcept : list_(std::move(other.list_)) { ++other.changes_; }
    TrackedList& operator=(const TrackedList& other) { return *this = other.list_; }
    TrackedList& operator=(TrackedList&& other) noexcept {
        list_ = std::move(other.list_);
        ++changes_;
        ++other.changes_;
        return *this;
    }
    TrackedList& operator=(List list) {
        list_ = std::move(list);
        ++changes_;
        return *this;
    }
    TrackedList& operator=(std::initializer_list<std::string> list) { return *this = List(list); }

    // Reading
    const List& items() const { return list_; }
    operator const List&() const { return list_; }
    const_iterator begin() const { return list_.begin(); }
    const_iterator end() const { return list_.end(); }
    const std::string& operator[](std::size_t i) const { return list_[i]; }
    const std::string& front() const { return list_.front(); }
    const std::string& back() const { return list_.back(); }
    const std::string* data() const { return list_.data(); }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    bool operator==(const List& other) const { return list_ == other; }

    // Changing
    List& edit() {
        ++changes_;
        return list_;
    }
    // Bumped by every change of this list (what a save compares with the count it last took).
    std::uint64_t changes() const { return changes_; }

private:
    List list_;
    std::uint64_t changes_ = 0;
};

}  // namespace vn
