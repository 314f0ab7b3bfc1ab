// The window shell: a GLFW window with an OpenGL 3 context and Dear ImGui, its event
// loop, and the hooks of App. Runs on the main thread until the window closes.
#pragma once

#include <functional>
#include <string>

#include "main/app.h"

namespace launcher {

// Sizes are in points: the window is made at the scale of the monitor it opens on
// (Windows' display scale, X's Xft.dpi), and follows the scale when it moves to
// another monitor.
struct WindowOptions {
    std::string title;  // also the application name
    int width = 0;      // initial inner size, points
    int height = 0;
    int min_width = 420;
    int min_height = 200;
    const unsigned char* icon_rgba = nullptr;  // 64 x 64
    // When set, a file that gets one line after the first frame is shown: how long
    // after the process started, the window's size in pixels and its scale.
    std::string frame_report;
};

// What the window calls: one frame (between the toolkit's NewFrame and Render), and
// once when the window has closed.
struct WindowHooks {
    std::function<FrameRequests()> frame;
    std::function<void()> on_exit;
    // Before each frame, outside the toolkit's frame, with the window's scale (pixels
    // per point): true when it rebuilt the font atlas, whose texture the shell then
    // makes again.
    std::function<bool(float scale)> prepare;
    // Once the window is open, before its first frame.
    std::function<void()> start;
    // Once, when the first frame has been handed to the screen.
    std::function<void()> shown;
};

// Opens the window while create makes the hooks on a thread of its own, with the
// primary monitor's scale (prepare then tells of the window's own), calls start, then
// draws frames until the window closes (none while it is minimised, after the first),
// and calls on_exit. Returns 0, or 1 after writing one line to standard error when no
// window could be made (start is not called then). GLFW's other errors go to standard
// error too, one line each.
int run_window(const WindowOptions& options, std::function<WindowHooks(float scale)> create);

}  // namespace launcher
