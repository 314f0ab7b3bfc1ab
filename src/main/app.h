// The application object: what the window remembers between frames, what each frame
// shows and what a click does: start (a check or a repair on a worker thread), play
// (the game), and the folder, site and uninstall actions. The window shell draws what
// frame_view and compact_view decide and hands the click to apply; all of it runs on
// the window thread. It shares only the Status record and the current cancel flag with
// the worker. Nothing here draws, so every decision is tested without a display.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/view.h"
#include "update/installed.h"
#include "update/settings.h"
#include "update/status.h"

namespace launcher {

struct Mode {
    enum class Kind { Normal, Uninstall, Message } kind = Kind::Normal;
    std::string text;  // Message only
};

// What a frame asks of the window shell.
struct FrameRequests {
    bool close = false;                                   // close the window after this frame
    std::optional<std::chrono::milliseconds> next_frame;  // draw again after this, even without input
    // This frame is not to be shown: it drew text whose characters the font atlas lacks
    // (as "?"). The window builds them and draws the frame again at once instead.
    bool redraw = false;
};

class App {
public:
    // settings_factory makes the settings of each run and frame (read fresh, as the
    // paths are): the install root, the site and the launcher's version come from it.
    explicit App(
        Mode mode, std::function<update::Settings()> settings_factory = [] { return update::Settings{}; });

    // Starts a check (repair false) or a repair on a new worker thread, unless the
    // last worker still runs: then nothing changes.
    void start(bool repair);
    // Until launch_held(), start() makes its run (running() and every frame show it) but
    // holds its thread: the first frame comes before the worker's own start-up (it
    // loads the HTTP library), which would contend with the frame's for the CPU.
    void hold_workers();
    // Starts the held run's thread, if there is one, and every later one at once.
    void launch_held();
    // Starts the game client detached in the game folder; a failure sets error. With
    // close_on_play, a started game closes the window (through requests).
    void play(FrameRequests& requests);
    // The window is closing: asks the current worker to stop. Nothing waits for it.
    void on_exit();

    // The main layout of this frame, from a copy of the status taken under its lock.
    // Asks game_installed only when the view can use it, and starts the re-check of an
    // idle window when it is due (the frame still shows what it worked out).
    MainView frame_view(Clock::time_point now);
    // The small window of the Uninstall and Message modes.
    CompactView compact_view() const;
    // Carries out what the frame's click asked and says when to draw next: at once
    // after any action, so the click shows, else when the view asked.
    FrameRequests apply(Intent intent, const MainView& view);
    FrameRequests apply(Intent intent);  // the compact modes: only input draws there

    bool running() const;  // the last worker has not finished; never waits
    // The player confirmed the uninstall: the shortcuts and the entry are gone, and the
    // program leaves the root's removal behind as the last thing it does.
    bool uninstalled() const { return uninstalled_; }
    const Mode& mode() const { return mode_; }
    const std::optional<std::string>& error() const { return error_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    const std::shared_ptr<update::SharedStatus>& status() const { return status_; }
    const std::shared_ptr<update::CancelFlag>& cancel() const { return cancel_; }
    bool close_on_play = true;

private:
    void launch(std::function<void()> body);  // on a detached thread

    Mode mode_;
    std::function<update::Settings()> settings_factory_;
    std::optional<std::string> error_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::shared_ptr<update::SharedStatus> status_ = std::make_shared<update::SharedStatus>();
    std::shared_ptr<update::CancelFlag> cancel_ = std::make_shared<update::CancelFlag>(false);
    // The worker's own "my body has returned" flag; the thread itself is detached at
    // once, so the window never joins it.
    std::shared_ptr<std::atomic<bool>> worker_done_;
    bool holding_ = false;
    std::function<void()> held_;                 // the run start() made while holding
    update::GameInstalledProbe game_installed_;  // asked every frame
    bool uninstalled_ = false;
};

}  // namespace launcher
