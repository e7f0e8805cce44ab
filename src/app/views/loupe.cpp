// The loupe: one photo fitted to the central view with zoom, pan, drop shadow, analysis overlays, the
// information box, the zoom band, the overlay toggles, live adjusted renders and automatic adjustments.
//
// Index:
//   [SECTION] Pictures
//   [SECTION] Overlays
//   [SECTION] Chrome (information box, zoom band, toggles)
//   [SECTION] Loupe
#include <chrono>

#include "app/library/library.h"
#include "app/pipeline/pipeline_ui.h"
#include "app/views/view_texts.h"
#include "app/views/views_internal.h"
#include "host/host.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"
#include "work/previews.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// The full-preview render waits this long after the last adjustment change.
constexpr auto RENDER_HI_DELAY = std::chrono::nanoseconds(40'000'000);

// [SECTION] Pictures --------------------------------------------------------------------------------------

std::optional<quor::Texture> render_entry(const std::map<std::string, std::pair<quor::Texture, AdjustParams>>& m,
                                          const std::string& photo, const AdjustParams* equal_to) {
    // A null `equal_to` accepts a render made with any adjustments; otherwise they must match
    // exactly. An entry without a texture counts as missing.
    const auto it = m.find(photo);
    if (it == m.end() || !it->second.first) return std::nullopt;
    if (equal_to && !(it->second.second == *equal_to)) return std::nullopt;
    return it->second.first;
}

