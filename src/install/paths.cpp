#include "install/paths.h"

#include <cctype>
#include <vector>

namespace install {
namespace {

bool is_sep(char c, char sep) { return c == sep || (sep == '\\' && c == '/'); }

std::size_t last_sep(std::string_view path, char sep) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (is_sep(path[i - 1], sep)) return i - 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string join(std::string_view path, std::string_view name, char sep) {
    std::string out(path);
    if (!out.empty() && !is_sep(out.back(), sep)) out += sep;
    out += name;
    return out;
}

std::string parent_dir(std::string_view path, char sep) {
    std::size_t at = last_sep(path, sep);
    if (at == std::string_view::npos) return {};
    bool drive_root = sep == '\\' && at == 2 && path[1] == ':';
    return std::string(path.substr(0, at == 0 || drive_root ? at + 1 : at));
}

std::string file_name(std::string_view path, char sep) {
    std::size_t at = last_sep(path, sep);
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string root_for(const EnvLookup& lookup, char sep) {
    auto local = [&](const std::string& base) { return join(join(base, "AppData", sep), "Local", sep); };
    std::string base;
    if (auto v = lookup("LOCALAPPDATA")) {
        base = *v;
    } else if (auto profile = lookup("USERPROFILE")) {
        base = local(*profile);
    } else if (sep == '\\') {
        base = local(".");
    } else if (auto xdg = lookup("XDG_DATA_HOME"); xdg && !xdg->empty()) {
        base = *xdg;
    } else if (auto home = lookup("HOME"); home && !home->empty()) {
        base = join(join(*home, ".local", sep), "share", sep);
    } else {
        base = ".";
    }
    return join(base, "Corvanthia", sep);
}

bool is_absolute(std::string_view path, char sep) {
    if (sep != '\\') return !path.empty() && path.front() == '/';
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    bool drive =
        path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && slash(path[2]);
    return drive || (path.size() >= 2 && slash(path[0]) && slash(path[1]));
}

std::optional<std::string> extended_path(std::string_view full) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (full.size() >= 4 && slash(full[0]) && slash(full[1]) && (full[2] == '?' || full[2] == '.') && slash(full[3]))
        return std::string(full);
    std::string out;
    std::size_t kept = 0;  // leading names that ".." does not climb above: a share's server and name
    if (is_absolute(full, '\\') && !slash(full[0])) {
        out = "\\\\?\\" + std::string(full.substr(0, 2));
        full.remove_prefix(3);
    } else if (full.size() >= 2 && slash(full[0]) && slash(full[1])) {
        out = "\\\\?\\UNC";
        full.remove_prefix(2);
        kept = 2;
    } else {
        return std::nullopt;
    }
    std::vector<std::string_view> names;
    while (!full.empty()) {
        std::size_t end = full.find_first_of("\\/");
        std::string_view name = full.substr(0, end);
        full.remove_prefix(end == std::string_view::npos ? full.size() : end + 1);
        if (name == "..") {
            if (names.size() > kept) names.pop_back();
            else if (names.size() < kept) return std::nullopt;  // a share without its name
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
    }
    if (names.size() < kept) return std::nullopt;
    for (std::string_view name : names) (out += '\\') += name;
    if (names.empty()) out += '\\';  // the drive's root
    return out;
}

std::string root() { return root_for(env, SEP); }
std::string game_dir() { return game_dir_in(root()); }
std::string downloads_dir() { return downloads_dir_in(root()); }
std::string state_file() { return state_file_in(root()); }
std::string launcher_path() { return launcher_path_in(root()); }

std::string game_dir_in(std::string_view root) { return join(root, "game"); }
std::string downloads_dir_in(std::string_view root) { return join(root, "downloads"); }
std::string state_file_in(std::string_view root) { return join(root, "state.json"); }
std::string launcher_path_in(std::string_view root) { return join(join(root, "launcher"), LAUNCHER_EXE); }

std::string join_release_path(std::string_view base, std::string_view release_path) {
    std::string out;
    out.reserve(base.size() + release_path.size() + 1);
    out = base;
    for_each_release_name(release_path, [&](std::string_view name) {
        if (!out.empty() && !is_sep(out.back(), SEP)) out += SEP;
        out += name;
    });
    return out;
}

}  // namespace install
