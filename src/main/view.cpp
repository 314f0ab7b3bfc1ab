#include "main/view.h"

#include <algorithm>

#include "update/progress.h"
#include "update/utf8.h"

namespace launcher {
namespace {

using update::Phase;

}  // namespace

MainView make_main_view(const MainInput& in) {
    const update::Status& s = in.status;
    MainView v;

    bool can_play = false;
    if (!in.running) {
        // A clock earlier than started counts as no time passed; exactly 900 s is not more.
        bool idle_phase = s.phase == Phase::UpToDate || s.phase == Phase::Offline;
        v.recheck_now = idle_phase && in.now > in.started && in.now - in.started > RECHECK_AFTER;
        can_play = in.game_installed && idle_phase;
    }

    v.status_line = s.message;
    v.status_colour = s.phase == Phase::CloseGame || s.phase == Phase::Failed ? TEXT_ALERT
                      : s.phase == Phase::Offline                             ? TEXT_WARN
                                                                              : TEXT_BRIGHT;
    update::Progress progress = update::progress_of(s);
    v.progress = progress.shown;
    v.fraction = progress.fraction;
    v.detail = std::move(progress.detail);
    v.error_line = in.error;

    bool retry = !in.running && (s.phase == Phase::CloseGame || s.phase == Phase::Offline || s.phase == Phase::Failed);
    v.check_button = {retry ? "Retry" : "Check for updates", !in.running, Intent::Check};
    v.repair_enabled = !in.running;

    // A worker in a phase that leads on to another updates; one that has just started
    // still shows the last run's final phase.
    bool updating = in.running && !update::is_final(s.phase);
    bool enabled = can_play || (!in.running && !in.game_installed);
    v.action_button = {updating            ? "UPDATING"
                       : in.game_installed ? "PLAY"
                                           : "INSTALL",
                       enabled,
                       !enabled   ? Intent::None
                       : can_play ? Intent::Play
                                  : Intent::Check};
    v.action_fill = can_play ? PLAY_FILL : IDLE_FILL;

    v.notes = update::trim_space(s.notes).empty() ? "Release notes show here when an update comes out." : s.notes;
    v.footer = "Game " + s.version.value_or("not installed") + " · Launcher " + in.launcher_version;
    v.site_host = in.site_host;
    v.next_frame = in.running ? FRAME_WHILE_RUNNING : FRAME_WHILE_IDLE;
    return v;
}

std::string shown_text(const MainView& v) {
    return v.status_line + v.detail + v.error_line.value_or("") + v.notes + v.footer + v.site_host;
}

std::string shown_text(const CompactView& v) { return v.heading + v.text; }

Rgb title_colour(int i) {
    float t = static_cast<float>(i) / 9.0f;
    auto channel = [](float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f)); };
    return {channel(124.0f + 31.0f * t), channel(196.0f - 72.0f * t), 255};
}

CompactView uninstall_view(const std::string& site_host) {
    return {"Uninstall Corvanthia?",
            "This removes the game and the launcher from this computer. Your character is saved on " + site_host +
                " and stays.",
            TEXT_SECONDARY, true};
}

CompactView message_view(const std::string& text, Rgb plain_text) { return {"Corvanthia", text, plain_text, false}; }

}  // namespace launcher
