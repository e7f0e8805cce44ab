// Keyboard shortcuts: the frame's key presses become a queue of actions, applied in order.
#include "app/library_ui/shortcuts.h"

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/library/library.h"
#include "host/host.h"

namespace vn {

namespace {

// Arrows, Enter, Space, Escape and F2 by scancode; letters by keycode (the key that shows the letter, on
// any layout); digits by scancode, so that the unshifted digit row of an AZERTY keyboard works.
struct KeyMatch {
    // -1 means "no scancode" and 0 "no keycode": pressed() skips a criterion left at its default,
    // so a match may set one, two or all three of them.
    int scancode = -1;
    int scancode2 = -1;
    int keycode = 0;
};

// Goes through the whole list instead of stopping at the first hit, so several presses of one key
// in a frame give one true and, with `consume`, are all used up. Presses consumed earlier are
// skipped, so the order of the calls decides who gets a press.
bool pressed(std::vector<quor::KeyPress>& presses, const KeyMatch& k, bool consume = true) {
    bool any = false;
    for (quor::KeyPress& p : presses) {
        if (p.consumed) continue;
        // SDL numbers the letter scancodes from A to Z without gaps, so the position is an offset:
        // for 'c' it is SDL_SCANCODE_A + 2, which is SDL_SCANCODE_C.
        bool hit = (k.scancode >= 0 && p.scancode == k.scancode) || (k.scancode2 >= 0 && p.scancode == k.scancode2) ||
                   (k.keycode != 0 && p.keycode == k.keycode) ||
                   // a press that carries no symbol (only its scancode) is matched by the letter's position
                   (k.keycode >= 'a' && k.keycode <= 'z' && (p.keycode & SDLK_SCANCODE_MASK) &&
                    p.scancode == SDL_SCANCODE_A + (k.keycode - 'a'));
        if (!hit) continue;
        any = true;
        if (consume) p.consumed = true;
    }
    return any;
}

// `len` must not be 0, which would divide by zero; the callers return early on an empty list. The
// sum is signed because C++'s % keeps the sign of the dividend: index 1, step -5, len 3 gives -4 %
// 3 = -1, then 2. A step longer than the list is fine.
std::size_t wrap(std::size_t index, std::int64_t step, std::size_t len) {
    std::int64_t n = static_cast<std::int64_t>(len);
    std::int64_t r = (static_cast<std::int64_t>(index) + step) % n;
    return static_cast<std::size_t>(r < 0 ? r + n : r);
}

// Moves the focus in one list only: the compared photos in the compare view, else the open burst,
// else the displayed list. Each branch returns, so an empty compare set or burst does not fall
// through to the next list.
void move_focus(App& app, std::int32_t step) {
    if (app.view == ViewMode::Compare) {
        if (app.compare_set.empty()) return;
        app.compare_focus = wrap(app.compare_focus, step, app.compare_set.size());
        // Shifts the visible columns by the least that shows the focus. With 3 columns from 0,
        // focus 3 gives a first column of 3 - 3 + 1 = 1; a focus wrapped round to 0 brings the
        // first column back to 0.
        if (app.compare_focus < app.compare_first)
            app.compare_first = app.compare_focus;
        else if (app.compare_focus >= app.compare_first + app.compare_columns)
            app.compare_first = app.compare_focus - app.compare_columns + 1;
        return;
    }
    if (app.open_burst) {
        const auto& burst = *app.open_burst;
        if (burst.empty()) return;
        app.burst_index = wrap(app.burst_index, step, burst.size());
        const std::string& photo = burst[app.burst_index];
        // Keeps `current` on the burst member now focused. A member that the displayed list does
        // not hold leaves `current` where it was.
        for (std::size_t i = 0; i < app.displayed.size(); ++i)
            if (path_equal(app.displayed[i], photo)) {
                app.current = i;
                break;
            }
        return;
    }
    if (app.displayed.empty()) return;
    // Without a current photo the step counts from index 0. A grid row past the end wraps by
    // index, not by column: from 10, a step of 5 in 12 photos lands on 3.
    app.current = wrap(app.current.value_or(0), step, app.displayed.size());
    app.grid_follow_current = true;
}

// Works as a toggle: with the crop mode already on, the same key commits the crop instead of
// starting again from the stored one.
void start_crop(App& app) {
    if (app.crop_mode) {
        commit_crop(app);
        return;
    }
    // The first source that yields a photo wins: the compare focus, the open burst, then the
    // current photo. Indexes are checked or clamped because the lists may have shrunk since they
    // were set; with no photo at all, nothing changes.
    std::optional<std::string> photo;
    if (app.view == ViewMode::Compare && app.compare_focus < app.compare_set.size())
        photo = app.compare_set[app.compare_focus];
    else if (app.open_burst && !app.open_burst->empty())
        photo = (*app.open_burst)[std::min(app.burst_index, app.open_burst->size() - 1)];
    else if (app.current && *app.current < app.displayed.size())
        photo = app.displayed[*app.current];
    if (!photo) return;
    // The edit starts from the photo's present crop and lives in `crop_edit` until commit_crop;
    // zoom and pan are reset.
    app.crop_edit = crop_rect_for(app, *photo);
    app.crop_drag = 255;
    app.crop_mode = true;
    app.crop_ratio.reset();
    app.zoom = 1.0f;
    app.pan = Vec2f{0, 0};
}

}  // namespace

// The actions come out in the order of the tests below, not in the order the keys were pressed.
// `app` is only read, but the frame's shared press list is changed, so a second call in the same
// frame finds the used keys gone.
std::vector<KeyAction> read_key_actions(const App& app) {
    std::vector<quor::KeyPress>& presses = quor::frame_key_presses();
    std::vector<KeyAction> actions;
    const ViewMode view = app.view;
    // A row of the grid as it shows; before the grid was ever drawn, the row of a 1400-point wide window.
    const std::int32_t grid_step =
        app.grid_columns_shown > 0
            ? static_cast<std::int32_t>(std::min<std::size_t>(app.grid_columns_shown, INT32_MAX))
            : std::max(1, static_cast<std::int32_t>(std::floor(1400.0f / (app.thumb_size + 24.0f))));

    if (pressed(presses, {SDL_SCANCODE_RIGHT})) actions.push_back({KeyActionKind::Move, 1});
    if (pressed(presses, {SDL_SCANCODE_LEFT})) actions.push_back({KeyActionKind::Move, -1});
    if (view == ViewMode::Grid && pressed(presses, {SDL_SCANCODE_DOWN})) actions.push_back({KeyActionKind::Move, grid_step});
    if (view == ViewMode::Grid && pressed(presses, {SDL_SCANCODE_UP})) actions.push_back({KeyActionKind::Move, -grid_step});
    // Both calls are made before the test: inside the `||`, a pressed Enter would skip the Space
    // call and leave its press unconsumed. Together they queue a single toggle.
    bool enter = pressed(presses, {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER});
    bool space = pressed(presses, {SDL_SCANCODE_SPACE});
    if (enter || space) actions.push_back({KeyActionKind::ToggleView});
    // Not consumed: Escape also closes the tool windows. While the filter band's menu is open, Escape only
    // closes it.
    if (view != ViewMode::Grid && !app.band_menu_open && pressed(presses, {SDL_SCANCODE_ESCAPE, -1, 0}, false))
        actions.push_back({KeyActionKind::Back});
    if (pressed(presses, {-1, -1, SDLK_c})) actions.push_back({KeyActionKind::Compare});
    if (view == ViewMode::Loupe && pressed(presses, {-1, -1, SDLK_r})) actions.push_back({KeyActionKind::Crop});
    // The digit row and the keypad (the zoom keys read the keypad's 0 the same way).
    static constexpr int DIGITS[6] = {SDL_SCANCODE_0, SDL_SCANCODE_1, SDL_SCANCODE_2,
                                      SDL_SCANCODE_3, SDL_SCANCODE_4, SDL_SCANCODE_5};
    static constexpr int KEYPAD_DIGITS[6] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2,
                                             SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5};
    // Pressed digits are queued from 0 up to 5. If 4 and 2 arrive in one frame, SetStars 2 comes
    // before SetStars 4.
    for (int d = 0; d < 6; ++d) {
        bool any = false, shift = false;
        for (quor::KeyPress& p : presses) {
            if (p.consumed || (p.scancode != DIGITS[d] && p.scancode != KEYPAD_DIGITS[d])) continue;
            any = true;
            shift = shift || p.shift;
            p.consumed = true;
        }
        // One shifted press is enough to turn all of this digit's presses in the frame into a
        // single colour action.
        if (any) actions.push_back({shift ? KeyActionKind::SetColor : KeyActionKind::SetStars, d});
    }
    if (pressed(presses, {-1, -1, SDLK_x})) actions.push_back({KeyActionKind::ToggleReject});
    if (pressed(presses, {-1, -1, SDLK_t})) actions.push_back({KeyActionKind::ToggleTag});
    if (pressed(presses, {SDL_SCANCODE_F2})) actions.push_back({KeyActionKind::OpenRename});
    return actions;
}

