#include "update/installed.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "update/json_skip.h"
#include "update/utf8.h"

namespace update {
namespace {

// Reads the state as its events arrive, without a tree: a state of 100,000 files is
// read in one pass. Any rule broken stops the read, and the caller takes the empty state.
class StateReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StateReader> {
public:
    // version_only: the read stops (as a fault) once the version is read.
    StateReader(Installed& out, bool version_only, const LeaveOut* leave_out)
        : out_(out), version_only_(version_only), leave_out_(leave_out) {}
    bool complete() const { return have_version_ && have_files_; }

    // null, booleans and fractions: only ever inside a skipped value.
    bool Default() { return skip_.scalar(); }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (skip_.scalar()) return true;
        if (where_ == Where::Top && member_ == Member::Version) {
            out_.version.assign(s, n);
            member_ = Member::None;
            return !version_only_;
        }
        if (where_ != Where::Record || item_ != 0) return false;
        record_.first = Digest::of_hex(std::string_view(s, n));
        item_ = 1;
        return true;
    }
    bool Uint(unsigned v) { return Uint64(v); }
    bool Int(int v) { return v >= 0 ? Uint64(static_cast<std::uint64_t>(v)) : skip_.scalar(); }
    bool Int64(std::int64_t v) { return v >= 0 ? Uint64(static_cast<std::uint64_t>(v)) : skip_.scalar(); }
    bool Uint64(std::uint64_t v) {
        if (skip_.scalar()) return true;
        if (where_ != Where::Record || item_ != 1) return false;
        record_.second = v;
        item_ = 2;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (skip_.inside()) return true;
        std::string_view key(s, n);
        if (where_ == Where::Files) {
            path_.assign(s, n);
        } else if (key == "version") {
            if (have_version_) return false;  // given twice: damaged
            have_version_ = true;
            member_ = Member::Version;
        } else if (key == "files") {
            if (have_files_) return false;
            have_files_ = true;
            member_ = Member::Files;
        } else {
            skip_.skip_next();  // unknown: its value is skipped
        }
        return true;
    }
    bool StartObject() {
        if (skip_.start()) return true;
        if (where_ == Where::None) {
            where_ = Where::Top;
        } else if (where_ == Where::Top && member_ == Member::Files) {
            where_ = Where::Files;
        } else {
            return false;
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (skip_.end()) return true;
        where_ = where_ == Where::Files ? Where::Top : Where::Done;
        member_ = Member::None;
        return true;
    }
    bool StartArray() {
        if (skip_.start()) return true;
        if (where_ != Where::Files) return false;
        where_ = Where::Record;
        item_ = 0;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (skip_.end()) return true;
        if (where_ != Where::Record || item_ != 2) return false;  // exactly a string and an integer
        // A state that this launcher wrote lists its paths in order: each goes at the
        // end without a search. A path given twice: the later value wins.
        if (version_only_) {
            // only read past, in a state that gives its files first
        } else if (leave_out_ != nullptr && (*leave_out_)(path_, record_)) {
            if (!out_.files.empty()) out_.files.erase(path_);
        } else if (out_.files.empty() || out_.files.rbegin()->first < path_) {
            out_.files.emplace_hint(out_.files.end(), std::move(path_), std::move(record_));
        } else {
            out_.files.insert_or_assign(std::move(path_), std::move(record_));
        }
        path_.clear();
        record_ = {};
        where_ = Where::Files;
        return true;
    }

private:
    enum class Where { None, Top, Files, Record, Done };
    enum class Member { None, Version, Files };

    Installed& out_;
    const bool version_only_;
    const LeaveOut* leave_out_;
    Where where_ = Where::None;
    Member member_ = Member::None;
    std::string path_;
    FileRecord record_;
    int item_ = 0;
    bool have_version_ = false;
    bool have_files_ = false;
    JsonSkip skip_;  // unknown members' values
};

// A RapidJSON input stream over an open file, read through one buffer: the state is
// read without its whole text in memory.
class FileStream {
public:
    using Ch = char;
    explicit FileStream(install::File& file) : file_(file) { fill(); }
    char Peek() const { return at_ < end_ ? buffer_[at_] : '\0'; }
    char Take() {
        char c = Peek();
        if (at_ < end_ && ++at_ == end_) fill();
        return c;
    }
    std::size_t Tell() const { return before_ + at_; }
    bool failed() const { return failed_; }
    // Not used by a reader.
    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

private:
    void fill() {
        before_ += end_;
        at_ = end_ = 0;
        auto got = file_.read(buffer_.data(), buffer_.size());
        if (!got.ok()) failed_ = true;  // read as the end: the document is then cut short
        else end_ = got.value();
    }

