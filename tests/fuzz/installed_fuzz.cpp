// The installed-state reader on any bytes, and the writer on any record the engine can
// hold. A state that reads, written again, reads the same and writes the same bytes;
// a record saved to a real file loads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/paths.h"
#include "properties.h"
#include "update/installed.h"
#include "update/digits.h"
#include "update/utf8.h"

namespace {

std::string state_path;  // in a folder of this process's own

// A record from the input's lines: the version, then a path, a sha256 and a size per
// file. Its texts are well-formed UTF-8, as every text of the engine's records is
// (they come from a manifest, whose reader checks the encoding).
std::optional<update::Installed> record_from(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    for (std::string_view line : lines) {
        if (!update::is_valid_utf8(line)) return std::nullopt;
    }
    update::Installed state;
    state.version = lines[0];
    for (std::size_t i = 1; i < lines.size(); i += 3) {
        std::string_view sha = i + 1 < lines.size() ? lines[i + 1] : "";
        std::string_view size = i + 2 < lines.size() ? lines[i + 2] : "";
        state.files[std::string(lines[i])] = {update::Digest::of_hex(sha), update::parse_decimal(size).value_or(size.size())};
    }
    return state;
}

void check_written_reads_back(const update::Installed& state) {
    std::string json = update::installed_json(state);
    auto read = update::parse_installed(json);
    fuzz::check(read.has_value() && *read == state, "a written state reads differently");
    fuzz::check(update::save_installed(state, state_path).ok(), "a state cannot be saved");
    fuzz::check(update::load_installed(state_path) == state, "a saved state loads differently");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "cv-fuzz-installed-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    state_path = install::join(dir, "state.json");
    static const std::string made = dir;
    std::atexit([] { std::filesystem::remove_all(made); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto read = update::parse_installed(text)) {
        std::string json = update::installed_json(*read);
        auto again = update::parse_installed(json);
        fuzz::check(again.has_value() && *again == *read, "a state that was read, written again, reads differently");
        fuzz::check(update::installed_json(*again) == json, "a state that was read is written in two ways");
    }
    if (auto record = record_from(text)) check_written_reads_back(*record);
    return 0;
}
