// The launcher's entry: the command line, the icon file, the mode, and the window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/files.h"
#include "install/handover.h"
#include "install/platform.h"
#include "install/paths.h"
#include "install/process.h"
#include "install/self_install.h"
#include "main/app.h"
#include "main/assets.h"
#include "main/draw/frame.h"
#include "main/draw/window_fonts.h"
#include "main/icon_file.h"
#include "main/shell.h"
#include "site.h"

namespace {

using launcher::Mode;

struct Decision {
    Mode mode;
    bool large = false;   // the full window's size
    bool handed = false;  // the installed copy was started: end now
};

// Flags count only as whole, exact arguments, wherever they stand after the program's
// own name (which a starter may leave out: then there is nothing to skip).
bool has(const std::vector<std::string>& args, const char* flag) {
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

Decision decide(const std::vector<std::string>& args) {
    if (has(args, "--uninstall")) return {{Mode::Kind::Uninstall, {}}};
    if (has(args, "--portable") || install::is_installed_copy(install::root())) return {{Mode::Kind::Normal, {}}, true};
    auto installed = install::install_self();
    if (!installed.ok()) {
        return {{Mode::Kind::Message, "Corvanthia could not be installed: " + installed.error().text}};
    }
    const std::string& path = installed.value();
    // A root read from the working folder (LOCALAPPDATA set but empty) is this start's:
    // the installed copy, started in its own folder, would read another root there and
    // install itself again, and again. It is told where this root's base lies.
    std::vector<std::pair<std::string, std::string>> base;
    if (!install::is_absolute(install::root())) {
        if (auto at = install::canonical_path(install::root()); at.ok()) {
            base.emplace_back("LOCALAPPDATA", install::parent_dir(at.value()));
        }
    }
    if (install::spawn_detached(path, {}, install::parent_dir(path), base).ok()) return {{}, false, true};
    return {{Mode::Kind::Message,
             "Corvanthia was installed but could not be started. Start it from the Corvanthia shortcut."}};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = install::program_args(argc, argv);
    if (has(args, "--version")) {
        install::attach_parent_console();
        std::printf("corvanthia-launcher %s\n", std::string(site::VERSION).c_str());
        return 0;
    }

    // The shortcuts and the uninstall entry always find a current icon; failures do not matter.
    std::string root = install::root();
    (void)install::create_dirs(root);
    (void)install::write_file(install::join(root, install::ICON_FILE),
                              launcher::icon_file_bytes(EMBLEM_PNG, EMBLEM_PNG_SIZE));
    if (!install::WINDOWS) {
        // Desktop entries on POSIX want a PNG.
        (void)install::write_file(install::join(root, install::ICON_PNG),
                                  std::string_view(reinterpret_cast<const char*>(EMBLEM_PNG), EMBLEM_PNG_SIZE));
    }

    Decision decision = decide(args);
    if (decision.handed) return 0;

    launcher::WindowOptions options;
    options.title = "Corvanthia";
    options.width = decision.large ? 760 : 460;
    options.height = decision.large ? 470 : 210;
    options.icon_rgba = WINDOW_ICON_RGBA;
    options.frame_report = install::env("CORVANTHIA_FRAME_REPORT").value_or("");
    auto uninstalled = std::make_shared<bool>(false);
    int status = launcher::run_window(options, [mode = decision.mode, uninstalled](float scale) {
        // What the window keeps between frames: App, its fonts and the text last shown.
        struct Window {
            launcher::App app;
            launcher::WindowFonts fonts;
            std::string shown;
        };
        auto w = std::make_shared<Window>(Window{launcher::App(mode), launcher::WindowFonts(scale), {}});
        launcher::WindowHooks hooks;
        hooks.frame = [w] {
            launcher::FrameRequests requests = launcher::draw_frame(w->app, w->fonts.fonts(), w->shown);
            // Text the atlas cannot draw yet: the player never sees it as "?", the frame
            // is drawn again at once with the characters built.
            if (w->fonts.showed(w->shown)) {
                requests.redraw = true;
                requests.next_frame = std::chrono::milliseconds(0);
            }
            return requests;
        };
        hooks.on_exit = [w, uninstalled] {
            w->app.on_exit();
            *uninstalled = w->app.uninstalled();
        };
        hooks.prepare = [w](float now) { return w->fonts.refresh(now); };
        hooks.start = [w, mode] {
            // The first frame shows the check as started; its thread starts after it.
            w->app.hold_workers();
            if (mode.kind == Mode::Kind::Normal) w->app.start(false);
        };
        hooks.shown = [w] { w->app.launch_held(); };
        return hooks;
    });
    // The window is gone: what is left of this process is its end, so the root's
    // removal, which waits two seconds before it starts, finds the launcher ended.
    if (*uninstalled) install::remove_root_later(root);
    // A worker may still run: end without the static destructors it may be using.
    std::fflush(nullptr);
    std::_Exit(status);
}
