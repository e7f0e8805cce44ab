// The image pipeline's UI-thread side: draining the result channels, requests, loupe read-ahead, repaints.
#pragma once

#include <string>

#include "app/app.h"

namespace vn {

void drain_thumbnails(App& app);      // at most 32 per frame
void drain_decode_results(App& app);  // full previews and their analyses
void drain_auto_results(App& app);
void drain_render_results(App& app);
void drain_exif_results(App& app);
void request_full_image(App& app, const std::string& path);
void request_exif(App& app, const std::string& path);
void loupe_read_ahead(App& app);      // per-frame step, loupe only
void schedule_repaints(App& app);     // per-frame step

}  // namespace vn
