// The application object: what the window remembers between frames and the two
// actions its buttons ask for, start (a check or a repair on a worker thread) and
// play (the game). The window shell owns it and calls update each frame and on_exit
// when the window closes; all of it runs on the window thread. It shares only the
// Status record and the current cancel flag with the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/look.h"
#include "update/installed.h"
#include "update/settings.h"
#include "update/status.h"

namespace launcher {

struct Mode {
    enum class Kind { Normal, Uninstall, Message } kind = Kind::Normal;
    std::string text;  // Message only
};

// What the frame hook may ask of the window shell.
struct FrameRequests {
    bool close = false;                                  // close the window after this frame
    std::optional<std::chrono::milliseconds> next_frame;  // draw again after this, even without input
};

class App {
public:
    // settings_factory makes the settings of each run (read fresh, as the paths are).
    explicit App(Mode mode, std::function<update::Settings()> settings_factory = [] { return update::Settings{}; });

    // Starts a check (repair false) or a repair on a new worker thread, unless the
    // last worker still runs: then nothing changes.
    void start(bool repair);
    // Starts the game client detached in the game folder; a failure sets error. With
    // close_on_play, a started game closes the window (through requests).
    void play(FrameRequests& requests);
    // The window is closing: asks the current worker to stop. Nothing waits for it.
    void on_exit();
    // One frame: draws the layout of the mode and runs what its buttons ask.
    void update(FrameRequests& requests);

    bool running() const;  // the last worker has not finished; never waits
    const Mode& mode() const { return mode_; }
    const std::optional<std::string>& error() const { return error_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    const std::shared_ptr<update::SharedStatus>& status() const { return status_; }
    const std::shared_ptr<update::CancelFlag>& cancel() const { return cancel_; }
    bool close_on_play = true;
    Fonts fonts;  // set by the creation hook once the look is applied

private:
    Mode mode_;
    std::function<update::Settings()> settings_factory_;
    std::optional<std::string> error_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::shared_ptr<update::SharedStatus> status_ = std::make_shared<update::SharedStatus>();
    std::shared_ptr<update::CancelFlag> cancel_ = std::make_shared<update::CancelFlag>(false);
    // The worker's own "my body has returned" flag; the thread itself is detached at
    // once, so the window never joins it.
    std::shared_ptr<std::atomic<bool>> worker_done_;
    update::GameInstalledProbe game_installed_;  // asked every frame
};

}  // namespace launcher
