// The grid cell's context menu. Its entries open the file and AI windows, which are not built yet, so a
// secondary click opens nothing for now; the cell already attaches the menu here.
#include "app/views/views_internal.h"

namespace vn {

void attach_grid_context_menu(App&, std::size_t, const std::string&, bool) {}

}  // namespace vn
