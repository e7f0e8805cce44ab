// The inspector: six collapsible sections about the focused photo (histogram, local AI, adjustments,
// rating, IPTC batch, metadata). This file holds the section frame, the histogram and the metadata.
//
// Index:
//   [SECTION] Section frame
//   [SECTION] Histogram
//   [SECTION] Metadata
//   [SECTION] Inspector
#include <filesystem>
#include <system_error>

#include "app/ai/ai_ui.h"
#include "app/common/shared_widgets.h"
#include "app/views/inspector_sections.h"
#include "app/library/library.h"
#include "app/shell/sections.h"
#include "app/views/view_texts.h"
#include "app/views/views.h"
#include "app/views/views_internal.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "widgets/widgets.h"

namespace vn {

using quor::FontFamily;
using quor::Role;
using quor::tr;

namespace {

// [SECTION] Section frame -----------------------------------------------------------------------------------

// Header strip: hover fill, upper-cased title, chevron; a click toggles the section. Returns the open flag
// read before the click, which decides this frame's contents.
bool section_header(App& app, const char* id, const char* title) {
    // The open state is keyed by the section's id rather than its title, so it does not depend on
    // the interface language.
    const bool open = is_section_open(app, id);
    // At least one point wide, because ImGui does not accept an invisible button of zero width.
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Every section's button is named "header"; the pushed id keeps them distinct.
    ImGui::PushID(id);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("header", ImVec2(w, 30));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 p1{p0.x + w, p0.y + 30};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (hovered) dl->AddRectFilled(p0, p1, role(Role::hover_fill), 4);
    const std::string upper = quor::to_upper(title);
    const ImVec2 ts = measure_text(FontFamily::GeistMonoMedium, 10.5f, upper);
    draw_text_at(dl, {p0.x + 6, p0.y + 15 - ts.y * 0.5f}, FontFamily::GeistMonoMedium, 10.5f, role(Role::muted_text),
                 upper);
    // The 12-point chevron is centred 12 points from the right edge and halfway down the 30-point
    // strip.
    quor::draw_icon(dl, open ? "chevron-down" : "chevron-right", {p1.x - 12 - 6, p0.y + 15 - 6}, 12,
                    role(Role::muted_text));
    // Toggled after `open` was read: the chevron and the contents agree in this frame, and both
    // change in the next.
    if (clicked) toggle_section(app, id);
    return open;
}

// The Dummy reserves one point of height in the layout, and the line is drawn at its middle, half
// a point down, so that it fills exactly that point.
void section_separator() {
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 1));
    ImGui::GetWindowDrawList()->AddLine({p.x, p.y + 0.5f}, {p.x + w, p.y + 0.5f}, role(Role::hairline), 1);
}

// [SECTION] Histogram ---------------------------------------------------------------------------------------

struct Channel {
    const char* letter_fr;
    const char* letter_en;
    std::uint8_t r, g, b;
};
// The order is a contract: the same index selects the colour here, the polygon's channel and the
// histogram's bins. Reordering this table alone would paint a curve in another channel's colour.
constexpr std::array<Channel, 3> CHANNELS = {{{"R", "R", 226, 109, 109}, {"V", "G", 111, 195, 135}, {"B", "B", 106, 167, 232}}};

// The curve as one quad per bin: the polygon is not convex.
void fill_under_curve(ImDrawList* dl, const std::vector<Vec2f>& pts, float bottom, ImU32 colour) {
    // ImGui draws everything textured; the font atlas's white pixel leaves the vertex colour
    // unchanged.
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    // n points give n - 1 quads, so `pts` must hold at least one point; a single one draws
    // nothing. For 256 points there are 255 quads, with 1530 indices and 1020 vertices. The
    // reservation must match exactly what the loop writes.
    const int quads = static_cast<int>(pts.size()) - 1;
    dl->PrimReserve(quads * 6, quads * 4);
    for (int i = 0; i < quads; ++i) {
        const Vec2f a = pts[i], b = pts[i + 1];
        // Read again for each quad, before its vertices are written, because PrimWriteVtx advances
        // the counter.
        const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
        dl->PrimWriteVtx({a.x, bottom}, uv, colour);
        dl->PrimWriteVtx({a.x, a.y}, uv, colour);
        dl->PrimWriteVtx({b.x, b.y}, uv, colour);
        dl->PrimWriteVtx({b.x, bottom}, uv, colour);
        // The vertices run bottom left, top left, top right, bottom right, so the two triangles
        // 0-1-2 and 0-2-3 share the diagonal. Each quad ends at the x where the next begins,
        // leaving no gap.
        for (int k : {0, 1, 2, 0, 2, 3}) dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
    }
}

