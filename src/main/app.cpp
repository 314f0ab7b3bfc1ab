#include "main/app.h"

#include <system_error>
#include <thread>

#include "install/paths.h"
#include "install/process.h"
#include "update/run.h"

namespace launcher {

App::App(Mode mode, std::function<update::Settings()> settings_factory)
    : mode_(std::move(mode)), settings_factory_(std::move(settings_factory)) {}

bool App::running() const { return worker_done_ && !worker_done_->load(); }

void App::start(bool repair) {
    if (running()) return;
    error_.reset();
    cancel_ = std::make_shared<update::CancelFlag>(false);  // the old flag stays with its worker
    started_ = std::chrono::steady_clock::now();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([status = status_, cancel = cancel_, done, repair, settings = settings_factory_()] {
            update::run(*status, repair, *cancel, settings);
            done->store(true);
        }).detach();
    } catch (const std::system_error& e) {
        // No worker: say so where the window looks for the outcome of a check.
        update::set(*status_, [&](update::Status& s) {
            s.phase = update::Phase::Failed;
            s.message = std::string("The check could not be started: ") + e.what();
        });
        done->store(true);
    }
    worker_done_ = done;
}

void App::play(FrameRequests& requests) {
    std::string game = install::game_dir();
    cv::Done started = install::spawn_detached(install::join(game, "tarnel-player.exe"), {}, game);
    if (!started.ok()) {
        error_ = "Corvanthia could not be started: " + started.error().text;
        return;
    }
    if (close_on_play) requests.close = true;
}

void App::on_exit() { cancel_->store(true, std::memory_order_relaxed); }

}  // namespace launcher
