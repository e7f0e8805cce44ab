// Keyboard shortcuts: this frame's key presses become actions on the App (skipped while a text field
// has the keyboard).
#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/library/library.h"
#include "app/library_ui/shortcuts.h"
#include "host/host.h"
#include "support/records.h"

namespace vn {
namespace {

quor::KeyPress key(int scancode, int keycode = 0, bool shift = false) {
    quor::KeyPress p;
    p.scancode = scancode;
    p.keycode = keycode;
    p.shift = shift;
    return p;
}
const quor::KeyPress RIGHT = key(SDL_SCANCODE_RIGHT), LEFT = key(SDL_SCANCODE_LEFT), DOWN = key(SDL_SCANCODE_DOWN),
                     ENTER = key(SDL_SCANCODE_RETURN), ESCAPE = key(SDL_SCANCODE_ESCAPE),
                     F2 = key(SDL_SCANCODE_F2);
// Lower-case letters only: the scancode is counted from A, so 'c' gives SDL_SCANCODE_A + 2, and
// the keycode is the character itself, as in SDL.
quor::KeyPress letter(char c) { return key(SDL_SCANCODE_A + (c - 'a'), c); }
// SDL places the scancode of 0 after that of 9, so 0 needs its own branch, while 3 becomes
// SDL_SCANCODE_1 + 2. With shift the codes stay the same and only the flag differs, which turns a
// star rating into a colour label.
quor::KeyPress digit(int d, bool shift = false) {
    return key(d == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + d - 1, '0' + d, shift);
}

// Photo i is named /f/p(10 + i).jpg, so index 0 is p10 and index 5 is p15; starting at 10 keeps
// path order equal to number order up to 90 photos. The paths exist in memory only. Cases that
// leave current alone count on it being 0 afterwards.
std::unique_ptr<App> app_with(int photos) {
    auto app = std::make_unique<App>();
    for (int i = 0; i < photos; ++i) app->all_photos.edit().push_back("/f/p" + std::to_string(10 + i) + ".jpg");
    refresh_displayed_list(*app);
    return app;
}

// Stands for one frame: the list replaces whatever the frame before held, so presses given
// together are handled together, and two calls make two frames.
void press(App& app, std::vector<quor::KeyPress> presses) {
    quor::frame_key_presses() = std::move(presses);
    handle_shortcuts(app);
}

// One row of the table: setup changes a new ten-photo App, the presses arrive in a single frame,
// and check looks at the result.
struct Case {
    const char* name;
    std::function<void(App&)> setup;
    std::vector<quor::KeyPress> presses;
    std::function<bool(const App&)> check;
};

TEST(Shortcuts, Table) {
    ImGui::CreateContext();
    // Moves wrap over the ten photos: down from 7 is 7 + 6 = 13, so index 3, and left with no
    // current photo lands on 9. Two rights in one frame still move by one.
    const Case cases[] = {
        {"right on the last wraps", [](App& a) { a.current = 9; }, {RIGHT}, [](const App& a) { return a.current == 0u; }},
        {"left without current", [](App& a) { a.current.reset(); }, {LEFT}, [](const App& a) { return a.current == 9u; }},
        {"two rights move one", [](App&) {}, {RIGHT, RIGHT}, [](const App& a) { return a.current == 1u; }},
        {"down in the grid moves six, wrapping", [](App& a) { a.current = 7; }, {DOWN},
         [](const App& a) { return a.current == 3u; }},
        {"down in the loupe does nothing", [](App& a) { a.view = ViewMode::Loupe; }, {DOWN},
         [](const App& a) { return a.current == 0u; }},
        {"enter opens the loupe", [](App&) {}, {ENTER, key(SDL_SCANCODE_SPACE)},
         [](const App& a) { return a.view == ViewMode::Loupe; }},
        {"enter in the loupe closes the burst", [](App& a) {
             // Leaving the loupe also closes the open burst, by Enter here and by Escape below;
             // Escape pressed in the grid leaves the burst open.
             a.view = ViewMode::Loupe;
             a.open_burst = std::vector<std::string>{"/f/p10.jpg"};
         }, {ENTER}, [](const App& a) { return a.view == ViewMode::Grid && !a.open_burst; }},
        {"escape in the grid does nothing", [](App& a) { a.open_burst = std::vector<std::string>{"/f/p10.jpg"}; },
         {ESCAPE}, [](const App& a) { return a.open_burst.has_value(); }},
        {"escape in the loupe returns to the grid", [](App& a) {
             a.view = ViewMode::Loupe;
             a.open_burst = std::vector<std::string>{"/f/p10.jpg"};
         }, {ESCAPE}, [](const App& a) { return a.view == ViewMode::Grid && !a.open_burst; }},
        {"escape in crop mode only cancels", [](App& a) {
             // Crop mode takes Escape before the loupe does, so one press ends the crop and the
             // view stays. The drag starts at 2 to make its return to 255 visible.
             a.view = ViewMode::Loupe;
             a.crop_mode = true;
             a.crop_drag = 2;
         }, {ESCAPE}, [](const App& a) { return a.view == ViewMode::Loupe && !a.crop_mode && a.crop_drag == 255; }},
        {"enter in crop mode commits and keeps the loupe", [](App& a) {
             a.view = ViewMode::Loupe;
             a.crop_mode = true;
             // Enter moves this working rectangle into the records under the current photo, p10,
             // and marks the state as having something to save.
             a.crop_edit = CropRect{0.1f, 0.1f, 0.9f, 0.9f};
         }, {ENTER}, [](const App& a) {
             return a.view == ViewMode::Loupe && !a.crop_mode && vntest::records(a).crops.count("/f/p10.jpg") && vntest::records(a).state_dirty;
         }},
        {"r in the grid does nothing", [](App&) {}, {letter('r')}, [](const App& a) { return !a.crop_mode; }},
        {"r in the loupe starts the crop", [](App& a) {
             a.view = ViewMode::Loupe;
             // The photo already has a crop, and editing must start from that rectangle. Zoom and
             // ratio get values other than those expected, so the check proves that starting a
             // crop resets both.
             vntest::records(a).crops["/f/p10.jpg"] = CropRect{0.2f, 0.2f, 0.8f, 0.8f};
             a.zoom = 3;
             a.crop_ratio = 1.5f;
         }, {letter('r')}, [](const App& a) {
             return a.crop_mode && a.crop_edit == CropRect{0.2f, 0.2f, 0.8f, 0.8f} && a.zoom == 1 && !a.crop_ratio;
         }},
        {"3 sets three stars", [](App&) {}, {digit(3)}, [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").stars == 3; }},
        {"keypad 4 sets four stars", [](App&) {}, {key(SDL_SCANCODE_KP_4, SDLK_KP_4)},
         [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").stars == 4; }},
        {"shift+keypad 1 sets red", [](App&) {}, {key(SDL_SCANCODE_KP_1, SDLK_KP_1, true)},
         [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").color == 1; }},
        {"shift+3 sets green", [](App&) {}, {digit(3, true)},
         [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").color == 3 && vntest::records(a).meta.at("/f/p10.jpg").stars == 0; }},
        {"shift+0 sets the label 0", [](App&) {}, {digit(0, true)},
         [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").color == 0; }},
        {"x and t toggle", [](App&) {}, {letter('x'), letter('t')},
         [](const App& a) { return vntest::records(a).meta.at("/f/p10.jpg").reject && vntest::records(a).meta.at("/f/p10.jpg").tagged; }},
        {"f2 opens the rename", [](App&) {}, {F2}, [](const App& a) { return a.show_rename; }},
        {"c compares the displayed photos", [](App& a) { a.current = 3; }, {letter('c')},
         [](const App& a) { return a.view == ViewMode::Compare && a.compare_set.size() == 10 && a.compare_focus == 3; }},
        {"consumed presses do nothing", [](App&) {}, {[] { auto p = digit(0); p.ctrl = true; p.consumed = true; return p; }()},
         [](const App& a) { return vntest::records(a).meta.empty(); }},
        {"open burst: right moves in the burst", [](App& a) {
             // The second member is not among the displayed photos, so the move can only be made
             // in burst_index, from 0 to 1; current keeps pointing at p12.
             a.open_burst = std::vector<std::string>{"/f/p12.jpg", "/f/hidden.jpg"};
             a.current = 2;
         }, {RIGHT}, [](const App& a) { return a.burst_index == 1 && a.current == 2u; }},
        {"compare: right from the fourth column scrolls", [](App& a) {
             // Eight photos, four columns in view, the focus on the last of them. Moving it to 4
             // makes the first column 4 - 4 + 1 = 1, the smallest scroll that shows it, and
             // current stays at 0.
             a.view = ViewMode::Compare;
             a.compare_set = a.displayed;
             a.compare_set.resize(8);
             a.compare_columns = 4;
             a.compare_first = 0;
             a.compare_focus = 3;
         }, {RIGHT}, [](const App& a) { return a.compare_focus == 4 && a.compare_first == 1 && a.current == 0u; }},
        {"compare: digits rate the focused column", [](App& a) {
             a.view = ViewMode::Compare;
             a.compare_set = {"/f/p15.jpg", "/f/p16.jpg"};
             // The focus indexes compare_set, not the displayed list: 1 means p16, while current
             // is still p10.
             a.compare_focus = 1;
         }, {digit(5)}, [](const App& a) { return vntest::records(a).meta.at("/f/p16.jpg").stars == 5; }},
    };
    // A new App for each row keeps one case's ratings and view out of the next; the row's name
    // identifies a failure.
    for (const Case& c : cases) {
        auto app = app_with(10);
        c.setup(*app);
        press(*app, c.presses);
        EXPECT_TRUE(c.check(*app)) << c.name;
    }
    ImGui::DestroyContext();
}

// Label 0 and no label are different states: the first press stores 0, as the table checks, and
// the second takes the label away. They must be two frames, hence two calls.
TEST(Shortcuts, ShiftZeroTwiceRemovesTheLabel) {
    auto app = app_with(2);
    press(*app, {digit(0, true)});
    press(*app, {digit(0, true)});
    EXPECT_FALSE(vntest::records(*app).meta.at("/f/p10.jpg").color);
}

TEST(Shortcuts, NothingWhileATextFieldHasTheKeyboard) {
    ImGui::CreateContext();
    auto app = app_with(3);
    // The flag lives in the ImGui context, so it must be set after the context is created and
    // before the presses are handled.
    ImGui::GetIO().WantTextInput = true;
    press(*app, {digit(3), RIGHT, letter('x')});
    EXPECT_TRUE(vntest::records(*app).meta.empty());
    EXPECT_EQ(app->current, 0u);
    // A slider drag captures the keyboard without a text field: the shortcuts still work.
    ImGui::GetIO().WantTextInput = false;
    ImGui::GetIO().WantCaptureKeyboard = true;
    // The earlier presses were dropped, not kept for later: this frame holds the 3 alone, and it
    // rates p10 because the Right never moved current.
    press(*app, {digit(3)});
    EXPECT_EQ(vntest::records(*app).meta.at("/f/p10.jpg").stars, 3);
    ImGui::DestroyContext();
}

// Reading and applying are separate steps here, so the list can be checked before it changes
// anything. Its order is fixed, not that of the presses: the move comes first although Right was
// pressed fourth, and Escape in the grid adds no action.
TEST(Shortcuts, ActionOrder) {
    auto app = app_with(3);
    // Filled directly instead of through press, which would also apply the actions.
    quor::frame_key_presses() = {letter('t'), digit(2), F2, RIGHT, ESCAPE};
    auto actions = read_key_actions(*app);
    EXPECT_EQ(actions, (std::vector<KeyAction>{{KeyActionKind::Move, 1},
                                               {KeyActionKind::SetStars, 2},
                                               {KeyActionKind::ToggleTag, 0},
                                               {KeyActionKind::OpenRename, 0}}));
    // Each action sees the state the previous one left: Right then 2 rates the second photo.
    apply_key_actions(*app, actions);
    // The move took current from 0 to 1, so the stars belong to p11.
    EXPECT_EQ(vntest::records(*app).meta.at("/f/p11.jpg").stars, 2);
}

}  // namespace
}  // namespace vn
