// The host's pointer state, fed from window events: a drag must reach the toolkit move by move.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cfloat>
#include <vector>

#include "host/host.h"

using quor::PointerEvent;
using quor::PointerEventKind;
using quor::PointerState;

namespace {

// Owns the ImGui context that ImGui::GetIO() needs, so every scope starts with fresh input state.
// It must outlive each io reference taken from it, because the IO lives inside the context.
struct ImGuiContextScope {
    ImGuiContext* ctx = ImGui::CreateContext();
    ~ImGuiContextScope() { ImGui::DestroyContext(ctx); }
};

}  // namespace

TEST(HostPointer, DragReachesTheToolkitAtEveryMove) {
    ImGuiContextScope scope;
    ImGuiIO& io = ImGui::GetIO();
    PointerState s;
    apply_pointer(io, s);
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);  // no position before the first event

    // The result tells whether a button changed, not whether anything happened: this motion sets a
    // position and still gives false.
    EXPECT_FALSE(feed_pointer(s, {PointerEventKind::motion, 100, 50, 0}));
    EXPECT_TRUE(feed_pointer(s, {PointerEventKind::button_down, 100, 50, 0}));
    // The state is applied after each motion rather than once after the loop; otherwise x = 110
    // and 120 could be lost and only 130 seen.
    for (float x : {110.0f, 120.0f, 130.0f}) {
        EXPECT_FALSE(feed_pointer(s, {PointerEventKind::motion, x, 60, 0}));
        apply_pointer(io, s);
        EXPECT_EQ(io.MousePos.x, x);
        EXPECT_EQ(io.MousePos.y, 60.0f);
        EXPECT_TRUE(io.MouseDown[0]);
    }
    // The release comes at 131, 61 while the last motion was at 130, 60, so the check on x below
    // proves that button events carry the position too.
    EXPECT_TRUE(feed_pointer(s, {PointerEventKind::button_up, 131, 61, 0}));
    apply_pointer(io, s);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 131.0f);
}

TEST(HostPointer, ButtonsAndLeavingTheWindow) {
    struct Case {
        const char* what;
        std::vector<PointerEvent> events;
        bool known;
        bool left, right, middle;
        // What feed_pointer returned for the last event only.
        bool last_changes_button;
    };
    const std::vector<Case> cases = {
        {"leave with no button", {{PointerEventKind::motion, 5, 5, 0}, {PointerEventKind::left_window, 0, 0, 0}},
         false, false, false, false, false},
        {"leave during a drag keeps the position",
         {{PointerEventKind::button_down, 5, 5, 0}, {PointerEventKind::left_window, 0, 0, 0}},
         true, true, false, false, false},
        {"right and middle buttons",
         {{PointerEventKind::button_down, 5, 5, 1}, {PointerEventKind::button_down, 5, 5, 2}},
         true, false, true, true, true},
        {"a second press of a held button changes nothing",
         {{PointerEventKind::button_down, 5, 5, 0}, {PointerEventKind::button_down, 6, 6, 0}},
         true, true, false, false, false},
        {"extra buttons are ignored", {{PointerEventKind::button_down, 5, 5, 4}}, true, false, false, false, false},
        {"negative button ignored", {{PointerEventKind::button_down, 5, 5, -1}}, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImGuiContextScope scope;
        ImGuiIO& io = ImGui::GetIO();
        PointerState s;
        bool changed = false;
        // Each result overwrites the one before: with two left presses in a row, only the second
        // press's false is compared.
        for (const PointerEvent& e : c.events) changed = feed_pointer(s, e);
        apply_pointer(io, s);
        EXPECT_EQ(s.known, c.known);
        // ImGui marks an absent mouse position with -FLT_MAX, so this checks that s.known reached
        // the toolkit.
        EXPECT_EQ(io.MousePos.x != -FLT_MAX, c.known);
        EXPECT_EQ(io.MouseDown[0], c.left);
        EXPECT_EQ(io.MouseDown[1], c.right);
        EXPECT_EQ(io.MouseDown[2], c.middle);
        EXPECT_EQ(changed, c.last_changes_button);
    }
}