// Step 4: the adjusted texture of this frame; starts the full-preview render when due.
std::optional<quor::Texture> adjusted_texture(App& app, const std::string& photo) {
    // Without active adjustments the caller moves on to the automatic or plain preview.
    const auto a = active_adjustments(app, photo);
    if (!a) return std::nullopt;
    const auto full = render_entry(app.renders_hi, photo, &*a);
    const auto small = render_entry(app.renders_lo, photo, &*a);
    // The small render is refreshed only when neither size matches the current adjustments, so a
    // matching full render spares the work.
    if (!full && !small) refresh_render_lo(app, photo, *a);
    // A preview that never decoded is not rendered again and again: the full render waits for the preview.
    const bool decodable = app.full_images.count(photo) || texture_cache_peek(app.preview_textures, photo);
    // render_hi_busy is one flag for the whole application: at most one full render is started at
    // a time, whichever photo it is for.
    if (!full && !app.render_hi_busy && decodable) {
        const auto elapsed = Clock::now() - app.last_adjust_result;
        // adjust_changed is on while a slider is held, so a drag starts no full render, however
        // long it pauses. The extra nanosecond makes the wait strictly longer than the delay.
        if (!app.adjust_changed && elapsed >= RENDER_HI_DELAY + std::chrono::nanoseconds(1)) {
            // Set before the job is queued, otherwise the next frame could queue a second one.
            app.render_hi_busy = true;
            // This frame's repaints were scheduled before the job started: the next frame looks for its result.
            quor::request_repaint(RENDER_POLL_PERIOD);
            const auto img = app.full_images.find(photo);
            // The job runs on another thread after this frame, so it gets copies of the sender,
            // path and adjustments and never a reference to `app`.
            Sender<RenderResult> tx = app.render_tx;
            const AdjustParams params = *a;
            // An entry can exist and hold a null image; that case, like a missing entry, goes to
            // the job that decodes for itself.
            if (img != app.full_images.end() && img->second) {
                // Sharing ownership keeps the pixels alive for the job even if full_images drops
                // its entry meanwhile.
                std::shared_ptr<const RgbaImage> image = img->second;
                run_on_pool([tx, photo, image, params] { render_job(tx, photo, image, params, false); });
            } else {
                run_on_pool([tx, photo, params] { decode_render_job(tx, photo, params, false); });
            }
        } else {
            // Nothing else would bring a frame once the slider rests: ask for the one that starts the render.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(RENDER_HI_DELAY - elapsed);
            // The cast drops the fraction, and the added millisecond makes up for it: after 25.4
            // ms, 14.6 remain, cut to 14, so the frame comes after 15, at 40.4. Once the delay has
            // passed but a slider is still held, it asks again every millisecond.
            quor::request_repaint(std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
        }
    }
    // An exact full render wins. After that, a small render is taken even if its adjustments are
    // out of date, then an old full one, so the picture does not jump back to the unadjusted photo
    // while new renders are on their way.
    if (full) return full;
    if (const auto lo = render_entry(app.renders_lo, photo, nullptr)) return lo;
    return render_entry(app.renders_hi, photo, nullptr);
}

// Step 5: automatic adjustments while "Auto" is on.
std::optional<quor::Texture> auto_texture(App& app, const std::string& photo) {
    if (!app.loupe_auto) return std::nullopt;
    // A photo found in any of these four collections gets no new job, which keeps a running,
    // finished or failed one from being started again on every frame.
    if (!app.auto_previews.count(photo) && !app.pending_auto.count(photo) && !app.stale_auto.count(photo) &&
        !app.preview_failures.count(photo)) {
        // Marked before the job is queued, so the next frame already sees it as under way.
        app.pending_auto.insert(photo);
        quor::request_repaint(RENDER_POLL_PERIOD);  // as for the full render above
        // Stays null when the photo has not been decoded yet; the job is started all the same and
        // receives the null pointer.
        std::shared_ptr<const RgbaImage> image;
        if (const auto it = app.full_images.find(photo); it != app.full_images.end()) image = it->second;
        Sender<AutoAdjustResult> tx = app.auto_tx;
        run_on_pool([tx, photo, image] { auto_adjust_job(tx, photo, image); });
    }
    const auto it = app.auto_previews.find(photo);
    // An entry may hold no texture. It still blocks a new job above, and the caller falls back to
    // the plain preview.
    if (it != app.auto_previews.end() && it->second) return it->second;
    return std::nullopt;
}

// [SECTION] Overlays --------------------------------------------------------------------------------------

void paint_cells(ImDrawList* dl, const ViewRect& image, std::uint32_t cols, std::uint32_t rows,
                 const std::vector<OverlayCell>& cells) {
    // Fills the given cells of a grid stretched over `image`.
    if (cols == 0 || rows == 0) return;
    const ImU32 danger = role(Role::danger);
    for (const OverlayCell& c : cells) {
        // Cells out of range are skipped: in a grid of 8 x 6 the last valid index is 47.
        if (c.index >= cols * rows) continue;
        const ViewRect r = overlay_cell_rect(image, cols, rows, c.index);
        ImU32 colour = 0;
        switch (c.tint) {
            case OverlayTint::White: colour = IM_COL32(255, 255, 255, c.alpha); break;
            case OverlayTint::Black: colour = IM_COL32(0, 0, 0, c.alpha); break;
            // Keeps the theme's red, green and blue and replaces its alpha with the cell's own.
            case OverlayTint::Danger: colour = (danger & ~IM_COL32_A_MASK) | (ImU32(c.alpha) << IM_COL32_A_SHIFT); break;
        }
        dl->AddRectFilled(rect_min(r), rect_max(r), colour);
    }
}

// Paints only maps that are already there; a missing one is skipped without being requested. The
// blur cells come last and so lie over the clipping cells.
void paint_overlays(App& app, ImDrawList* dl, const std::string& photo, const ViewRect& image) {
    if (app.show_highlights || app.show_shadows) {
        const auto it = app.clipping_maps.find(photo);
        if (it != app.clipping_maps.end()) {
            const ClippingMaps& m = it->second;
            paint_cells(dl, image, m.cols, m.rows,
                        clipping_cells(m.highlight_share, m.shadow_share, app.show_highlights, app.show_shadows));
        }
    }
    if (app.show_blur) {
        const auto it = app.focus_maps.find(photo);
        if (it != app.focus_maps.end()) paint_cells(dl, image, it->second.cols, it->second.rows, blur_cells(it->second.values));
    }
}

// [SECTION] Chrome (information box, zoom band, toggles) -------------------------------------------------

// The information box's three lines (the second and third empty without EXIF) and their faces.
struct InfoLines {
    std::array<std::string, 3> text;
    std::array<ImVec2, 3> size{};
};
// These three tables and InfoLines are read with the same index: 0 for the name, 1 for the camera,
// 2 for the exposure.
constexpr std::array<FontFamily, 3> INFO_FACES = {FontFamily::GeistMedium, FontFamily::Proportional,
                                                  FontFamily::Monospace};
constexpr std::array<float, 3> INFO_SIZES = {13.0f, 11.5f, 11.5f};
constexpr std::array<float, 3> INFO_GAPS = {0.0f, 4.0f, 3.0f};  // above each line, after the one before

// Measures each line once. The box's layout and its drawing both use these sizes, so they cannot
// disagree about how much room a line takes.
InfoLines info_lines(App& app, const std::string& photo) {
    InfoLines l;
    l.text[0] = file_name_of(photo);
    if (const auto e = app.exif.find(photo); e != app.exif.end()) {
        l.text[1] = camera_line(e->second);
        l.text[2] = exposure_line(e->second);
    }
    for (std::size_t i = 0; i < 3; ++i) l.size[i] = measure_text(INFO_FACES[i], INFO_SIZES[i], l.text[i]);
    return l;
}

// The name line always, the others when not empty: their widths, and the box's height with the first of them
// (10 points of padding above and below, the gaps between the lines).
InfoBoxNeeds info_needs(const InfoLines& l) {
    InfoBoxNeeds n;
    float h = 20.0f;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0 && l.text[i].empty()) continue;
        h += (n.heights.empty() ? 0.0f : INFO_GAPS[i]) + l.size[i].y;
        n.line_widths.push_back(l.size[i].x);
        n.heights.push_back(h);
    }
    return n;
}