// Draws the curves and a legend for the focused photo. With no photo, or none of its data in
// app.histograms, the frame shows a dash and the legend is given no means, so the section's height
// stays the same.
void draw_histogram_section(App& app) {
    const auto photo = focused_photo(app);
    const Histogram* hist = nullptr;
    if (photo) {
        // Points into the map without copying the bins; it is used during this call only.
        if (const auto it = app.histograms.find(*photo); it != app.histograms.end()) hist = &it->second;
    }
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 100));
    const ImVec2 p1{p0.x + w, p0.y + 100};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, role(Role::field_bg), 4);
    if (hist) {
        // One scale serves all three channels, so that their heights can be compared with each
        // other.
        const std::uint32_t scale = histogram_scale(*hist);
        for (int c = 0; c < 3; ++c) {
            // The alpha of 140 lets the curves drawn earlier show through where the channels
            // overlap.
            const auto pts = histogram_polygon(*hist, c, to_view_rect(p0, p1), scale);
            fill_under_curve(dl, pts, p1.y, IM_COL32(CHANNELS[c].r, CHANNELS[c].g, CHANNELS[c].b, 140));
        }
    } else {
        const ImVec2 ts = measure_text(FontFamily::Proportional, 12, "\u2014");
        draw_text_at(dl, {(p0.x + p1.x - ts.x) * 0.5f, (p0.y + p1.y - ts.y) * 0.5f}, FontFamily::Proportional, 12,
                     role(Role::muted_text), "\u2014");
    }
    dl->AddLine({p0.x, p1.y - 0.5f}, {p1.x, p1.y - 0.5f}, role(Role::border), 1);
    quor::add_space(6);

    quor::begin_row(18);
    for (int c = 0; c < 3; ++c) {
        const quor::Rect dot = quor::place_item(ImVec2(12, 12));
        ImGui::GetWindowDrawList()->AddCircleFilled({dot.min.x + 6, dot.min.y + 6}, 5,
                                                    IM_COL32(CHANNELS[c].r, CHANNELS[c].g, CHANNELS[c].b, 255), 16);
        std::optional<std::uint32_t> mean;
        if (hist) mean = histogram_mean_percent(hist->bins[c]);
        const std::string label = legend_label(tr(CHANNELS[c].letter_fr, CHANNELS[c].letter_en), mean);
        quor::add_label(label, role(Role::muted_text), quor::font_of(FontFamily::Monospace, 11), 11);
        quor::add_space(6);
    }
    quor::end_layout();
    quor::add_space(6);
    quor::add_space(6);
}

// [SECTION] Metadata ----------------------------------------------------------------------------------------

}  // namespace

// Called on each frame while the metadata section is open, so the last answer is kept in
// app.inspector_size. The disk is asked again only for another photo or once INSPECTOR_SIZE_PERIOD
// has passed. There is one entry, so alternating between two photos looks up each time.
std::optional<std::uint64_t> inspector_file_size(App& app, const std::string& photo, TimePoint now) {
    std::optional<LookedFileSize>& looked = app.inspector_size;
    if (!looked || looked->photo != photo || now - looked->looked_at >= INSPECTOR_SIZE_PERIOD) {
        std::error_code ec;
        // The error_code overload reports failure without throwing. Its return value then means
        // nothing, so `ec` decides whether a size is stored.
        const auto n = std::filesystem::file_size(photo, ec);
        // A failure is kept as an empty size with its time, so an unreadable file is not asked for
        // again on every frame either.
        looked = LookedFileSize{photo, ec ? std::nullopt : std::optional<std::uint64_t>(n), now};
    }
    return looked->size;
}

namespace {

void draw_metadata_section(App& app) {
    const auto photo = focused_photo(app);
    // Both stay empty when nothing is known. metadata_rows is still called, with a null EXIF
    // pointer, and decides which rows to show.
    std::optional<ExifInfo> exif;
    std::optional<std::uint64_t> size;
    if (photo) {
        if (const auto it = app.exif.find(*photo); it != app.exif.end()) exif = it->second;
        size = inspector_file_size(app, *photo, Clock::now());
    }
    quor::add_space(4);
    for (const MetadataRow& row : metadata_rows(photo, exif ? &*exif : nullptr, size)) {
        quor::begin_row(24);
        metadata_row_body(row.label, row.value);
        quor::end_layout();
    }
    quor::add_space(4);
    quor::add_space(6);
}

// A section's contents are drawn by a plain function taking only the app, so anything it must
// remember between frames has to live there.
struct Section {
    const char* id;  // key of the open state
    const char* fr;
    const char* en;
    void (*contents)(App&);
};
// The table's order is the order on screen. The ids are lookup keys, not texts: renaming one
// detaches the section from its stored open state.
constexpr Section SECTIONS[] = {
    {"histogramme", "Histogramme", "Histogram", draw_histogram_section},
    {"ia_locale", "IA locale", "Local AI", draw_ai_section},
    {"ajustements", "Ajustements", "Adjustments", draw_adjustments_section},
    {"evaluation", "Évaluation", "Rating", draw_evaluation_section},
    {"iptc", "IPTC (lot)", "IPTC (batch)", draw_iptc_section},
    {"metadonnees", "Métadonnées", "Metadata", draw_metadata_section},
};

}  // namespace

// [SECTION] Inspector -----------------------------------------------------------------------------------------

void draw_inspector(App& app) {
    // Contents run only for open sections, so a closed metadata section never asks for the file
    // size. The separator follows every section, open or closed.
    for (const Section& s : SECTIONS) {
        if (section_header(app, s.id, tr(s.fr, s.en))) {
            quor::add_space(2);
            s.contents(app);
        }
        section_separator();
    }
}

}  // namespace vn
