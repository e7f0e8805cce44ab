// Development adjustments rendered on the CPU, and the automatic proposal. Pure; any thread.
#pragma once

#include <string>

#include "records/records.h"
#include "decoder/image.h"

namespace vn {

// Sent by the render pool jobs. `lo` labels the render: set, a "lo" render; clear, the loupe's "hi" render.
// A non-empty `error` means the render failed (no image); it still clears the busy flag of its label.
struct RenderResult {
    std::string path;
    RgbaImage image;
    AdjustParams params;
    bool lo = false;
    std::string error;
};

// Sent by the automatic-adjustment pool job. A non-empty `error` means the preview could not be loaded.
struct AutoAdjustResult {
    std::string path;
    AdjustParams params;
    RgbaImage preview;
    std::string error;
    LoadStamp stamp{};  // the file as the job found it before loading it
};

// A copy of `image` with the thirteen adjustments applied to every pixel (32-bit float chain).
RgbaImage apply_adjustments_rgba(const RgbaImage& image, const AdjustParams& params);

// "AdjustParams { brightness: 0.0, ... dehaze: 0.0 }": makes texture names unique per parameter set.
std::string format_adjust_params(const AdjustParams& params);

// Proposed adjustments from the preview's luminance percentiles and channel means.
AdjustParams propose_auto_adjustments(const RgbaImage& preview);

}  // namespace vn
