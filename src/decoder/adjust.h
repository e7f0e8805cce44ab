// Development adjustments rendered on the CPU, and the automatic proposal.
// (Stub: the image pipeline completes this module.)
#pragma once

#include <string>

#include "app/records.h"
#include "decoder/image.h"

namespace vn {

struct RenderResult {
    std::string path;
    RgbaImage image;
    AdjustParams params;
    bool lo = false;  // set: the 400-pixel "lo" render; clear: the full-preview "hi" render
};

struct AutoAdjustResult {
    std::string path;
    AdjustParams params;
    RgbaImage preview;
};

}  // namespace vn
