// The browsing and editing views (stubs until the views land).
#include "app/views.h"

namespace vn {

void draw_central_view(App&) {}
void draw_filmstrip(App&) {}
void draw_inspector(App&) {}

}  // namespace vn