// `lines` is how many lines the box has room for. The rule for skipping empty lines must stay the
// same as in info_needs, or the text would not fit the height worked out there.
void draw_info_box(ImDrawList* dl, const InfoLines& l, const ViewRect& box, std::size_t lines) {
    const ImVec2 b0 = rect_min(box), b1 = rect_max(box);
    dl->AddRectFilled(b0, b1, role(Role::window_fill), 6);
    stroke_inside(dl, b0, b1, role(Role::border), 6, 1);
    const float x = b0.x + 12;
    // 12 points of padding on each side.
    const float room = box.width() - 24;
    float y = b0.y + 10;
    bool cut = false;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0 && l.text[i].empty()) continue;
        // Only a line with text reaches this point, so `cut` means that something readable was
        // left out.
        if (shown == lines) {
            cut = true;
            continue;
        }
        // The first line shown takes no gap, as in info_needs.
        if (shown > 0) y += INFO_GAPS[i];
        const ImU32 colour = role(i == 0 ? Role::text : Role::secondary_text);
        if (l.size[i].x <= room) {
            draw_text_at(dl, {x, y}, INFO_FACES[i], INFO_SIZES[i], colour, l.text[i]);
        } else {
            ImFont* font = quor::font_of(INFO_FACES[i], INFO_SIZES[i]);
            draw_text_at(dl, {x, y}, INFO_FACES[i], INFO_SIZES[i], colour,
                         quor::ellipsize(font, INFO_SIZES[i], l.text[i], room));
            cut = true;
        }
        y += l.size[i].y;
        ++shown;
    }
    // The tooltip with the full text appears only when a line was shortened or dropped. The box is
    // painted and is not an ImGui item, so the hover is tested against its rectangle.
    if (!cut || !ImGui::IsMouseHoveringRect(b0, b1)) return;
    std::string whole;
    for (std::size_t i = 0; i < 3; ++i)
        if (i == 0 || !l.text[i].empty()) whole += (whole.empty() ? "" : "\n") + l.text[i];
    ImGui::SetTooltip("%s", whole.c_str());
}

// Carries the hover results from chrome_input, which runs before the picture is drawn, to the
// painting, which runs after it.
struct ChromeState {
    bool minus_hovered = false, fit_hovered = false, plus_hovered = false;
    std::array<bool, 4> toggle_hovered{};
};

// The ID is separate from the labels so that a toggle keeps its identity when the language
// changes.
struct ToggleRow {
    const char* fr;
    const char* en;
    const char* id;
    const char* icon;  // what a toggle without its label shows
};
// The position is the toggle's identity: toggle_flag, the colours in draw_toggles and the
// rectangles in LoupeChrome all go by the same index.
constexpr std::array<ToggleRow, 4> TOGGLES = {{
    {"Flou", "Blur", "loupe_t_blur", "crosshair"},
    {"Hautes", "Highs", "loupe_t_over", "sun"},
    {"Basses", "Lows", "loupe_t_under", "moon"},
    {"Auto", "Auto", "loupe_t_auto", "sparkles"},
}};

