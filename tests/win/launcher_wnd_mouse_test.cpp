// The splash window under the mouse events of the POSIX window layer (SDL): the cursor follows
// the event's own position. Windows asks for the cursor itself (WM_SETCURSOR) with a position
// it keeps current, so this stand-in's fault cannot happen there.
#ifndef _WIN32
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "tests/win/window_fixture.h"

namespace windowtest {
namespace {

using LauncherWndMouseTest = WindowTest;

// What the display delivers when the mouse moves to `client` inside the window.
void moveMouse(platform::WindowHandle window, platform::Point client) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window;
    e.motion.x = client.x;
    e.motion.y = client.y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST_F(LauncherWndMouseTest, MovingOverTheXShowsTheHandAndElsewhereTheArrow) {
    WindowDriver d;
    ASSERT_TRUE(d.createMainWindow(nullptr));
    struct Case {
        platform::Point client;
        platform::CursorShape shape;
    } cases[] = {
        {{395, 15}, platform::CursorShape::hand},
        {{200, 120}, platform::CursorShape::arrow},
        {{391, 10}, platform::CursorShape::hand},  // the mark's top left corner
        {{401, 15}, platform::CursorShape::arrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.x << "," << c.client.y);
        moveMouse(d.window(), c.client);
        d.pump();
        EXPECT_EQ(platform::currentCursor(), c.shape);
    }
}

}  // namespace
}  // namespace windowtest
#endif  // _WIN32