    install::File& file_;
    std::array<char, 65'536> buffer_;
    std::size_t at_ = 0, end_ = 0, before_ = 0;
    bool failed_ = false;
};

// Reads source into into; whether it was a whole state.
template <class Stream>
bool read_state(Stream& source, Installed& into, bool version_only, const LeaveOut* leave_out = nullptr) {
    StateReader reader(into, version_only, leave_out);
    rapidjson::Reader parser;
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, Stream> stream(source);
    auto result = parser.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(stream, reader);
    return !result.IsError() && reader.complete();
}

// read_state over the file at path; false also when it cannot be opened or read whole.
bool read_state_file(const std::string& path, Installed& into, bool version_only, const LeaveOut* leave_out) {
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return false;
    FileStream source(file.value());
    return read_state(source, into, version_only, leave_out) && !source.failed();
}

std::optional<Installed> load_from(const std::string& path, const LeaveOut* leave_out) {
    Installed installed;
    if (!read_state_file(path, installed, false, leave_out)) return std::nullopt;
    return installed;
}

}  // namespace

std::optional<Installed> parse_installed(std::string_view json) {
    rapidjson::MemoryStream memory(json.data(), json.size());
    Installed installed;
    if (!read_state(memory, installed, false)) return std::nullopt;
    return installed;
}

Installed load_installed(const std::string& path) { return load_from(path, nullptr).value_or(Installed{}); }

std::optional<Installed> load_installed(const std::string& path, const LeaveOut& leave_out) {
    return load_from(path, &leave_out);
}

std::size_t HeldState::records() const {
    return installed.files.size() + static_cast<std::size_t>(std::count(as_listed.begin(), as_listed.end(), 1));
}

Installed HeldState::whole(const std::vector<Entry>& entries) && {
    for (std::size_t i = 0; i < as_listed.size(); ++i) {
        if (as_listed[i] != 0) installed.files.try_emplace(entries[i].path, entries[i].sha256, entries[i].size);
    }
    return std::move(installed);
}

HeldState read_against(const std::string& path, const std::vector<Entry>& entries) {
    HeldState held;
    held.as_listed.assign(entries.size(), 0);
    std::size_t next = 0;
    std::vector<std::uint32_t> by_path;
    auto entry_of = [&](const std::string& p) -> std::optional<std::size_t> {
        if (next < entries.size() && entries[next].path == p) return next++;
        if (entries.empty()) return std::nullopt;
        if (by_path.empty()) {
            by_path.resize(entries.size());
            std::iota(by_path.begin(), by_path.end(), std::uint32_t{0});
            std::sort(by_path.begin(), by_path.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return entries[a].path < entries[b].path; });
        }
        auto it = std::lower_bound(by_path.begin(), by_path.end(), p,
                                   [&](std::uint32_t i, const std::string& q) { return entries[i].path < q; });
        if (it == by_path.end() || entries[*it].path != p) return std::nullopt;
        next = *it + 1;
        return *it;
    };
    std::optional<Installed> read = load_installed(path, [&](const std::string& p, const FileRecord& record) {
        std::optional<std::size_t> i = entry_of(p);
        if (!i) return false;
        // Given twice, a path keeps its later record: this mark, or that record.
        bool same = record.first == entries[*i].sha256 && record.second == entries[*i].size;
        held.as_listed[*i] = same ? 1 : 0;
        return same;
    });
    if (!read) return HeldState{};
    held.installed = std::move(*read);
    return held;
}

std::string installed_version(const std::string& path) {
    Installed installed;
    (void)read_state_file(path, installed, true, nullptr);  // stops, as a fault, at the version
    return installed.version;
}

std::string installed_json(const Installed& installed) {
    std::size_t room = installed.version.size() + 32;
    for (const auto& [path, record] : installed.files) room += path.size() + 64 + 32;
    std::string out;
    out.reserve(room);  // written in one piece: the state of a large game is saved often
    out += "{\"version\":";
    append_json_string(out, installed.version);
    out += ",\"files\":{";
    const char* comma = "";
    for (const auto& [path, record] : installed.files) {
        out += comma;
        comma = ",";
        append_json_string(out, path);
        out += ":[\"";
        record.first.append_hex(out);
        out += "\",";
        char size[24];
        out.append(size, std::to_chars(size, size + sizeof size, record.second).ptr);
        out += ']';
    }
    out += "}}";
    return out;
}

std::string state_temporary(const std::string& path) {
    // The extension replaced by "json.tmp", beside it.
    std::string name = install::file_name(path);
    return install::join(install::parent_dir(path), name.substr(0, name.rfind('.')) + ".json.tmp");
}

cv::Done save_installed(const Installed& installed, const std::string& path) {
    return install::write_file_atomically(path, installed_json(installed), {.temporary = state_temporary(path)});
}

bool GameInstalledProbe::operator()(const std::string& root) {
    if (!install::exists(install::join(install::game_dir_in(root), install::GAME_CLIENT))) return false;
    std::string state = install::state_file_in(root);
    auto info = install::file_info(state);
    std::optional<install::FileInfo> now = info.ok() ? std::optional(info.value()) : std::nullopt;
    if (state != state_ || now != seen_ || !now) {
        version_ = !load_installed(state).version.empty();
        state_ = state;
        seen_ = now;
    }
    return version_;
}

bool game_installed(const std::string& root) {
    if (!install::exists(install::join(install::game_dir_in(root), install::GAME_CLIENT))) return false;
    return !load_installed(install::state_file_in(root)).version.empty();
}

}  // namespace update