// Returns a pointer so that callers can both read and flip the flag. Any index other than 0, 1 or
// 2 gives "Auto".
bool* toggle_flag(App& app, int i) {
    switch (i) {
        case 0: return &app.show_blur;
        case 1: return &app.show_highlights;
        case 2: return &app.show_shadows;
        default: return &app.loupe_auto;
    }
}

// One click area at a fixed place; returns whether it was clicked and reports the hover.
bool place_button(const char* id, ImVec2 min, ImVec2 max, bool& hovered) {
    // Moves the layout cursor and does not restore it; draw_loupe puts it back after the last of
    // these buttons.
    ImGui::SetCursorScreenPos(min);
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f)));
    hovered = ImGui::IsItemHovered();
    return clicked;
}

// The chrome's click areas come before the view's own, so that they take the pointer over it.
ChromeState chrome_input(App& app, const LoupeChrome& chrome) {
    ChromeState st;
    if (chrome.zoom_band) {
        const ViewRect& z = *chrome.zoom_band;
        // Two 24-point buttons sit 6 points in from the band's ends, and everything between them
        // is the "fit" area. draw_zoom_band repeats these offsets, so the two must be changed
        // together.
        const float cy = (z.y0 + z.y1) * 0.5f;
        // The steps are near inverses but not exact ones: 1 x 1.18 x 0.85 = 1.003. The pan is left
        // as it is.
        if (place_button("loupe_minus", {z.x0 + 6, cy - 12}, {z.x0 + 30, cy + 12}, st.minus_hovered))
            app.zoom = clamp_zoom(app.zoom * 0.85f);
        if (st.minus_hovered) ImGui::SetTooltip("%s", tr("Réduire", "Zoom out"));
        if (place_button("loupe_fit", {z.x0 + 30, z.y0}, {z.x1 - 30, z.y1}, st.fit_hovered)) {
            // Zoom 1 with no pan is the fitted state, the same one a new photo starts in.
            app.zoom = 1;
            app.pan = {};
        }
        if (st.fit_hovered) ImGui::SetTooltip("%s", tr("Ajuster à l'écran", "Fit to screen"));
        if (place_button("loupe_plus", {z.x1 - 30, cy - 12}, {z.x1 - 6, cy + 12}, st.plus_hovered))
            app.zoom = clamp_zoom(app.zoom * 1.18f);
        if (st.plus_hovered) ImGui::SetTooltip("%s", tr("Agrandir", "Zoom in"));
    }
    if (chrome.toggles) {
        for (int i = 0; i < 4; ++i) {
            const ViewRect& t = (*chrome.toggles)[static_cast<std::size_t>(i)];
            bool hovered = false;
            // The flag flips before the toggles are painted, so the new state shows in the same
            // frame.
            if (place_button(TOGGLES[i].id, rect_min(t), rect_max(t), hovered)) *toggle_flag(app, i) = !*toggle_flag(app, i);
            // A toggle without its label names itself in a tooltip.
            if (hovered && chrome.compact_toggles) ImGui::SetTooltip("%s", tr(TOGGLES[i].fr, TOGGLES[i].en));
            st.toggle_hovered[i] = hovered;
        }
    }
    return st;
}

