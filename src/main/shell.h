// The window shell: a GLFW window with an OpenGL 3 context and Dear ImGui, its event
// loop, and the hooks of App. Runs on the main thread until the window closes.
#pragma once

#include <functional>
#include <string>

#include "main/app.h"

namespace launcher {

struct WindowOptions {
    std::string title;  // also the application name
    int width = 0;      // initial inner size, points
    int height = 0;
    int min_width = 420;
    int min_height = 200;
    const unsigned char* icon_rgba = nullptr;  // 64 x 64
};

// What the window calls: one frame (between the toolkit's NewFrame and Render), and
// once when the window has closed.
struct WindowHooks {
    std::function<FrameRequests()> frame;
    std::function<void()> on_exit;
    // Before each frame, outside the toolkit's frame: true when it rebuilt the font
    // atlas, whose texture the shell then makes again.
    std::function<bool()> prepare;
};

// Opens the window, calls create once the drawing context exists, then draws frames
// until the window closes, and calls on_exit. Returns 0, or 1 after writing one line
// to standard error when no window could be made.
int run_window(const WindowOptions& options, std::function<WindowHooks()> create);

}  // namespace launcher
