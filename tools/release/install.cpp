// install: the launcher's own update run, without a window, into a chosen folder.
#include <unistd.h>

#include <iostream>

#include "common.h"
#include "update/progress.h"
#include "update/run.h"

namespace release {
namespace {

int exit_status(update::Phase phase) {
    switch (phase) {
        case update::Phase::UpToDate: return 0;
        case update::Phase::Offline: return 2;
        case update::Phase::CloseGame: return 3;
        default: return 1;
    }
}

std::string progress_bar(const update::Progress& p) {
    constexpr int WIDTH = 30;
    int filled = static_cast<int>(p.fraction * WIDTH);
    return "[" + std::string(filled, '#') + std::string(WIDTH - filled, ' ') + "] " +
           std::to_string(static_cast<int>(p.fraction * 100)) + "%  " + p.detail;
}

}  // namespace

int install_release(const Args& args, std::ostream& out, std::ostream& err) {
    auto site = args.get("--site");
    auto key = args.get("--key");
    auto root = args.get("--root");
    if (!site || !key || !root || !args.positional.empty()) {
        err << "corvanthia-release install: needs --site, --key and --root (see --help)\n";
        return 2;
    }
    if (site->rfind("https://", 0) != 0) {
        err << "corvanthia-release install: --site must be an https:// address, not '" << *site << "'\n";
        return 2;
    }
    update::Settings settings;
    settings.site_url = *site;
    while (!settings.site_url.empty() && settings.site_url.back() == '/') settings.site_url.pop_back();
    std::string host = settings.site_url.substr(8);
    settings.site_host = host.substr(0, host.find('/'));
    settings.release_key = *key;
    settings.ca_pem.clear();
    if (auto ca = args.get("--ca")) {
        auto pem = read_file(*ca);
        if (!pem.ok()) {
            err << "corvanthia-release install: " << pem.error().text << "\n";
            return 1;
        }
        settings.ca_pem = pem.value();
    }
    settings.root = *root;

    // Every change of the record reaches us on the worker thread, in order: tell each
    // new phase or message as a line, and keep a progress bar under them on a terminal.
    bool terminal = &out == &std::cout && isatty(STDOUT_FILENO) == 1;
    update::Status shown;
    bool bar_visible = false;
    update::SharedStatus status;
    status.watch([&](const update::Status& now) {
        if (now.phase != shown.phase || now.message != shown.message) {
            if (bar_visible) out << "\r\033[K";
            out << update::phase_name(now.phase) << ": " << now.message << "\n" << std::flush;
            bar_visible = false;
        }
        update::Progress progress = update::progress_of(now);
        if (terminal && progress.shown) {
            out << "\r\033[K" << progress_bar(progress) << std::flush;
            bar_visible = true;
        }
        shown = now;
    });
    update::CancelFlag cancel{false};
    update::run(status, args.has("--repair"), cancel, settings);
    if (bar_visible) out << "\r\033[K";
    out.flush();
    return exit_status(shown.phase);
}

}  // namespace release