// Painted after both the buttons and the wheel have acted, so the label shows this frame's zoom.
void draw_zoom_band(App& app, ImDrawList* dl, const ViewRect& z, const ChromeState& st) {
    dl->AddRectFilled(rect_min(z), rect_max(z), role(Role::window_fill), 6);
    stroke_inside(dl, rect_min(z), rect_max(z), role(Role::border), 6, 1);
    const float cy = (z.y0 + z.y1) * 0.5f;
    const ImVec2 m0{z.x0 + 6, cy - 12}, m1{z.x0 + 30, cy + 12};
    const ImVec2 p0{z.x1 - 30, cy - 12}, p1{z.x1 - 6, cy + 12};
    if (st.minus_hovered) dl->AddRectFilled(m0, m1, role(Role::hover_fill), 4);
    if (st.fit_hovered) dl->AddRectFilled({z.x0 + 30, z.y0}, {z.x1 - 30, z.y1}, role(Role::hover_fill), 4);
    if (st.plus_hovered) dl->AddRectFilled(p0, p1, role(Role::hover_fill), 4);
    // A 14-point icon in a 24-point button leaves 5 on each side.
    quor::draw_icon(dl, "zoom-out", {m0.x + 5, m0.y + 5}, 14, role(Role::secondary_text));
    quor::draw_icon(dl, "zoom-in", {p0.x + 5, p0.y + 5}, 14, role(Role::secondary_text));
    const std::string label = zoom_label(app.zoom, quor::current_lang() == quor::Lang::En);
    const ImVec2 ls = measure_text(FontFamily::GeistMonoMedium, 12, label);
    draw_text_at(dl, {(z.x0 + z.x1) * 0.5f - ls.x * 0.5f, cy - ls.y * 0.5f}, FontFamily::GeistMonoMedium, 12,
                 role(Role::text), label);
}

// Reads chrome.toggles without a check; the caller must make sure it is set.
void draw_toggles(App& app, ImDrawList* dl, const LoupeChrome& chrome, const ChromeState& st) {
    for (int i = 0; i < 4; ++i) {
        const bool active = *toggle_flag(app, i);
        const bool hovered = st.toggle_hovered[i];
        const ViewRect& t = (*chrome.toggles)[static_cast<std::size_t>(i)];
        const ImVec2 t0 = rect_min(t), t1 = rect_max(t);
        Role fill = Role::window_fill, stroke = Role::border, text = Role::secondary_text;
        // Active wins over hovered. Blur and Auto have colours of their own, while the two
        // clipping toggles share a neutral one and are told apart by their dots.
        if (active && i == 0) fill = Role::danger_fill, stroke = Role::danger, text = Role::danger;
        else if (active && i == 3) fill = Role::accent_fill, stroke = Role::accent, text = Role::accent;
        else if (active) fill = Role::shade_fill, stroke = Role::hover_border, text = Role::text;
        else if (hovered) fill = Role::hover_fill, stroke = Role::hover_border, text = Role::text;
        dl->AddRectFilled(t0, t1, role(fill), 6);
        stroke_inside(dl, t0, t1, role(stroke), 6, 1);
        const float cy = (t0.y + t1.y) * 0.5f;
        if (chrome.compact_toggles) {
            // Too small for its label: its icon, in the label's colour, tells the four apart.
            constexpr float ICON = 14.0f;
            quor::draw_icon(dl, TOGGLES[i].icon, {(t0.x + t1.x - ICON) * 0.5f, cy - ICON * 0.5f}, ICON, role(text));
            continue;
        }
        ImU32 dot = role(Role::muted_text);
        if (active) {
            // Reached only when active; an inactive toggle keeps the muted dot.
            switch (i) {
                case 0: dot = role(Role::danger); break;
                case 1: dot = IM_COL32_WHITE; break;
                case 2: dot = IM_COL32(0, 0, 0, 255); break;
                default: dot = role(Role::accent); break;
            }
        }
        dl->AddCircleFilled({t0.x + 14, cy}, 5, dot, 16);
        dl->AddCircle({t0.x + 14, cy}, 5, role(Role::hover_border), 16, 1);
        const char* label = tr(TOGGLES[i].fr, TOGGLES[i].en);
        const ImVec2 ls = measure_text(FontFamily::GeistMedium, 12, label);
        draw_text_at(dl, {t0.x + 26, cy - ls.y * 0.5f}, FontFamily::GeistMedium, 12, role(text), label);
    }
}

