// The about box body: rights block, notice, licence list and companion product (see about.h).
#include "about/about.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "host/host.h"
#include "i18n/i18n.h"
#include "theme/theme.h"
#include "widgets/layout.h"
#include "widgets/widgets.h"

// Lays out and draws an about box body from top to bottom each time it is called, in immediate
// mode, with small helpers for bold text, links and licence rows. Two things last from one frame
// to the next: the logo texture, which the caller owns, and the measured height of the licence
// list, kept in Dear ImGui's window storage. A clicked link leads to open_url, which starts a
// child process and leaves the waiting to a detached thread. Drawing needs a current ImGui window,
// and the first call also needs a working texture factory because it decodes the logo.
extern "C" char** environ;

// The companion product's logo, embedded at build time (QuorFramework/assets/companion_logo.png).
namespace quor::embedded {
// Declared without a bound, so sizeof cannot give its length: the size constant has to describe
// the same bytes.
extern const unsigned char companion_logo[];
extern const std::size_t companion_logo_size;
}  // namespace quor::embedded

namespace quor {

namespace {

// Also the height assumed on the first frame, before the content has been measured.
constexpr float LICENCES_MAX_HEIGHT = 150.0f;  // points

// Looked up on each use rather than kept, because the font atlas can be rebuilt between frames.
ImFont* strong_font() { return font_of(FontFamily::GeistSemiBold, body_size()); }

void strong(std::string_view text, ImU32 colour) { add_wrapped(text, colour, strong_font(), body_size()); }
void strong_centred(std::string_view text, ImU32 colour) {
    add_wrapped_centred(text, colour, strong_font(), body_size());
}

// A link: the label in the hyperlink colour, underlined while hovered; a click opens the address.
void hyperlink(std::string_view label, const std::string& url) {
    ImFont* f = body_font();
    const float s = body_size();
    ImVec2 ts = text_size(f, s, label);
    // Taken before the early return below, so the number of ids used does not depend on whether
    // the link is visible.
    const ImGuiID id = next_auto_id();
    Rect r;
    if (!add_item(ts, id, r)) return;
    bool hovered = false, held = false;
    // With the default flags a click counts on release over the item, so pressing and then
    // dragging off the link cancels it.
    bool clicked = ImGui::ButtonBehavior(ImRect(r.min, r.max), id, &hovered, &held);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = faded(hyperlink_color());
    draw_text(dl, r.min, label, c, f, s);
    if (hovered) {
        dl->AddLine(ImVec2(r.min.x, r.max.y - 0.5f), ImVec2(r.max.x, r.max.y - 0.5f), c, 1.0f);
        set_hand_cursor();
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(url.c_str());
        ImGui::EndTooltip();
    }
    if (clicked) open_url(url);
}

void licence_row_body(const LicenceRow& row) {
    const float h = body_size();
    begin_row(h);
    add_label(row.name, faded(color(Role::text)), body_font(), h);
    // Nested in the row: it takes the width left by the name and places the licence against the
    // right edge. The two end_layout calls close this layout first, then the row.
    begin_rest_right_to_left();
    add_label(row.licence, faded(weak_text_color()), body_font(), h);
    end_layout();
    end_layout();
}

void show_licence_list(const AboutInfo& info) {
    strong(tr("Livré avec l'application", "Shipped with the application"), faded(color(Role::text)));
    for (const LicenceRow& row : framework_licence_rows()) licence_row_body(row);
    for (const LicenceRow& row : info.components) licence_row_body(row);
    if (!info.services.empty()) {
        add_space(6.0f);
        strong(tr("Services et données consultés en ligne", "Services and data used online"), faded(color(Role::text)));
        for (const LicenceRow& row : info.services) licence_row_body(row);
    }
    add_space(6.0f);
    add_wrapped(tr("Le texte intégral de chaque licence accompagne le composant concerné, dans le dossier "
                   "d'installation.",
                   "The full text of each licence travels with the component it covers, in the installation folder."),
                faded(weak_text_color()), body_font(), body_size());
}

// The licence list's scroll area: as tall as its content (measured in the previous frame), at most 150.
void licences_area(const AboutInfo& info) {
    const ImGuiID key = ImGui::GetID("quor_about_licences.height");
    // Fetched before BeginChild, so this is the parent window's storage; inside the child the same
    // call would return the child's own. The pointer is used again after EndChild.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const float content = st->GetFloat(key, LICENCES_MAX_HEIGHT);
    const float h = std::min(content, LICENCES_MAX_HEIGHT);
    // The floor of 1 matters because BeginChild reads a height of 0 as "use the remaining space"
    // and a negative one as a margin from the bottom.
    ImGui::BeginChild("quor_about_licences", ImVec2(0.0f, std::max(h, 1.0f)), false, ImGuiWindowFlags_NoBackground);
    show_licence_list(info);
    // The cursor position includes the scroll offset, so scrolling does not alter the measure. A
    // content of 90 gives an area 90 high in the next frame; one of 400 is stored as 400, but the
    // area stays at 150 and scrolls.
    const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    st->SetFloat(key, std::max(used, 1.0f));
}

Texture decode_logo() {
    // One transparent pixel, which remains the result if any decoding step below fails.
    std::vector<std::uint8_t> rgba{0, 0, 0, 0};
    std::uint32_t w = 1, h = 1;
    SDL_RWops* rw = SDL_RWFromConstMem(embedded::companion_logo, static_cast<int>(embedded::companion_logo_size));
    // The 1 makes SDL_image close the stream itself, even when loading fails, so it must not be
    // closed again here.
    if (SDL_Surface* s = rw ? IMG_Load_RW(rw, 1) : nullptr) {
        // On a little-endian machine this format puts the bytes in memory as R, G, B, A, the order
        // the texture upload expects.
        if (SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0)) {
            w = static_cast<std::uint32_t>(c->w);
            h = static_cast<std::uint32_t>(c->h);
            rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
            SDL_LockSurface(c);
            for (std::uint32_t y = 0; y < h; ++y) {
                // Rows are copied one at a time because the surface's pitch may exceed width * 4,
                // while the texture takes rows with no padding.
                const auto* src = static_cast<const std::uint8_t*>(c->pixels) + static_cast<std::size_t>(y) * c->pitch;
                std::copy(src, src + w * 4, rgba.data() + static_cast<std::size_t>(y) * w * 4);
            }
            SDL_UnlockSurface(c);
            SDL_FreeSurface(c);
        }
        SDL_FreeSurface(s);
    }
    return create_texture(rgba.data(), w, h);
}

void companion(std::optional<Texture>& logo) {
    // Filled even when decoding failed, so a bad image is not decoded again in every frame.
    if (!logo) logo = decode_logo();
    const Texture& t = *logo;
    // Scaled to fit 260 x 57 with its aspect ratio kept.
    float w = 260.0f, h = 57.0f;
    if (t.width > 0 && t.height > 0) {
        const float sx = 260.0f / static_cast<float>(t.width);
        const float sy = 57.0f / static_cast<float>(t.height);
        // The smaller factor fits both limits: a 520 x 57 image gives 0.5 and 1, so it is drawn at
        // 260 x 28.5. The 1 x 1 fallback gives 57 x 57, an empty square.
        const float k = std::min(sx, sy);
        w = static_cast<float>(t.width) * k;
        h = static_cast<float>(t.height) * k;
    }
    begin_centred_column();
    begin_framed_row(ImVec2(w, h), Margin{12.0f, 10.0f}, 8.0f, IM_COL32(247, 247, 248, 255), 0);
    Rect r;
    // add_item comes first so that the space is reserved even when there is no texture to draw.
    if (add_item(ImVec2(w, h), 0, r) && t)
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id)), r.min,
                                             r.max, ImVec2(0, 0), ImVec2(1, 1), faded(IM_COL32_WHITE));
    end_framed_row();
    end_layout();
}

