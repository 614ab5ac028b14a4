/*
 * Decides, from the display environment variables, whether the window toolkit could open a
 * display, and chooses a platform list on a Wayland session where none is chosen. HaveDisplay
 * reads the environment and hands it to HaveDisplayFor. HaveDisplayFor splits the platform list at
 * ';' and asks PlatformHasDisplay about each entry until one has a display.
 */
#include "platform/common/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool PlatformHasDisplay(std::string_view name, const std::string& x11Display,
                        const std::string& waylandDisplay)
{
    // Only the plugin name before any ':' counts, so "xcb:foo" is judged as xcb.
    const std::string_view plugin = name.substr(0, name.find(':')); // "xcb:option=..."
    if (plugin.rfind("xcb", 0) == 0) {
        return !x11Display.empty();
    }
    if (plugin.rfind("wayland", 0) == 0) {
        return !waylandDisplay.empty();
    }
    // Any other named plugin (offscreen, vnc) brings its own display; an empty entry, as in
    // "a;;b", has none.
    return !plugin.empty();
}

} // namespace

bool HaveDisplayFor(const std::string& platform, const std::string& x11Display,
                    const std::string& waylandDisplay)
{
    if (platform.empty()) {
        // The default platform finds whichever display is set.
        return !x11Display.empty() || !waylandDisplay.empty();
    }
    std::string_view rest = platform;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        if (PlatformHasDisplay(rest.substr(0, end), x11Display, waylandDisplay)) {
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

bool HaveDisplay()
{
    return HaveDisplayFor(Env("QT_QPA_PLATFORM"), Env("DISPLAY"), Env("WAYLAND_DISPLAY"));
}

void PreferNativeWindowPlatform()
{
    if (!Env("QT_QPA_PLATFORM").empty() || Env("WAYLAND_DISPLAY").empty()) {
        return;
    }
    // X11 follows Wayland in the list only when DISPLAY is set, so the fallback always has a
    // display.
    setenv("QT_QPA_PLATFORM", Env("DISPLAY").empty() ? "wayland" : "wayland;xcb", 1);
}
