// The image pipeline's UI-thread side (stubs until the pipeline lands).
#include "app/pipeline_ui.h"

namespace vn {

void drain_thumbnails(App&) {}
void drain_decode_results(App&) {}
void drain_auto_results(App&) {}
void drain_render_results(App&) {}
void drain_exif_results(App&) {}
void request_full_image(App&, const std::string&) {}
void request_exif(App&, const std::string&) {}
void loupe_read_ahead(App&) {}
void schedule_repaints(App&) {}

}  // namespace vn