void show_companion_promo() {
    begin_centred_column();
    std::string text = tr("Kordavel, du même éditeur : ", "Kordavel, from the same publisher: ");
    text += tr("le carnet de terrain qui relie vos mesures, vos photos et vos notes.",
               "the field notebook that ties your measurements, photos and notes together.");
    add_wrapped_centred(text, faded(color(Role::text)), body_font(), body_size());
    add_space(4.0f);
    hyperlink("kordavel.example", "https://kordavel.example/");
    end_layout();
}

}  // namespace

namespace {
// What the framework itself is built from, with the licences those components are distributed under.
const std::vector<LicenceRow> FRAMEWORK_ROWS = {
        {"Dear ImGui", "MIT"},
        {"SDL2, SDL2_image", "Zlib"},
        {"Geist, Geist Mono (Vercel)", "OFL-1.1"},
        {"Lucide icons", "ISC"},
        {"DejaVu Sans", "Bitstream-Vera"},
        {"FreeType", "FTL"},
        {"libpng, zlib", "Libpng AND Zlib"},
        {"stb_image", "MIT"},
};
}  // namespace

// The list is built during static initialisation, so it must not be read from another file's
// static initialisers.
const std::vector<LicenceRow>& framework_licence_rows() { return FRAMEWORK_ROWS; }

