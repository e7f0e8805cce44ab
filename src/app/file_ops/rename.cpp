// Batch rename: the plan with its conflict test and its sidecars' routes, the run carried out on disk under
// its plan (src/transfer), the records moved through the library and the caches with them, and the rename
// window. UI thread only.
//
// Index:
//   [SECTION] Plan
//   [SECTION] Rename
//   [SECTION] Window
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/common/shared_widgets.h"
#include "app/common/tool_window.h"
#include "app/file_ops/file_ops.h"
#include "app/library/library.h"
#include "app/library_ui/library_ui.h"
#include "decoder/cache.h"
#include "i18n/i18n.h"
#include "icons/icons.h"
#include "theme/theme.h"
#include "transfer/transfer.h"
#include "vars/vars.h"
#include "widgets/input/input.h"
#include "widgets/widgets.h"
#include "platform/platform.h"
#include "platform/wording.h"
#include "xmp/xmp.h"

namespace vn {

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string join(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

std::string display_name(const std::string& path) { return display_file_name(path); }

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// [SECTION] Plan -----------------------------------------------------------------------------------------

namespace {

// What a rename does with the folder's sidecars, which the photos of the folder differing only by their
// extension share (a RAW file and its JPEG). A sidecar keeps its name while one of its photos keeps a name
// of that stem; otherwise it leaves it, with the first of its renamed photos (in plan order), for that
// photo's new sidecar name. Every other renamed photo that used it, under a stem of its own, gets a copy of
// it once the rename is carried out. The planner and the rename read the same routes, so that what the
// preview lets through is what the rename does. A sidecar of another letter case (IMG_1.XMP, the folder's
// SidecarCases) is the photo's like any other, and keeps its case under the new name (NEW_1.XMP).
struct SidecarRoute {
    std::string old_sidecar, new_sidecar;  // set for the items that change name
    bool takes = false;                    // this item's photo takes the sidecar along
    std::optional<std::string> copy_from;  // this item's photo gets a copy of that sidecar (its path once renamed)
};
struct SidecarRoutes {
    std::vector<SidecarRoute> items;       // by plan item
    std::unordered_set<std::string> kept;  // sidecar paths a photo keeps (its own, or a new one of that stem)
    std::set<std::string> leaving;         // old sidecar paths of renamed photos that no photo keeps
};

std::optional<std::string> renamed_path(const RenameItem& item) {
    if (item.new_name.empty()) return std::nullopt;
    std::string dest = join(folder_of(item.source), item.new_name);
    if (path_equal(dest, item.source)) return std::nullopt;
    return dest;
}

SidecarRoutes route_sidecars(const std::vector<std::string>& all_photos, const std::vector<RenameItem>& items,
                             const SidecarCases& cases) {
    SidecarRoutes r;
    r.items.resize(items.size());
    std::unordered_set<std::string> renamed;
    std::map<std::string, std::vector<std::size_t>> leavers;  // old sidecar -> items leaving its stem, plan order
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto dest = renamed_path(items[i]);
        if (!dest) continue;
        SidecarRoute& route = r.items[i];
        route.old_sidecar = sidecar_path(items[i].source, cases);
        route.new_sidecar = sidecar_path_as(*dest, route.old_sidecar);
        renamed.insert(items[i].source);
        if (path_equal(route.new_sidecar, route.old_sidecar)) r.kept.insert(route.old_sidecar);
        else leavers[route.old_sidecar].push_back(i);
    }
    r.kept.reserve(all_photos.size());
    for (const std::string& p : all_photos)
        if (!renamed.count(p)) r.kept.insert(sidecar_path(p, cases));
    for (const auto& [sidecar, group] : leavers) {
        const bool kept = r.kept.count(sidecar) != 0;
        if (!kept) r.leaving.insert(sidecar);
        // The first new sidecar name takes the sidecar itself when no photo keeps it; each other one gets a copy.
        std::set<std::string> served;
        for (std::size_t i : group) {
            SidecarRoute& route = r.items[i];
            if (!served.insert(ascii_lower(route.new_sidecar)).second) continue;  // shared with an earlier photo
            if (!kept && served.size() == 1) route.takes = true;
            else route.copy_from = kept ? sidecar : r.items[group.front()].new_sidecar;
        }
    }
    return r;
}

}  // namespace

RenamePlan plan_batch_rename(const App& app, const std::vector<TargetPhoto>& targets) {
    RenamePlan plan;
    std::set<std::string> current_paths;
    for (const TargetPhoto& t : targets) current_paths.insert(t.path);

    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetPhoto& t = targets[i];
        PatternContext ctx;
        ctx.source_path = t.path;
        auto ex = app.exif.find(t.path);
        ctx.exif_info = ex == app.exif.end() ? nullptr : &ex->second;
        const std::uint64_t seq = static_cast<std::uint64_t>(app.rename_seq_start) + i;
        ctx.seq = seq > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seq);
        ctx.stars = t.meta.stars;
        const std::string name = clean_file_name(expand_rename_pattern(app.rename_pattern, ctx));
        std::string_view file = path_file_name(t.path);
        std::size_t dot = file.rfind('.');
        std::string ext;
        if (dot != std::string_view::npos && dot != 0 && utf8_is_valid(file.substr(dot + 1)))
            ext = std::string(file.substr(dot + 1));
        RenameItem item{t.path, name.empty() ? std::string() : ext.empty() ? name : name + "." + ext};
        plan.items.push_back(std::move(item));
    }

    const SidecarCases& cases = open_sidecar_cases(app);
    const SidecarRoutes routes = route_sidecars(app.all_photos.items(), plan.items, cases);
    std::set<std::string> seen;
    std::map<std::string, std::string> sidecar_claims;  // new sidecar name (lower-cased) -> old sidecar name
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        RenameItem& item = plan.items[i];
        // The first cause found names the conflict: a duplicate before a name the folder holds.
        RenameConflict conflict = RenameConflict::None;
        auto mark = [&](RenameConflict why) {
            if (conflict == RenameConflict::None) conflict = why;
        };
        if (item.new_name.empty()) {
            mark(RenameConflict::EmptyName);
        } else if (item.new_name.size() > NAME_BYTES_MAX ||
                   path_file_name(sidecar_path(join(folder_of(item.source), item.new_name))).size() > NAME_BYTES_MAX) {
            // No file can take it: refused here rather than failing photo by photo on the disk.
            mark(RenameConflict::TooLong);
        } else {
            const bool fresh = seen.insert(ascii_lower(item.new_name)).second;
            if (!fresh) mark(RenameConflict::Duplicate);
            const std::string dest = join(folder_of(item.source), item.new_name);
            if (!path_equal(dest, item.source)) {
                if (fresh && entry_exists(dest) && !current_paths.count(dest)) mark(RenameConflict::Taken);
                // The sidecar's new name must be free too, or be a sidecar that leaves its name; two photos may
                // end on one sidecar name only when they share their sidecar already (A.CR2, A.JPG), and a
                // photo's sidecar never joins a photo that keeps its own.
                const SidecarRoute& route = routes.items[i];
                auto [claim, first] = sidecar_claims.try_emplace(ascii_lower(route.new_sidecar), route.old_sidecar);
                if (!first && !path_equal(claim->second, route.old_sidecar)) mark(RenameConflict::Duplicate);
                if (!path_equal(route.new_sidecar, route.old_sidecar)) {
                    // The name itself, and the sidecar a photo of the new name would read there (of another
                    // letter case, or the plain one beside a sidecar of another case).
                    const std::string standing = sidecar_path(dest, cases);
                    bool taken = false;
                    for (const std::string* s : {&route.new_sidecar, &standing}) {
                        if (!entry_exists(*s)) continue;
                        taken = true;
                        if (!routes.leaving.count(*s)) mark(RenameConflict::Taken);
                    }
                    if (!taken && (routes.kept.count(route.new_sidecar) || routes.kept.count(standing)) &&
                        entry_exists(route.old_sidecar))
                        mark(RenameConflict::Taken);
                }
            }
        }
        item.conflict = conflict;
        if (conflict != RenameConflict::None) ++plan.conflicts;
    }
    return plan;
}