// read_key_actions filtered the keys by the view at the start of the frame, whereas the branches
// here test the view and crop mode as they are when each action's turn comes.
void apply_key_actions(App& app, const std::vector<KeyAction>& actions) {
    for (const KeyAction& a : actions) {
        switch (a.kind) {
            case KeyActionKind::Move: move_focus(app, a.value); break;
            case KeyActionKind::ToggleView:
                // The crop mode is tested before the view, so the key that ends a crop keeps it
                // and does not also switch the view.
                if (app.crop_mode)
                    commit_crop(app);
                else if (app.view == ViewMode::Compare)
                    leave_compare(app);
                else
                    enter_view(app, app.view == ViewMode::Grid ? ViewMode::Loupe : ViewMode::Grid);
                break;
            case KeyActionKind::Back:
                // Leaves the crop mode without commit_crop, so the edited rectangle is not
                // applied. The view stays; another Back is needed to leave it.
                if (app.crop_mode) {
                    app.crop_mode = false;
                    app.crop_drag = 255;
                } else if (app.view == ViewMode::Compare) {
                    leave_compare(app);
                } else {
                    enter_view(app, ViewMode::Grid);
                }
                break;
            case KeyActionKind::SetStars: set_stars(app, static_cast<std::uint8_t>(a.value)); break;
            case KeyActionKind::SetColor: set_color_label(app, static_cast<std::uint8_t>(a.value)); break;
            case KeyActionKind::ToggleReject: toggle_rejected(app); break;
            case KeyActionKind::ToggleTag: toggle_tagged(app); break;
            case KeyActionKind::OpenRename: app.show_rename = true; break;
            case KeyActionKind::Compare: enter_compare(app); break;
            case KeyActionKind::Crop: start_crop(app); break;
        }
    }
}

void handle_shortcuts(App& app) {
    // GetIO() needs a context, hence the test before it; without a context the shortcuts still
    // run. Returning before the read leaves the presses unconsumed for the text field's frame.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput) return;
    apply_key_actions(app, read_key_actions(app));
}

}  // namespace vn
