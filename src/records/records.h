// The culling records of a photo and the small value types shared by the library, the views and the workers.
// No UI here: every module may include it (vn_records).
#pragma once

#include <cstdint>
#include <optional>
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
    static constexpr const char* names[5] = {"Red", "Yellow", "Green", "Blue", "Purple"};
    return code >= 1 && code <= 5 ? names[code - 1] : nullptr;
}

// The label colour of a code 1..5; none for any other code.
inline std::optional<LabelRgb> label_color(ColorLabel code) {
    static constexpr LabelRgb colors[5] = {
        {226, 109, 109}, {228, 193, 88}, {111, 195, 135}, {106, 167, 232}, {180, 140, 224}};
    if (code < 1 || code > 5) return std::nullopt;
    return colors[code - 1];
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

}  // namespace vn