void show_about_body(std::optional<Texture>& logo, const AboutInfo& info) {
    // Scopes the ids made below, including the key of the stored list height, so changing this
    // string also changes that key.
    ImGui::PushID("quor_about_body");
    // 1. Rights block
    begin_centred_column();
    strong_centred(info.rights_notice, faded(color(Role::text)));
    add_wrapped_centred(tr("Tous droits réservés.", "All rights reserved."), faded(weak_text_color()), body_font(),
                        body_size());
    add_space(2.0f);
    hyperlink(info.site_label, info.site_url);
    end_layout();
    add_space(10.0f);
    add_separator();
    add_space(8.0f);
    // 2. Notice
    strong(tr("Logiciel expérimental, en cours de développement", "Experimental software, under development"),
           faded(color(Role::danger)));
    add_space(3.0f);
    add_wrapped(tr("Il n'est destiné ni à un environnement de production, ni à un usage critique. Son utilisation se "
                   "fait aux risques de l'utilisateur : aucune garantie n'est donnée, ni sur son fonctionnement, ni sur "
                   "l'exactitude de ce qu'il affiche ou exporte. Vérifiez toute valeur avant d'en tirer une décision "
                   "technique.",
                   "It is intended neither for production nor for safety-critical use. You use it at your own risk: no "
                   "warranty is given, either that it works or that what it shows or exports is correct. Check any "
                   "value before making an engineering decision from it."),
                faded(color(Role::text)), body_font(), body_size());
    add_space(10.0f);
    add_separator();
    add_space(8.0f);
    // 3. Licences
    strong("Licences", faded(color(Role::text)));
    add_space(4.0f);
    licences_area(info);
    add_space(10.0f);
    add_separator();
    add_space(8.0f);
    // 4. Companion product
    companion(logo);
    add_space(6.0f);
    show_companion_promo();
    ImGui::PopID();
}

bool open_url(const std::string& url) {
    // Only web addresses: anything else (a path, an option-like text) is not ours to hand to the desktop.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    // The child is reaped off the UI thread (xdg-open may wait for the browser), by a thread started first:
    // out of threads, nothing is opened rather than a child left that nobody reaps.
    std::promise<pid_t> child;
    // Shared because std::function needs a copyable callable and a future can only be moved.
    auto spawned = std::make_shared<std::future<pid_t>>(child.get_future());
    // A returned value is the error text, so the branch is taken when no thread started. Otherwise
    // the thread blocks in get() until the pid is set below.
    if (start_detached([spawned] {
            try {
                const pid_t pid = spawned->get();
                int status = 0;
                if (pid > 0) waitpid(pid, &status, 0);
            } catch (...) {
            }
        }))
        return false;
    char prog[] = "xdg-open";
    // A writable copy, since argv takes char*. The address is passed as a single argument with no
    // shell to interpret it.
    std::string arg = url;
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than setting -1. The pid is then forced to 0,
    // which tells the thread there is no child to wait for.
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) pid = 0;
    // Must be reached on failure too, as it is what releases the waiting thread.
    child.set_value(pid);
    return pid > 0;
}

}  // namespace quor
