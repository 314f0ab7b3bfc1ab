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
#include "main/frame.h"
#include "main/icon_file.h"
#include "main/look.h"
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
    int status = launcher::run_window(options, [mode = decision.mode](float scale) {
        // What the window keeps between frames: App, the fonts, the text last shown and
        // its characters that the fonts lack.
        struct Window {
            launcher::App app;
            launcher::Fonts fonts;
            std::string shown;
            std::vector<char32_t> missing;
        };
        launcher::apply_look(scale);
        auto w = std::make_shared<Window>(Window{launcher::App(mode), launcher::load_fonts(scale), {}, {}});
        return launcher::WindowHooks{
            [w] {
                launcher::FrameRequests requests = launcher::draw_frame(w->app, w->fonts, w->shown);
                // Text the atlas cannot draw yet: the next frame rebuilds it and shows it at once.
                w->missing = launcher::missing_glyphs(w->fonts, w->shown);
                if (!w->missing.empty()) requests.next_frame = std::chrono::milliseconds(0);
                return requests;
            },
            [w] { w->app.on_exit(); },
            [w](float now) {
                // Another monitor's scale, or new text with characters the atlas lacks:
                // build it again, at the scale and with them too.
                std::vector<char32_t> more = std::move(w->missing);
                w->missing.clear();
                if (more.empty() && now == w->fonts.scale) return false;
                if (now != w->fonts.scale) launcher::apply_look(now);
                more.insert(more.end(), w->fonts.extra.begin(), w->fonts.extra.end());
                w->fonts = launcher::load_fonts(now, std::move(more));
                return true;
            },
            [w, mode] {
                if (mode.kind == Mode::Kind::Normal) w->app.start(false);
            }};
    });
    // A worker may still run: end without the static destructors it may be using.
    std::fflush(nullptr);
    std::_Exit(status);
}