std::string rename_conflict_text(const RenamePlan& plan) {
    if (plan.conflicts == 0) return {};
    auto only = [&](RenameConflict why) {
        return std::all_of(plan.items.begin(), plan.items.end(), [why](const RenameItem& item) {
            return item.conflict == RenameConflict::None || item.conflict == why;
        });
    };
    if (only(RenameConflict::TooLong))
        return fill_counts(quor::tr("{} nom(s) trop long(s) \xE2\x80\x94 raccourcissez le motif.",
                                    "{} name(s) too long \xE2\x80\x94 shorten the pattern."),
                           plan.conflicts);
    if (only(RenameConflict::Taken))
        return fill_counts(quor::tr("{} nom(s) d\xC3\xA9j\xC3\xA0 dans le dossier \xE2\x80\x94 changez le motif.",
                                    "{} name(s) already in the folder \xE2\x80\x94 change the pattern."),
                           plan.conflicts);
    return fill_counts(quor::tr("{} conflit(s) de nom \xE2\x80\x94 ajoutez {seq} ou changez le motif.",
                                "{} name conflict(s) \xE2\x80\x94 add {seq} or change the pattern."),
                       plan.conflicts);
}

// [SECTION] Rename ---------------------------------------------------------------------------------------

namespace {

// What the views and the workers keep by photo: the thumbnail, its failure, the EXIF summary and the
// analyses follow the photo to its new name.
struct TakenCaches {
    std::optional<quor::Texture> thumb;
    std::optional<std::string> thumb_failure;
    std::optional<ExifInfo> exif;
    std::optional<Histogram> histogram;
    std::optional<FocusMap> focus;
    std::optional<ClippingMaps> clipping;
    std::optional<std::pair<quor::Texture, AdjustParams>> render_hi, render_lo;
};

// What is cached under a name shows the photo that had it: dropped for the old and the new names alike.
void forget_name(App& app, const std::string& path) {
    if (auto tex = take_entry(app.preview_textures.entries, path)) quor::release_texture(tex->texture);
    app.thumb_released.erase(path);
    if (auto cached = thumbnail_cache_path(path)) ::unlink(cached->c_str());
}

void move_caches(App& app, const std::vector<std::pair<std::string, std::string>>& renamed) {
    // Everything is taken out first and put back after, so photos that exchange names keep their own.
    std::vector<TakenCaches> taken(renamed.size());
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const std::string& from = renamed[i].first;
        TakenCaches& t = taken[i];
        t.thumb = take_entry(app.thumb_textures, from);
        t.thumb_failure = take_entry(app.thumb_failures, from);
        t.exif = take_entry(app.exif, from);
        t.histogram = take_entry(app.histograms, from);
        t.focus = take_entry(app.focus_maps, from);
        t.clipping = take_entry(app.clipping_maps, from);
        t.render_hi = take_entry(app.renders_hi, from);
        t.render_lo = take_entry(app.renders_lo, from);
        app.full_images.erase(from);
        app.thumb_images.erase(from);
        if (auto tex = take_entry(app.auto_previews, from)) quor::release_texture(*tex);
        std::erase(app.full_image_order, from);
        std::erase(app.auto_preview_order, from);
        if (app.pending_full.count(from)) app.stale_full.insert(from);
        if (app.pending_auto.count(from)) app.stale_auto.insert(from);
    }
    for (const auto& [from, to] : renamed) {
        forget_name(app, from);
        forget_name(app, to);
        app.renamed_names.insert(from);
        app.renamed_names.insert(to);
    }
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        const std::string& to = renamed[i].second;
        TakenCaches& t = taken[i];
        if (t.thumb) {
            if (auto old = take_entry(app.thumb_textures, to)) quor::release_texture(*old);
            app.thumb_textures.emplace(to, *t.thumb);
        }
        put_entry(app.thumb_failures, to, std::move(t.thumb_failure));
        put_entry(app.exif, to, std::move(t.exif));
        put_entry(app.histograms, to, std::move(t.histogram));
        put_entry(app.focus_maps, to, std::move(t.focus));
        put_entry(app.clipping_maps, to, std::move(t.clipping));
        put_entry(app.renders_hi, to, std::move(t.render_hi));
        put_entry(app.renders_lo, to, std::move(t.render_lo));
    }
}

