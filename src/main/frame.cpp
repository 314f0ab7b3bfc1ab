// App's per-frame hook: copy the status, decide the view, draw it, act on the click.
#include "install/paths.h"
#include "install/platform.h"
#include "install/self_install.h"
#include "main/app.h"
#include "main/layouts.h"
#include "main/open_path.h"
#include "main/view.h"
#include "site.h"
#include "update/installed.h"

namespace launcher {

void App::update(FrameRequests& requests) {
    if (mode_.kind != Mode::Kind::Normal) {
        CompactView view = mode_.kind == Mode::Kind::Uninstall
                               ? uninstall_view(std::string(site::SITE_HOST))
                               : message_view(mode_.text, {140, 140, 140});
        Intent intent = draw_compact(view, fonts);
        if (intent == Intent::Uninstall) install::uninstall();
        if (intent == Intent::Uninstall || intent == Intent::Close) requests.close = true;
        return;  // no timed frames: only input draws here
    }

    MainInput input;
    input.status = update::snapshot(*status_);  // the lock is held for the copy only
    input.running = running();
    // Asked only when the view can use it: not while a worker runs in a passing phase.
    input.game_installed = (!input.running || update::is_final(input.status.phase)) &&
                           game_installed_(install::root());
    input.error = error_;
    input.started = started_;
    input.now = Clock::now();
    input.launcher_version = std::string(site::VERSION);
    MainView view = make_main_view(input);
    if (view.recheck_now) start(false);  // this frame still shows what it worked out

    switch (draw_main(view, fonts, std::string(site::SITE_HOST), close_on_play)) {
        case Intent::Play: play(requests); break;
        case Intent::Check: start(false); break;
        case Intent::Repair: start(true); break;
        case Intent::OpenFolder: open_path(install::root()); break;
        case Intent::OpenSite:
            (void)install::start_process({install::FILE_BROWSER, {std::string(site::SITE_URL)}, {}, {}, 0},
                                         install::Wait::No);
            break;
        default: break;
    }
    requests.next_frame = view.next_frame;
}

}  // namespace launcher