// A one-line status text of the view at its place (centred on `centre_x` with its top at `top`), moved and cut
// so that it covers none of the chrome; left out when there is no room for it.
void draw_view_text(ImDrawList* dl, const quor::PlacedArea& area, const ViewRect& r, const LoupeChrome& chrome,
                    float centre_x, float top, float size, std::string_view text) {
    ImFont* font = quor::font_of(FontFamily::Proportional, size);
    const ImVec2 ts = quor::text_size(font, size, text);
    // The last argument is 40 or the text's own width if smaller: 40 for a text 200 wide, 25 for
    // one 25 wide, so a short text is not held to more room than it needs.
    const auto place = loupe_text_place(r, chrome, centre_x, top, ts.x, ts.y, std::min(ts.x, 40.0f));
    if (!place) return;
    const std::string shown = quor::ellipsize(font, size, text, place->width());
    quor::log_placed(area, {rect_min(*place), rect_max(*place)});
    draw_text_at(dl, rect_min(*place), FontFamily::Proportional, size, role(Role::secondary_text), shown);
}

}  // namespace

// [SECTION] Loupe -------------------------------------------------------------------------------------------

void draw_loupe(App& app) {
    // Runs in a fixed order: request missing data, choose the picture, lay out the chrome and take
    // its clicks, take the view's own input, draw the picture, then paint the chrome over it.
    const auto focused = focused_photo(app);
    if (!focused) return;
    const std::string photo = *focused;

    // Both requests are repeated on each frame in which the data is still absent, so they have to
    // cope with being called while one is under way.
    if (!texture_cache_peek(app.preview_textures, photo)) request_full_image(app, photo);
    if (!app.exif.count(photo)) request_exif(app, photo);

    // Zoom and pan belong to the photo on show: moving to another one returns to the fitted state.
    if (!app.loupe_photo || !path_equal(*app.loupe_photo, photo)) {
        app.zoom = 1;
        app.pan = {};
        app.loupe_photo = photo;
    }

    const auto adjusted = adjusted_texture(app, photo);
    // Called even when an adjusted texture exists, so an automatic job can start although its
    // result would not be shown yet.
    const auto automatic = auto_texture(app, photo);
    std::optional<quor::Texture> tex;
    // Stays false when only the thumbnail, or nothing, is available; that is what brings up the
    // "Loading preview" text below.
    bool ready = false;
    if (adjusted) {
        tex = adjusted;
        ready = true;
    } else if (automatic) {
        tex = automatic;
        ready = true;
    } else if (const auto preview = preview_texture(app, photo); preview && *preview) {
        tex = preview;
        ready = true;
    } else if (const auto t = app.thumb_textures.find(photo); t != app.thumb_textures.end() && t->second) {
        tex = t->second;
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ViewRect r{origin.x, origin.y, origin.x + std::max(avail.x, 0.0f), origin.y + std::max(avail.y, 0.0f)};
    const Vec2f c = r.centre();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // No information box in crop mode.
    std::optional<InfoLines> info;
    if (!app.crop_mode) info = info_lines(app, photo);
    // Laid out before any input, so that the click areas, the status texts and the painting all
    // use the same rectangles.
    const LoupeChrome chrome = loupe_chrome(r, info ? std::optional(info_needs(*info)) : std::nullopt);
    const quor::PlacedArea area = quor::placed_area({rect_min(r), rect_max(r)});
    const ChromeState chrome_state = chrome_input(app, chrome);
    // The buttons above moved the cursor. The view's own button must start at the origin again and
    // cover the whole area.
    ImGui::SetCursorScreenPos(origin);
    ImGui::InvisibleButton("loupe_view", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)));
    // These queries refer to the last item submitted, so they must directly follow the view's
    // button.
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool activated = ImGui::IsItemActivated();
    const bool deactivated = ImGui::IsItemDeactivated();
    const bool double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // Claims the wheel for the zoom, so that it does not scroll the window as well.
    if (hovered) ImGui::SetItemUsingMouseWheel();
    const ImGuiIO& io = ImGui::GetIO();

    const bool failed = app.preview_failures.count(photo) > 0;
    // The failure mark appears only when there is nothing to show: a photo whose preview failed
    // but which has a thumbnail still shows that.
    if (!tex && failed) {
        const float s = 44;
        draw_failure_mark(dl, {c.x - s, c.y - s}, {c.x + s, c.y + s}, 6);
        // Why, under the mark.
        if (const std::string why = failure_text(app, photo); !why.empty())
            draw_view_text(dl, area, r, chrome, c.x, c.y + s + 8, 12, why);
    } else if (!tex) {
        const char* text = tr("Chargement…", "Loading…");
        const float h = measure_text(FontFamily::Proportional, 13, text).y;
        draw_view_text(dl, area, r, chrome, c.x, c.y - h * 0.5f, 13, text);
    } else {
        // Crop mode ignores the stored crop and uses the default rectangle; otherwise the stored
        // crop decides which part of the texture is drawn and the size it is fitted by.
        const CropRect src = app.crop_mode ? CropRect{} : crop_rect_for(app, photo);
        const Vec2f cs = cropped_size(src, static_cast<float>(tex->width), static_cast<float>(tex->height));
        if (!app.crop_mode) {
            if (hovered && io.MouseWheel != 0) {
                // Without a valid pointer position there is no anchor to zoom about, and the
                // view's centre is passed as well.
                const std::optional<Vec2f> anchor =
                    ImGui::IsMousePosValid() ? std::optional<Vec2f>(Vec2f{io.MousePos.x, io.MousePos.y}) : std::nullopt;
                wheel_zoom_about(app.zoom, app.pan, io.MouseWheel * WHEEL_POINTS_PER_LINE, anchor, c);
            }
            // At the fitted size a drag does nothing. The small margin keeps rounding in the zoom
            // from counting as magnified.
            if (active && app.zoom > 1.001f) {
                app.pan.x += io.MouseDelta.x;
                app.pan.y += io.MouseDelta.y;
            }
            // Comes after the wheel and the drag, so a double click overrides both in its frame.
            if (double_clicked) {
                app.zoom = 1;
                app.pan = {};
            }
        }
        // Computed after the input above, so zoom and pan take effect in this frame. Without a
        // geometry neither the picture nor the crop overlay is drawn.
        if (const auto g = loupe_geometry(r, cs.x, cs.y, app.zoom, app.pan)) {
            // A zoomed or panned picture can be larger than the view; the clip keeps it and its
            // cells inside. It is popped before the crop overlay, which is drawn without it.
            dl->PushClipRect(rect_min(r), rect_max(r), true);
            if (g->shadow.x1 > g->shadow.x0 && g->shadow.y1 > g->shadow.y0)
                dl->AddRectFilled(rect_min(g->shadow), rect_max(g->shadow), role(Role::shadow), 3);
            dl->AddImage(texture_id(*tex), rect_min(g->image), rect_max(g->image), {src.left, src.top},
                         {src.right, src.bottom}, IM_COL32_WHITE);
            // The cells are spread over the whole drawn image, so outside crop mode they are left
            // out for a photo that has a crop, where only part of it is on screen.
            if (app.crop_mode || !app.records().crops.count(photo)) paint_overlays(app, dl, photo, g->image);
            dl->PopClipRect();
            if (app.crop_mode) {
                // The position where the left button last went down, not the current one: the
                // pointer may have moved since.
                const Vec2f press{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
                draw_crop_overlay(app, g->image, r, {active, activated, deactivated, press,
                                                     {io.MouseDelta.x, io.MouseDelta.y}});
            }
        }
    }

    // Shown along with a thumbnail, and also together with the central "Loading…" when there is no
    // picture at all.
    if (!ready && !failed) {
        const char* text = tr("Chargement de l'aperçu…", "Loading preview…");
        const float h = measure_text(FontFamily::Proportional, 12.5f, text).y;
        draw_view_text(dl, area, r, chrome, c.x, r.y1 - 28 - h, 12.5f, text);
    }
    // The layout may leave out any part of the chrome, so each is checked. They are painted last
    // to lie over the picture, although their clicks were taken before it.
    if (chrome.info && info) {
        quor::log_placed(area, {rect_min(*chrome.info), rect_max(*chrome.info)});
        draw_info_box(dl, *info, *chrome.info, chrome.info_lines);
    }
    if (chrome.zoom_band) {
        quor::log_placed(area, {rect_min(*chrome.zoom_band), rect_max(*chrome.zoom_band)});
        draw_zoom_band(app, dl, *chrome.zoom_band, chrome_state);
    }
    if (chrome.toggles) {
        for (const ViewRect& t : *chrome.toggles) quor::log_placed(area, {rect_min(t), rect_max(t)});
        draw_toggles(app, dl, chrome, chrome_state);
    }
}

}  // namespace vn
