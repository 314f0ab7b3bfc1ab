// What the window shows, decided apart from how it is drawn: pure functions from the
// frame's copy of Status and App's fields to plain records that the layouts render.
// No toolkit here, so every rule is tested without a window. Window thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "main/palette.h"
#include "update/status.h"

namespace launcher {

inline constexpr std::chrono::seconds RECHECK_AFTER{900};
inline constexpr std::chrono::milliseconds FRAME_WHILE_RUNNING{150};
inline constexpr std::chrono::milliseconds FRAME_WHILE_IDLE{1000};

using Clock = std::chrono::steady_clock;

// What a click asks for; the layouts report it and App carries it out.
enum class Intent { None, Play, Check, Repair, OpenFolder, OpenSite, Uninstall, Close };

// A button as the view decides it: its text, whether it can be pressed, and what a
// click on it asks for.
struct ButtonView {
    std::string text;
    bool enabled = false;
    Intent click = Intent::None;
    bool operator==(const ButtonView&) const = default;
};

struct MainView {
    std::string status_line;
    Rgb status_colour;
    bool progress = false;  // whether the progress area shows
    float fraction = 0;     // 0 to 1
    std::string detail;     // the line under the bar; may be empty and still take its height
    std::optional<std::string> error_line;
    ButtonView check_button;  // the first small button: "Check for updates" or "Retry"
    bool repair_enabled = false;
    ButtonView action_button;  // the big one: "PLAY", "INSTALL" or "UPDATING"
    Rgb action_fill;
    std::string notes;  // the notes, or the placeholder
    std::string footer;
    std::string site_host;     // the link at the top right
    bool recheck_now = false;  // start a check with this frame
    std::chrono::milliseconds next_frame{FRAME_WHILE_IDLE};
};

struct MainInput {
    update::Status status;  // the frame's copy
    bool running = false;   // a worker thread has not finished
    bool game_installed = false;
    std::optional<std::string> error;  // App's error
    Clock::time_point started;         // App's started
    Clock::time_point now;
    std::string launcher_version;
    std::string site_host;
};

MainView make_main_view(const MainInput& input);

// Every text of the view that does not come from the launcher itself (notes, messages,
// versions), joined: the fonts must hold its characters.
std::string shown_text(const MainView& view);

// The title's letter i of "CORVANTHIA" (0 to 9) in its gradient.
Rgb title_colour(int i);

// The two compact layouts.
struct CompactView {
    std::string heading;
    std::string text;
    Rgb text_colour;
    bool uninstall = false;  // "Uninstall" and "Cancel"; otherwise "Close"
};

std::string shown_text(const CompactView& view);

CompactView uninstall_view(const std::string& site_host);
CompactView message_view(const std::string& text, Rgb plain_text);

}  // namespace launcher
