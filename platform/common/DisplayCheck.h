#pragma once

#include <string>

// The window toolkit aborts with a core dump when it finds no display: the programs check
// before they start it and say this instead (exit status 2).
inline constexpr const char* kNoDisplayText =
    "no display found; run it on a desktop, or use --batch";

// Whether the window platform `platform` (the toolkit's QT_QPA_PLATFORM: empty for its default,
// or a list such as "wayland;xcb" tried in order) finds a display with these DISPLAY and
// WAYLAND_DISPLAY values. Platforms with a display of their own (offscreen, vnc, a frame
// buffer) always do.
bool HaveDisplayFor(const std::string& platform, const std::string& x11Display,
                    const std::string& waylandDisplay);

// The same for the environment as it stands.
bool HaveDisplay();

// On a Wayland desktop with no platform chosen, the window runs natively and falls back to X11
// when the toolkit's Wayland plugin is missing.
void PreferNativeWindowPlatform();
