// install: the launcher's own update run, without a window, into a chosen folder.
#include <unistd.h>

#include <iostream>

#include "common.h"
#include "main/format.h"
#include "update/run.h"

namespace release_tool {
namespace {

int exit_status(update::Phase phase) {
    switch (phase) {
        case update::Phase::UpToDate: return 0;
        case update::Phase::Offline: return 2;
        case update::Phase::CloseGame: return 3;
        default: return 1;
    }
}

std::string progress_bar(const update::Status& s) {
    constexpr int WIDTH = 30;
    bool by_bytes = s.phase == update::Phase::Downloading && s.bytes_total > 0;
    double done = by_bytes ? static_cast<double>(s.bytes_done) : static_cast<double>(s.files_done);
    double total = by_bytes ? static_cast<double>(s.bytes_total) : static_cast<double>(s.files_total);
    double fraction = total > 0 ? std::min(1.0, done / total) : 0;
    int filled = static_cast<int>(fraction * WIDTH);
    std::string bar = "[" + std::string(filled, '#') + std::string(WIDTH - filled, ' ') + "] " +
                      std::to_string(static_cast<int>(fraction * 100)) + "%";
    if (by_bytes) {
        bar += "  " + launcher::size(s.bytes_done) + " of " + launcher::size(s.bytes_total);
        if (s.speed > 0) {
            bar += "  " + launcher::size(static_cast<std::uint64_t>(s.speed)) + "/s  " +
                   launcher::time_left(static_cast<double>(s.bytes_total - s.bytes_done) / s.speed) + " left";
        }
    } else {
        bar += "  " + std::to_string(s.files_done) + " of " + std::to_string(s.files_total) + " files";
    }
    return bar;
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
        bool progress = now.phase == update::Phase::Downloading || now.phase == update::Phase::Installing ||
                        now.phase == update::Phase::Verifying;
        if (terminal && progress) {
            out << "\r\033[K" << progress_bar(now) << std::flush;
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

}  // namespace release_tool