// The lists the views take their photos from (the displayed list, the compared photos) follow the photos to
// their new names, so that the rebuild of the displayed list finds the current photo again by its path.
void follow_renamed_photos(App& app, const std::vector<std::pair<std::string, std::string>>& renamed) {
    std::map<std::string, std::string> new_path(renamed.begin(), renamed.end());
    for (std::vector<std::string>* list : {&app.displayed, &app.compare_set})
        for (std::string& p : *list)
            if (const auto it = new_path.find(p); it != new_path.end()) p = it->second;
}

// The plan's items that change name, with their sidecars' routes.
std::vector<RenameMove> moves_of(const App& app, const RenamePlan& plan) {
    const SidecarRoutes routes = route_sidecars(app.all_photos.items(), plan.items, open_sidecar_cases(app));
    std::vector<RenameMove> moves;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        const RenameItem& item = plan.items[i];
        if (display_name(item.source) == item.new_name && utf8_is_valid(path_file_name(item.source))) continue;
        const SidecarRoute& route = routes.items[i];
        moves.push_back(RenameMove{i, item.source, item.new_name, route.old_sidecar, route.new_sidecar, route.takes,
                                   route.copy_from});
    }
    return moves;
}

}  // namespace

void apply_batch_rename(App& app, RenameStepHook hook) {
    const std::vector<TargetPhoto> targets = collect_targets(app, app.rename_scope);
    const RenamePlan plan = plan_batch_rename(app, targets);
    if (plan.conflicts != 0 || plan.items.empty()) return;
    app.rename_errors.clear();
    app.rename_outcome.reset();
    // The photo the user is on, which the rename carries to its new name (an open burst's member included,
    // though the burst closes).
    std::optional<std::string> current = current_photo(app);

    const std::string folder = folder_of(plan.items.front().source);  // the open folder's, as all its photos
    if (entry_exists(join(folder, RENAME_PLAN_NAME))) {
        // An earlier rename here left a photo parked: its plan is settled when the folder is opened again.
        app.rename_errors.push_back(named_line(RENAME_PLAN_NAME, UNFINISHED_RENAME));
        return;
    }
    // The state file must stay as it is now until the rename writes it: no save may be under way.
    save_pending_changes(app);

    RenameRun run = move_renamed_files(folder, moves_of(app, plan), std::move(hook));
    auto take_errors = [&] {
        for (std::string& line : run.errors) app.rename_errors.push_back(std::move(line));
        run.errors.clear();
    };
    take_errors();
    if (run.halted) return;  // cut short as a kill would: nothing more is done

    // The folder's sidecars of other letter cases as the rename left them (IMG_1.XMP is NEW_1.XMP now).
    SidecarCases cases_after = list_sidecar_cases(folder);
    move_caches(app, run.renamed);
    rename_photos(app, run.renamed, run.stranded,
                  cases_after.names.empty() ? nullptr : std::make_shared<const SidecarCases>(std::move(cases_after)));
    follow_renamed_photos(app, run.renamed);
    if (current)
        for (const auto& [from, to] : run.renamed)
            if (from == *current) {
                current = to;
                break;
            }
    app.open_burst.reset();
    app.loupe_photo.reset();
    app.burst_index = 0;

    const bool sidecars_unwritten =
        finish_rename(run, app.all_photos.items(), app.records().meta.items(), app.records().adjustments.items(),
                      app.records().crops.items(), open_sidecar_cases(app));
    take_errors();
    if (run.halted) return;
    if (sidecars_unwritten) ask_sidecars_again(app);
    refresh_displayed_list(app);
    app.rename_outcome = RenameOutcome{folder, run.renamed.size()};
    if (current && app.view != ViewMode::Compare)
        if (const auto it = std::find(app.displayed.begin(), app.displayed.end(), *current); it != app.displayed.end())
            app.current = static_cast<std::size_t>(it - app.displayed.begin());
}

