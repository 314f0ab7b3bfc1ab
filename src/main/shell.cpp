#include "main/shell.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "install/files.h"
#include "install/platform.h"
#include "main/palette.h"

namespace launcher {
namespace {

std::string glfw_error() {
    const char* text = nullptr;
    glfwGetError(&text);
    return text != nullptr ? text : "unknown error";
}

void tell_glfw_error(const std::string& text) { std::fprintf(stderr, "corvanthia-launcher: GLFW: %s\n", text.c_str()); }

// GLFW's errors, one line each on standard error. Those of the start (glfwInit up to
// the open window) are held back: when no window comes of it, the failure is told in
// one line (no_window) and they are dropped; otherwise they are told then. Only the
// main thread calls GLFW, so only it runs the callback.
struct GlfwErrors {
    bool holding = true;
    std::vector<std::string> held;
};
GlfwErrors glfw_errors;

void on_glfw_error(int code, const char* description) {
    std::string text = description != nullptr ? description : "unknown error";
    std::replace(text.begin(), text.end(), '\n', ' ');
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    text += std::string(" (error ") + code_text + ")";
    if (glfw_errors.holding) glfw_errors.held.push_back(std::move(text));
    else tell_glfw_error(text);
}

void tell_held_glfw_errors() {
    glfw_errors.holding = false;
    for (const std::string& text : glfw_errors.held) tell_glfw_error(text);
    glfw_errors.held.clear();
}

// What the scale callback changes: the scale and the smallest size at it.
struct ScaledWindow {
    const WindowOptions* options = nullptr;
    float scale = 1;
};

// A system that tells nothing sensible gets 100 %.
float sane_scale(float x) { return std::isfinite(x) && x > 0 ? x : 1; }

float content_scale(GLFWwindow* window) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(window, &x, &y);
    return sane_scale(x);
}

void set_scale(GLFWwindow* window, float scale) {
    auto* scaled = static_cast<ScaledWindow*>(glfwGetWindowUserPointer(window));
    scaled->scale = scale;
    glfwSetWindowSizeLimits(window,
                            static_cast<int>(std::lround(static_cast<float>(scaled->options->min_width) * scale)),
                            static_cast<int>(std::lround(static_cast<float>(scaled->options->min_height) * scale)),
                            GLFW_DONT_CARE, GLFW_DONT_CARE);
}

void write_frame_report(GLFWwindow* window, const WindowOptions& options, float scale) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    float largest_font = 0;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) largest_font = std::max(largest_font, font->FontSize);
    auto since = install::time_since_start();
    char scale_text[16];
    std::snprintf(scale_text, sizeof scale_text, "%g", static_cast<double>(scale));
    std::string line = "first frame " + (since ? std::to_string(since->count()) + " ms" : std::string("?")) +
                       " after the process started; window " + std::to_string(w) + "x" + std::to_string(h) +
                       " pixels at scale " + scale_text + "; largest font " +
                       std::to_string(static_cast<int>(std::lround(largest_font))) + " px\n";
    (void)install::write_file(options.frame_report, line);  // a report that cannot be written is no fault
}

// The look, the fonts and what the window shows need no window: create makes them, and
// the font atlas is rasterised, on a thread of their own while the system makes the
// window and its drawing context (most of the start: it loads its OpenGL driver), at
// the scale of the primary monitor. The toolkit is not touched elsewhere until the
// future is ready.
std::future<WindowHooks> make_hooks_aside(const std::function<WindowHooks(float scale)>& create) {
    float expected = 1;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
        float y = 1;
        glfwGetMonitorContentScale(primary, &expected, &y);
    }
    expected = sane_scale(expected);
    return std::async(std::launch::async | std::launch::deferred, [&create, expected] {
        WindowHooks hooks = create(expected);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        return hooks;
    });
}

// The window with its OpenGL 3 context current, following its monitor's scale; null
// when the system could not make one.
GLFWwindow* open_window(const WindowOptions& options, ScaledWindow& scaled) {
    // The size in points becomes pixels at the monitor's scale (Windows and X11).
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (window == nullptr) return nullptr;
    glfwSetWindowUserPointer(window, &scaled);
    set_scale(window, content_scale(window));
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) { set_scale(w, sane_scale(x)); });
    if (options.icon_rgba != nullptr) {
        GLFWimage icon{64, 64, const_cast<unsigned char*>(options.icon_rgba)};
        glfwSetWindowIcon(window, 1, &icon);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    return window;
}

// Draws one frame with the hooks and shows it, unless it asks to be drawn again first;
// what the frame asked for.
FrameRequests show_frame(GLFWwindow* window, WindowHooks& hooks) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    FrameRequests requests = hooks.frame();
    ImGui::Render();
    if (requests.redraw) return requests;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(PANEL_FILL.r / 255.0f, PANEL_FILL.g / 255.0f, PANEL_FILL.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    return requests;
}

// Frames until the window closes, each when input comes or when the last one asked.
void draw_until_closed(GLFWwindow* window, const WindowOptions& options, const ScaledWindow& scaled,
                       WindowHooks& hooks) {
    bool texture_made = false;  // by the first frame drawn
    bool first_shown = false;
    FrameRequests requests;
    int extra_frames = 2;  // the toolkit settles its layout over a few frames
    while (!glfwWindowShouldClose(window)) {
        if (extra_frames > 0) {
            --extra_frames;
            glfwPollEvents();
        } else if (requests.next_frame) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(*requests.next_frame).count());
        } else {
            glfwWaitEvents();
        }
        if (glfwWindowShouldClose(window)) break;
        // A minimised window draws nothing (its drawing area may be empty): the waits go
        // on at the frame's pace, and restoring it ends the wait with its events. The
        // first frame is drawn all the same, since the held check starts after it.
        if (first_shown && glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) continue;
        // Before the first frame there is no texture yet: the frame makes it.
        if (hooks.prepare && hooks.prepare(scaled.scale) && texture_made) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        requests = show_frame(window, hooks);
        texture_made = true;
        if (!first_shown && !requests.redraw) {
            first_shown = true;
            if (!options.frame_report.empty()) write_frame_report(window, options, scaled.scale);
            if (hooks.shown) hooks.shown();
        }
        // The font atlas lives on the GPU once the first frame has made its texture.
        if (ImGui::GetIO().Fonts->TexPixelsRGBA32 != nullptr) ImGui::GetIO().Fonts->ClearTexData();
        if (requests.close) glfwSetWindowShouldClose(window, GLFW_TRUE);
        // Input changes what the next frame shows (hover, a pressed button): draw it.
        if (ImGui::GetIO().MouseDown[0] || ImGui::IsAnyItemActive()) extra_frames = 1;
    }
}

int no_window() {
    std::fprintf(stderr, "corvanthia-launcher: no window can be opened: %s\n", glfw_error().c_str());
    return 1;
}

}  // namespace

int run_window(const WindowOptions& options, std::function<WindowHooks(float scale)> create) {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return no_window();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the launcher keeps nothing between runs
    std::future<WindowHooks> made = make_hooks_aside(create);
    ScaledWindow scaled{&options};
    GLFWwindow* window = open_window(options, scaled);
    WindowHooks hooks = made.get();
    if (window == nullptr) {
        int status = no_window();
        ImGui::DestroyContext();
        glfwTerminate();
        return status;
    }
    tell_held_glfw_errors();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    if (hooks.start) hooks.start();
    draw_until_closed(window, options, scaled, hooks);
    hooks.on_exit();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}

}  // namespace launcher
