// The culling records of a photo and the small value types shared by the library, the views and the workers.
// No UI here: every module may include it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vn {

// Colour-label codes as stored everywhere: 1 Red, 2 Yellow, 3 Green, 4 Blue, 5 Purple.
// A code outside 1..5 (0 from Shift+0, or anything a state file holds) names no label.
using ColorLabel = std::uint8_t;

struct IptcData {
    std::string creator;
    std::string copyright;
    std::string headline;
    std::string caption;
    std::vector<std::string> keywords;
    std::string city;
    std::string country;
    bool operator==(const IptcData&) const = default;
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

// Thirteen development values; brightness in stops (-1..+1 in the interface), the rest -100..+100.
struct AdjustParams {
    float brightness = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0, contrast = 0;
    float temperature = 0, tint = 0, vibrance = 0, saturation = 0, texture = 0, clarity = 0, dehaze = 0;
    bool operator==(const AdjustParams&) const = default;
};

// Fractions of the image. Left/top <= 0.001 and right/bottom >= 0.999 is the full frame, never stored.
struct CropRect {
    float left = 0, top = 0, right = 1, bottom = 1;
    bool operator==(const CropRect&) const = default;
};

enum class ViewMode { Grid, Loupe, Compare };
enum class RejectFilter { ShowAll, HideRejected, OnlyRejected };
enum class ActionScope { CurrentPhoto, DisplayedPhotos, TaggedPhotos };

struct FilterState {
    std::optional<std::uint8_t> min_stars;
    std::optional<ColorLabel> color;
    RejectFilter reject = RejectFilter::ShowAll;
    bool tagged_only = false;
};

struct TargetPhoto {
    std::string path;
    ImageMeta meta;
};

}  // namespace vn