// [SECTION] Window ---------------------------------------------------------------------------------------

void draw_rename_pattern_fields(std::string& pattern, std::uint32_t& seq_start) {
    ImGui::AlignTextToFramePadding();
    draw_label(quor::tr("Motif :", "Pattern:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_text_field("##vn_rename_pattern", pattern, 220.0f);
    ImGui::SameLine();
    draw_label(quor::tr("D\xC3\xA9" "but seq :", "Seq start:"), quor::Role::secondary_text);
    ImGui::SameLine();
    quor::add_drag_u32("##vn_rename_seq", seq_start, 1, 999999, 1.0f, 90.0f);
}

namespace {

// Widths for the two names of a preview row in `room` points: each whole while both fit, else the shorter
// whole when it takes at most half, and the other the rest.
std::pair<float, float> share_row(float room, float a, float b) {
    room = std::max(0.0f, room);
    if (a + b <= room) return {a, b};
    const float half = room * 0.5f;
    if (a <= half) return {a, room - a};
    if (b <= half) return {room - b, b};
    return {half, half};
}

}  // namespace

void draw_rename_preview(const std::string& name, const std::string& new_name, RenameConflict conflict) {
    // A row keeps to the window's width: long names are cut (whole in their tooltips), the marks stay whole.
    ImFont* font = quor::font_of(quor::FontFamily::Proportional, 11.5f);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float room = ImGui::GetContentRegionAvail().x;
    auto width_of = [&](std::string_view text) { return quor::text_size(font, 11.5f, text).x; };
    if (!new_name.empty() && name == new_name) {
        // The name the pattern gives already: the folder as it is.
        const char* unchanged = quor::tr("(inchang\xC3\xA9)", "(unchanged)");
        draw_label_cut(name, quor::Role::text, 11.5f, room - gap - width_of(unchanged));
        ImGui::SameLine();
        draw_label(unchanged, quor::Role::muted_text, 11.5f);
        return;
    }
    const char* mark = nullptr;
    if (new_name.empty()) mark = quor::tr("(nom vide)", "(empty name)");
    else if (conflict == RenameConflict::Taken) mark = quor::tr("(d\xC3\xA9j\xC3\xA0 dans le dossier)", "(already in the folder)");
    else if (conflict == RenameConflict::TooLong) mark = quor::tr("(plus de 255 octets)", "(over 255 bytes)");
    else if (conflict != RenameConflict::None) mark = quor::tr("(en double)", "(duplicate)");
    const float arrow = 12.0f;
    const float fixed = arrow + 2 * gap + (mark ? width_of(mark) + (new_name.empty() ? 0.0f : gap) : 0.0f);
    const auto [name_room, new_room] = share_row(room - fixed, width_of(name), new_name.empty() ? 0.0f : width_of(new_name));
    draw_label_cut(name, quor::Role::secondary_text, 11.5f, name_room);
    ImGui::SameLine();
    quor::add_icon("arrow-right", arrow, quor::color(quor::Role::muted_text));  // falls back to "circle-help"
    ImGui::SameLine();
    if (new_name.empty()) {
        draw_label(mark, quor::Role::danger, 11.5f);
        return;
    }
    // A row whose name cannot be used says why, in the danger colour.
    draw_label_cut(new_name, conflict == RenameConflict::None ? quor::Role::text : quor::Role::danger, 11.5f, new_room);
    if (!mark) return;
    ImGui::SameLine();
    quor::add_label(mark, quor::color(quor::Role::danger), font, 11.5f);
}

void draw_rename_window(App& app, float width, std::string_view icon, std::string_view title, bool& close) {
    begin_tool_window_body(width, icon, title, close);
    draw_scope_selector(app.rename_scope, app.displayed.size(), tagged_count(app));
    quor::add_space(6.0f);
    draw_rename_pattern_fields(app.rename_pattern, app.rename_seq_start);
    show_variables_window();
    quor::add_space(6.0f);

    const std::vector<TargetPhoto> targets = collect_targets(app, app.rename_scope);
    const RenamePlan plan = plan_batch_rename(app, targets);
    std::size_t missing = 0;
    for (const TargetPhoto& t : targets)
        if (!app.exif.count(t.path)) ++missing;

    for (std::size_t i = 0; i < plan.items.size() && i < 6; ++i) {
        ImGui::PushID(static_cast<int>(i));
        draw_rename_preview(display_name(plan.items[i].source), plan.items[i].new_name, plan.items[i].conflict);
        ImGui::PopID();
    }
    if (plan.items.size() > 6)
        draw_label(fill_counts(quor::tr("\xE2\x80\xA6 et {} autres", "\xE2\x80\xA6 and {} more"), plan.items.size() - 6),
              quor::Role::muted_text);
    if (missing != 0)
        draw_label(fill_counts(quor::tr("EXIF en cours de lecture pour {} photo(s) \xE2\x80\x94 les variables de date peuvent \xC3\xAAtre vides.",
                            "EXIF still being read for {} photo(s) \xE2\x80\x94 date variables may be empty."),
                   missing),
              quor::Role::warning);
    // The last rename of this folder, until the window closes or another one runs.
    if (app.rename_outcome && app.current_folder && path_equal(app.rename_outcome->folder, *app.current_folder)) {
        quor::add_space(4.0f);
        quor::add_label(fill_counts(quor::tr("Renommage termin\xC3\xA9 : {} photo(s)", "Rename finished: {} photo(s)"),
                                    app.rename_outcome->renamed),
                        quor::color(app.rename_errors.empty() ? quor::Role::success : quor::Role::warning));
    }
    if (close) app.rename_outcome.reset();
    if (!app.rename_errors.empty()) {
        quor::add_space(4.0f);
        draw_label(fill_counts(quor::tr("{} erreur(s)", "{} error(s)"), app.rename_errors.size()), quor::Role::danger);
        const std::size_t n = app.rename_errors.size();
        for (std::size_t k = 0; k < 3 && k < n; ++k)
            draw_label_wrapped(shown_text(app.rename_errors[n - 1 - k]), quor::Role::muted_text);
    }

    // A plan that changes no name (the rename just run, shown again) has nothing to do.
    const bool changes = std::any_of(plan.items.begin(), plan.items.end(), [](const RenameItem& item) {
        return display_name(item.source) != item.new_name || !utf8_is_valid(path_file_name(item.source));
    });
    const bool enabled = plan.conflicts == 0 && !app.job && !plan.items.empty() && changes;
    std::optional<DialogHint> hint;
    if (plan.conflicts == 0 && !plan.items.empty() && !changes)
        hint = DialogHint{quor::Tone::Neutral, quor::tr("Noms d\xC3\xA9j\xC3\xA0 en place", "Names already in place")};
    if (plan.conflicts != 0) hint = DialogHint{quor::Tone::Danger, rename_conflict_text(plan)};
    const std::string button = fill_counts(quor::tr("Renommer {} photo(s)", "Rename {} photo(s)"), plan.items.size());
    end_tool_window_body();
    quor::add_space(4.0f);
    ImGui::Separator();
    quor::add_space(6.0f);
    if (draw_dialog_host(enabled, button, "pencil", hint)) apply_batch_rename(app);
}

}  // namespace vn
