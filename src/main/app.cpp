#include "main/app.h"

#include <system_error>
#include <thread>
#include <utility>

#include "install/paths.h"
#include "install/platform.h"
#include "install/process.h"
#include "install/self_install.h"
#include "main/open_path.h"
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
    worker_done_ = done;
    auto body = [status = status_, cancel = cancel_, done, repair, settings = settings_factory_()] {
        update::run(*status, repair, *cancel, settings);
        done->store(true);
    };
    if (holding_) {
        held_ = std::move(body);
        return;
    }
    launch(std::move(body));
}

void App::hold_workers() { holding_ = true; }

void App::launch_held() {
    holding_ = false;
    if (held_) launch(std::exchange(held_, nullptr));
}

void App::launch(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        // No worker: say so where the window looks for the outcome of a check.
        update::set(*status_, [&](update::Status& s) {
            s.phase = update::Phase::Failed;
            s.message = std::string("The check could not be started: ") + e.what();
        });
        worker_done_->store(true);
    }
}

void App::play(FrameRequests& requests) {
    std::string game = install::game_dir_in(settings_factory_().root);
    cv::Done started = install::spawn_detached(install::join(game, install::GAME_CLIENT), {}, game);
    if (!started.ok()) {
        error_ = "Corvanthia could not be started: " + started.error().text;
        return;
    }
    if (close_on_play) requests.close = true;
}

void App::on_exit() { cancel_->store(true, std::memory_order_relaxed); }

MainView App::frame_view(Clock::time_point now) {
    update::Settings settings = settings_factory_();
    MainInput input;
    input.status = update::snapshot(*status_);  // the lock is held for the copy only
    input.running = running();
    // Asked only when the view can use it: not while a worker runs in a passing phase.
    input.game_installed = (!input.running || update::is_final(input.status.phase)) && game_installed_(settings.root);
    input.error = error_;
    input.started = started_;
    input.now = now;
    input.launcher_version = settings.own_version;
    input.site_host = settings.site_host;
    MainView view = make_main_view(input);
    if (view.recheck_now) start(false);
    return view;
}

CompactView App::compact_view() const {
    if (mode_.kind == Mode::Kind::Uninstall) return uninstall_view(settings_factory_().site_host);
    return message_view(mode_.text, TEXT_PLAIN);
}

FrameRequests App::apply(Intent intent, const MainView& view) {
    FrameRequests requests;
    requests.next_frame = view.next_frame;
    switch (intent) {
        case Intent::None: return requests;
        case Intent::Play: play(requests); break;
        case Intent::Check: start(false); break;
        case Intent::Repair: start(true); break;
        case Intent::OpenFolder: open_path(settings_factory_().root); break;
        case Intent::OpenSite:
            (void)install::start_process({install::FILE_BROWSER, {settings_factory_().site_url}, {}, {}, 0},
                                         install::Wait::No);
            break;
        default: return apply(intent);
    }
    requests.next_frame = std::chrono::milliseconds(0);  // show the click's outcome at once
    return requests;
}

FrameRequests App::apply(Intent intent) {
    FrameRequests requests;
    if (intent == Intent::Uninstall) {
        install::uninstall();
        uninstalled_ = true;
    }
    if (intent == Intent::Uninstall || intent == Intent::Close) requests.close = true;
    return requests;
}

}  // namespace launcher
