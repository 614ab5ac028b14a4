/*
 * Checks HaveDisplayFor against QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY. An empty platform
 * accepts either display. xcb needs DISPLAY and the wayland platforms need WAYLAND_DISPLAY. In a
 * semicolon list any entry with its display is enough, and offscreen and vnc need none.
 */
#include "platform/common/DisplayCheck.h"

#include <gtest/gtest.h>

TEST(DisplayCheck, EachPlatformNeedsItsOwnDisplay)
{
    struct Case
    {
        const char* platform;
        const char* x11;
        const char* wayland;
        bool expected;
    };
    // The last case has only empty entries, so even a set DISPLAY is not enough.
    const Case cases[] = {
        {"", "", "", false},
        {"", ":0", "", true},
        {"", "", "wayland-0", true},
        {"xcb", "", "wayland-0", false},
        {"xcb", ":1", "", true},
        {"wayland", ":0", "", false},
        {"wayland-egl", "", "wayland-0", true},
        {"wayland;xcb", ":0", "", true}, // the fallback has its display
        {"wayland;xcb", "", "", false},
        {"xcb:nomitshm", ":0", "", true},
        {"offscreen", "", "", true},
        {"vnc", "", "", true},
        {";", ":0", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HaveDisplayFor(c.platform, c.x11, c.wayland), c.expected)
            << "QT_QPA_PLATFORM=" << c.platform << " DISPLAY=" << c.x11
            << " WAYLAND_DISPLAY=" << c.wayland;
    }
}
