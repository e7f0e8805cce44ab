// The frame of the tool windows that fit their contents (copy/move, export, batch rename, ingest, display) and
// of the failed save's message: the body in a scroll area exactly as large as its contents while the program's
// window has room for them, and scrolling once it has not, so that the header above it and the action row
// below it stay in view at any window size and zoom. UI thread only; what is measured of a frame for the next
// one is kept in the window's per-id memory.
#pragma once

#include <string_view>

#include <imgui.h>

namespace vn {

// The largest outer size of a tool window: the program's window less the toolkit's safe-area margin on each
// side, which the toolkit keeps free of windows that fit their contents (points).
ImVec2 tool_window_room();

// Opens a scroll area for the current window's body, as large as its contents were in the last frame and at
// least `min_width` points wide (or the room's width, when less), within what the room leaves beside the
// window's other parts (measured by end_fitted_window in the last frame). It scrolls on the axis on which
// they do not fit.
void begin_fitted_body(float min_width);
// Closes the body's area, giving the window its size as the contents asked in this frame (so that the window
// fits them from the next frame, as it fits the items around them), and places what follows where it would go
// without the area.
void end_fitted_body();
// After the window's last item: notes the height of the window's other parts (margins, header, action row),
// and asks for another frame while the window has yet to take the size its contents ask.
void end_fitted_window();

// What a tool window that fits its contents draws first: its header (whose close button sets `close`), then
// its body's area (begin_fitted_body), at least `width` points wide where the program's window has room.
void begin_tool_window_body(float width, std::string_view icon, std::string_view title, bool& close);
// Closes the body's area; the window's action row, when it has one, follows.
void end_tool_window_body();

}  // namespace vn
