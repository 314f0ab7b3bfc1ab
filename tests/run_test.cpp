#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ranges>
#include <sstream>
#include <thread>

#include "https_server.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "common.h"
#include "random_bytes.h"
#include "release_tool.h"
#include "temp_dir.h"
#include "test_env.h"
#include "update/crypto.h"
#include "update/format.h"
#include "update/installed.h"
#include "update/pieces.h"
#include "update/run.h"
#include "update/utf8.h"
#include "expect_ok.h"
#include "find_one.h"

namespace {

namespace fs = std::filesystem;
using install::join;
using testing_server::Faults;
using testing_server::Server;
using testing_util::fs_path;
using testing_util::read_file;
using testing_util::utf8;
using testing_util::TempDir;
using testing_util::write_file;
using update::Phase;
using update::Status;

using Files = std::map<std::string, std::string>;  // release path -> content
using update::sha256_hex;
using update::sha256_of;

// A release site made by the release tool, served over HTTPS, and an install root.
class RunFixture : public testing::Test {
public:  // the crash helpers below drive it too
    TempDir dir;
    std::string site = dir / "site";
    std::string root = dir / "Profil Élodie 日本";  // every path of the run goes through the system's wide names
    std::unique_ptr<Server> server = std::make_unique<Server>(site);
    std::vector<Status> seen;  // every change the run made, in order

    void publish(const std::string& version, const Files& files) {
        std::string game = dir / ("game-" + version);
        fs::remove_all(fs_path(game));
        for (const auto& [path, content] : files) {
            fs::create_directories(fs_path(join(game, path)).parent_path());
            write_file(join(game, path), content);
        }
        fs::create_directories(fs_path(game));
        std::ostringstream out, err;
        ASSERT_EQ(release::run({"pack", game, site, "--version", version}, out, err), 0) << err.str();
        ASSERT_EQ(release::run({"sign", site, testing_server::demo_dir() + "/release-key.pem"}, out, err), 0);
    }

    // Publishes a manifest written by hand, signed with the demo key.
    void publish_manifest(const std::string& json) {
        fs::create_directories(fs_path(join(site, "releases")));
        write_file(join(site, "releases/manifest.json"), json);
        write_file(join(site, "releases/manifest.json.sig"), testing_server::demo_sign(json));
    }

    // Publishes a release whose paths are written exactly as given (the release tool
    // would spell them its own way), with its objects.
    void publish_list(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files) {
        std::string list;
        for (const auto& [path, content] : files) {
            std::string sha = sha256_hex(content);
            std::string object = join(join(join(site, "releases/objects"), sha.substr(0, 2)), sha);
            fs::create_directories(fs_path(object).parent_path());
            write_file(object, content);
            list += std::string(list.empty() ? "" : ",") + R"({"path": )" + update::json_string(path) +
                    R"(, "sha256": ")" + sha + R"(", "size": )" + std::to_string(content.size()) + "}";
        }
        publish_manifest(R"({"format": 1, "version": ")" + version +
                         R"(", "launcher": {"version": "1"}, "platforms": {}, "files": [)" + list + "]}");
    }

    update::Settings settings() {
        update::Settings s = testing_server::settings_for(*server);
        s.root = root;
        return s;
    }

    // A run while the server shows faults, which end with it.
    Status run_with(const Faults& faults) {
        server->set_faults(faults);
        Status end = run();
        server->set_faults({});
        return end;
    }

    Status run(bool repair = false, const update::CancelFlag* cancel_flag = nullptr) {
        update::SharedStatus status;
        seen.clear();
        status.watch([this](const Status& s) { seen.push_back(s); });
        update::CancelFlag never{false};
        update::run(status, repair, cancel_flag ? *cancel_flag : never, settings());
        return update::snapshot(status);
    }

    // A run whose window closes as soon as it tells a status that close picks.
    Status run_closed_when(const std::function<bool(const Status&)>& close) {
        update::SharedStatus status;
        seen.clear();
        update::CancelFlag cancel{false};
        status.watch([&](const Status& s) {
            seen.push_back(s);
            if (close(s)) cancel = true;
        });
        update::run(status, false, cancel, settings());
        return update::snapshot(status);
    }

    std::vector<Phase> phases() const {
        std::vector<Phase> out;
        for (const Status& s : seen) {
            if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
        }
        return out;
    }

    // The first status the run told in phase, or the last one; the test fails when it
    // told none.
    Status first_told(Phase phase) const { return told_in(seen, phase); }
    Status last_told(Phase phase) const { return told_in(seen | std::views::reverse, phase); }
    static Status told_in(auto&& statuses, Phase phase) {
        return testing_util::find_one(statuses, [phase](const Status& s) { return s.phase == phase; },
                                      "status told in " + std::string(update::phase_name(phase)));
    }

    std::string game(const std::string& path) const { return join(install::game_dir_in(root), path); }
    Files installed_files() const {
        Files files;
        std::string g = install::game_dir_in(root);
        if (!fs::exists(fs_path(g))) return files;
        for (const auto& e : fs::recursive_directory_iterator(fs_path(g))) {
            if (e.is_regular_file()) files[utf8(fs::relative(e.path(), fs_path(g)).generic_u8string())] = read_file(utf8(e.path()));
        }
        return files;
    }
    update::Installed state() const { return update::load_installed(install::state_file_in(root)); }
    std::size_t object_requests() const {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += r.path.rfind("/releases/objects/", 0) == 0 ? 1 : 0;
        return n;
    }
    std::vector<std::string> root_contents() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fs_path(root))) names.push_back(utf8(e.path().filename()));
        return names;
    }
    bool downloads_empty() const {
        std::string d = install::downloads_dir_in(root);
        return !fs::exists(fs_path(d)) || fs::is_empty(fs_path(d));
    }
};

const Files RELEASE_1 = {{"tarnel-player.exe", "player v1"},
                         {"data/north.pak", "shared bytes"},
                         {"data/south.pak", "shared bytes"},
                         {"été/地図 old.pak", "to be removed"},
                         {"Über/ä.txt", "ü"}};

TEST_F(RunFixture, FirstInstallFetchesEveryObjectOnceAndRecordsTheRelease) {
    publish("1.0", RELEASE_1);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate);
    EXPECT_EQ(end.message, "Corvanthia 1.0 is up to date.");
    EXPECT_EQ(end.version, std::optional<std::string>("1.0"));
    EXPECT_EQ(end.latest, std::optional<std::string>("1.0"));
    EXPECT_EQ(end.bytes_done, end.bytes_total);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::Downloading, Phase::Installing, Phase::UpToDate}));
    EXPECT_EQ(seen.front().message, "Checking for updates…");
    EXPECT_EQ(seen.front().version, std::nullopt);

    Status downloading = first_told(Phase::Downloading);
    EXPECT_EQ(downloading.message, "Downloading Corvanthia 1.0 (1 MB)…");
    EXPECT_EQ(downloading.files_total, 4u);  // the shared content is one object
    Status installing = first_told(Phase::Installing);
    EXPECT_EQ(installing.message, "Installing…");
    EXPECT_EQ(installing.files_total, 5u);
    EXPECT_EQ(object_requests(), 4u);

    EXPECT_EQ(installed_files(), RELEASE_1);
    update::Installed s = state();
    EXPECT_EQ(s.version, "1.0");
    ASSERT_EQ(s.files.size(), RELEASE_1.size());
    for (const auto& [path, content] : RELEASE_1) {
        EXPECT_EQ(s.files.at(path), std::make_pair(sha256_of(content), std::uint64_t{content.size()})) << path;
    }
    EXPECT_TRUE(downloads_empty());
    for (const auto& e : fs::recursive_directory_iterator(fs_path(install::game_dir_in(root))))
        EXPECT_EQ(utf8(e.path().filename()).find(".cvnew"), std::string::npos) << utf8(e.path());
}

// The state of a large game, given here by an unknown member of 17 MiB that the
// reader skips: such a state is read only once the release is in. Its records are
// listed in reverse, unlike the release (the reader takes any order).
std::string made_large(const update::Installed& state) {
    std::string files;
    for (auto it = state.files.rbegin(); it != state.files.rend(); ++it) {
        files += (files.empty() ? "\"" : ",\"") + it->first + "\":[\"" + it->second.first.hex() + "\"," +
                 std::to_string(it->second.second) + "]";
    }
    return "{\"padding\":\"" + std::string(17u << 20, 'x') + "\",\"version\":\"" + state.version +
           "\",\"files\":{" + files + "}}";
}

TEST_F(RunFixture, ASecondCheckReadsNoContentAndFetchesNothing) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "a large state" : "a small state");
        publish("1.0", RELEASE_1);
        ASSERT_EQ(run().phase, Phase::UpToDate);
        std::size_t before = object_requests();
        // The same state in other white space: a check that finds everything in place
        // leaves the file as it is rather than writing it again.
        std::string state_file = install::state_file_in(root);
        std::string spaced = large ? made_large(state()) : " " + read_file(state_file) + "\n";
        write_file(state_file, spaced);
        Status end = run();
        EXPECT_EQ(read_file(state_file), spaced);
        EXPECT_EQ(end.phase, Phase::UpToDate);
        EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::UpToDate}));
        EXPECT_EQ(end.bytes_done, 0u);
        EXPECT_EQ(end.bytes_total, 0u);
        EXPECT_EQ(object_requests(), before);
        EXPECT_EQ(seen.front().message, "Checking for updates…");
        EXPECT_EQ(seen.front().version, std::optional<std::string>("1.0"));
    }
}

TEST_F(RunFixture, AnUpdateOfALargeStateReadsItOnceTheReleaseIsIn) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    std::string state_file = install::state_file_in(root);
    write_file(state_file, made_large(state()));
    Files release2 = RELEASE_1;
    release2.erase("été/地図 old.pak");
    release2["data/north.pak"] = "north v2";
    publish("2.0", release2);
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(seen.front().version, std::optional<std::string>("1.0"));
    EXPECT_EQ(installed_files(), release2);
    EXPECT_EQ(state().version, "2.0");
    EXPECT_EQ(state().files.size(), release2.size());
    EXPECT_LT(read_file(state_file).size(), 1u << 20);  // written anew, without what it did not know
    for (const auto& [path, content] : release2) {
        EXPECT_EQ(state().files.at(path), std::make_pair(sha256_of(content), std::uint64_t{content.size()})) << path;
    }
}

TEST_F(RunFixture, AnUpdateReplacesChangedFilesAddsNewOnesAndRemovesStaleOnes) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    Files release2 = RELEASE_1;
    release2.erase("été/地図 old.pak");
    release2["tarnel-player.exe"] = "player v2";
    release2["data/new/east.pak"] = "east";
    publish("2.0", release2);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate);
    Status downloading = first_told(Phase::Downloading);
    EXPECT_EQ(downloading.message, "Downloading update 2.0 (1 MB)…");
    EXPECT_EQ(downloading.files_total, 2u);
    EXPECT_EQ(installed_files(), release2);
    EXPECT_EQ(state().version, "2.0");
    EXPECT_EQ(state().files.size(), release2.size());
    EXPECT_TRUE(downloads_empty());
}

// Games and players mark files read-only. On Windows the attribute stops a file from
// being replaced or deleted, so the launcher clears it on the files that are its own;
// POSIX asks only the folder.
TEST_F(RunFixture, ReadOnlyFilesOfTheGameAreReplacedRemovedAndRepaired) {
    auto make_read_only = [&](const std::string& path) {
        fs::permissions(fs_path(game(path)), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        EXPECT_EQ(fs::status(fs_path(game(path))).permissions() & fs::perms::owner_write, fs::perms::none) << path;
    };
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    for (const auto& [path, content] : RELEASE_1) make_read_only(path);
    Files release2 = RELEASE_1;
    release2.erase("été/地図 old.pak");                    // removed as stale
    release2["tarnel-player.exe"] = "player v2";           // the object itself takes its place
    release2["data/north.pak"] = "shared v2";              // a copy of a shared object does
    release2["data/south.pak"] = "shared v2";
    release2.erase("Über/ä.txt");                          // a file that gives way to a folder
    release2["Über/ä.txt/inner.txt"] = "inner";
    publish("2.0", release2);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(installed_files(), release2);

    write_file(game("tarnel-player.exe"), "player vX");  // damaged, and read-only
    make_read_only("tarnel-player.exe");
    end = run(true);
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(installed_files(), release2);
}

// A deep profile folder and a deep game pass 260 characters fast, where Windows file
// calls need the extended path form. Install, update (with a stale file) and repair;
// the game is read back through the launcher's own file layer, as the test's library
// reads no such path on Windows.
TEST_F(RunFixture, AGameFarBelowTheDriveIsInstalledUpdatedAndRepaired) {
    root = join(dir / ("Profil " + std::string(100, 'p')), std::string(100, 'q'));
    const std::string deep = "data/" + std::string(60, 'd') + "/" + std::string(40, 'e') + ".pak";
    auto expect_game = [&](const Files& files, const Files& gone) {
        for (const auto& [path, content] : files) {
            auto read = install::read_file(game(path));
            EXPECT_EQ(read.ok() ? read.value() : read.error().text, content) << path;
        }
        for (const auto& [path, content] : gone) {
            if (files.count(path) == 0) {
                EXPECT_FALSE(install::exists(game(path))) << path;
            }
        }
        auto downloads = install::list_dir(install::downloads_dir_in(root));
        ASSERT_OK(downloads);
        EXPECT_TRUE(downloads.value().empty());
    };
    Files first = RELEASE_1;
    first[deep] = "deep v1";
    publish("1.0", first);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    ASSERT_GT(game(deep).size(), 300u);
    expect_game(first, {});

    Files second = first;
    second[deep] = "deep v2";
    second.erase("été/地図 old.pak");
    second["data/" + std::string(60, 'd') + "/new.pak"] = "new";
    publish("2.0", second);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    expect_game(second, first);

    ASSERT_OK(install::write_file(game(deep), "deep vX"));
    end = run(true);
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    expect_game(second, first);
}

TEST_F(RunFixture, ACheckTrustsSizesAndTheStateWhileARepairReadsEveryFile) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    write_file(game("tarnel-player.exe"), "player vX");  // same size, other bytes
    write_file(game("data/north.pak"), "longer than before");
    std::size_t before = object_requests();

    run();
    EXPECT_EQ(read_file(game("tarnel-player.exe")), "player vX");  // not noticed
    EXPECT_EQ(read_file(game("data/north.pak")), "shared bytes");  // the size told
    EXPECT_EQ(object_requests(), before + 1);

    Status end = run(true);
    EXPECT_EQ(end.phase, Phase::UpToDate);
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Checking, Phase::Verifying, Phase::Downloading,
                                            Phase::Installing, Phase::UpToDate}));
    Status verifying = first_told(Phase::Verifying);
    EXPECT_EQ(verifying.message, "Checking every installed file…");
    EXPECT_EQ(verifying.files_total, 5u);
    EXPECT_EQ(installed_files(), RELEASE_1);
}

// A game of many files is looked at on several threads: exactly the damaged ones are
// found, by the check (sizes) and by the repair (contents), which counts every file.
TEST_F(RunFixture, ManyFilesAreCheckedAndRepairedOnSeveralThreads) {
    Files many;
    for (int i = 0; i < 400; ++i) many["data/" + std::to_string(i % 7) + "/file" + std::to_string(i)] = "content " + std::to_string(i);
    publish("1.0", many);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    write_file(game("data/3/file10"), "content 10 and more");  // another size
    write_file(game("data/5/file397"), "CONTENT 397");           // same size, other bytes
    fs::remove(fs_path(game("data/0/file399")));
    std::size_t before = object_requests();
    ASSERT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(object_requests(), before + 2);
    EXPECT_EQ(read_file(game("data/5/file397")), "CONTENT 397");  // a check trusts its size
    Status end = run(true);
    EXPECT_EQ(end.phase, Phase::UpToDate);
    EXPECT_EQ(object_requests(), before + 3);
    EXPECT_EQ(installed_files(), many);
    Status verifying = last_told(Phase::Verifying);
    EXPECT_EQ(verifying.files_done, 400u);
    EXPECT_EQ(verifying.files_total, 400u);
}

// A release that turns a file into a folder, or a folder into a file, converges in one
// run: what the old release installed there goes, and nothing else does.
TEST_F(RunFixture, AFileThatBecomesAFolderOrTheReverseIsReplacedInOneRun) {
    struct Case {
        const char* name;
        Files first, second;
        std::vector<std::string> players;  // files the player put into the game folder
        std::vector<std::string> empty_folders;
        bool ok;
    };
    const Case cases[] = {
        {"file to folder", {{"data", "d"}, {"keep", "k"}}, {{"data/x.pak", "x"}, {"keep", "k"}}, {}, {}, true},
        {"file to deep folder", {{"a/b", "b"}}, {{"a/b/c/d.pak", "d"}}, {}, {}, true},
        {"folder to file", {{"data/x.pak", "x"}, {"data/sub/y.pak", "y"}, {"keep", "k"}},
         {{"data", "now a file"}, {"keep", "k"}}, {}, {"data/sub/empty"}, true},
        {"folder to file, shared object", {{"data/x.pak", "x"}}, {{"data", "same"}, {"other", "same"}}, {}, {}, true},
        {"an empty folder where a file goes", {{"keep", "k"}}, {{"keep", "k"}, {"logs", "l"}}, {}, {"logs"}, true},
        // Never a file the old release did not install: the update stops instead.
        {"a player's file in the folder", {{"data/x.pak", "x"}}, {{"data", "file"}}, {"data/mine.txt"}, {}, false},
        {"the same, through a copy of a shared object", {{"data/x.pak", "x"}}, {{"data", "same"}, {"other", "same"}},
         {"data/mine.txt"}, {}, false},
        {"a player's file where a folder goes", {{"keep", "k"}}, {{"keep", "k"}, {"mods/a.pak", "a"}}, {"mods"}, {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = dir / ("root" + std::to_string(n++));
        publish("1." + std::to_string(n), c.first);
        ASSERT_EQ(run().phase, Phase::UpToDate);
        for (const std::string& f : c.players) write_file(game(f), "the player's");
        for (const std::string& d : c.empty_folders) fs::create_directories(fs_path(game(d)));
        publish("2." + std::to_string(n), c.second);
        Status end = run();
        Files want = c.ok ? c.second : c.first;
        for (const std::string& f : c.players) want[f] = "the player's";
        if (c.ok) {
            EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
            EXPECT_EQ(installed_files(), want);
            EXPECT_EQ(state().files.size(), c.second.size());
            EXPECT_EQ(run().phase, Phase::UpToDate);  // and stays so
        } else {
            EXPECT_EQ(end.phase, Phase::Failed);
            EXPECT_EQ(end.message.rfind("Could not install ", 0), 0u) << end.message;
            for (const std::string& f : c.players) EXPECT_EQ(read_file(game(f)), "the player's");
        }
        for (const auto& e : fs::recursive_directory_iterator(fs_path(install::game_dir_in(root))))
            EXPECT_EQ(utf8(e.path().filename()).find(".cvnew"), std::string::npos) << utf8(e.path());
    }
}

TEST_F(RunFixture, AFileWhoseRecordIsRightButSizeWrongIsFetchedAgain) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    fs::remove(fs_path(game("Über/ä.txt")));
    fs::create_directories(fs_path(game("Über/ä.txt")));  // a folder where the file was: not a regular file
    write_file(game("data/south.pak"), "");
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;  // an empty folder gives way
    EXPECT_EQ(installed_files(), RELEASE_1);

    fs::remove(fs_path(game("Über/ä.txt")));
    fs::create_directories(fs_path(game("Über/ä.txt")));
    write_file(game("Über/ä.txt/mine"), "the player's");
    end = run();
    EXPECT_EQ(end.phase, Phase::Failed);  // a folder with the player's file in it stays
    EXPECT_EQ(end.message.rfind("Could not install Über/ä.txt: ", 0), 0u) << end.message;
    fs::remove_all(fs_path(game("Über/ä.txt")));
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(installed_files(), RELEASE_1);
}

// A list with a bad entry, or one whose every entry is fine alone but which cannot be
// installed as a whole, is refused before anything is fetched or written.
TEST_F(RunFixture, RefusesABadListBeforeTouchingAnything) {
    const std::string sha = sha256_hex("x");
    auto entry = [&](const std::string& path_json, const std::string& size = "1") {
        return R"({"path": )" + path_json + R"(, "sha256": ")" + sha + R"(", "size": )" + size + "}";
    };
    // A bad entry after a good one: the good one is not installed either.
    auto after_a_good_one = [&](const std::string& path) {
        return entry(R"("ok.txt")") + "," + entry(update::json_string(path));
    };
    struct Case { const char* name; std::string files; };
    const Case cases[] = {
        {"a path out of the game", after_a_good_one("../escape.txt")},
        {"a drive path", after_a_good_one("C:\\Windows\\x.dll")},
        {"an absolute path", after_a_good_one("/etc/x")},
        {"a device name", after_a_good_one("nul.txt")},
        {"a path with dot segments", after_a_good_one("a/./../b")},
        {"a digest in capitals", R"({"path": "ok.txt", "sha256": ")" + std::string(64, 'A') + R"(", "size": 1})"},
        {"a path twice", entry(R"("a/b.txt")") + "," + entry(R"("a\\b.txt")")},
        {"a path twice, in another case", entry(R"("Data/b.txt")") + "," + entry(R"("data/B.TXT")")},
        {"a file that is another's folder", entry(R"("data")") + "," + entry(R"("data/x.pak")")},
        {"a lone surrogate escaped", entry(R"("a\udde1.txt")")},
        {"a console device", entry(R"("CONOUT$")")},
        {"a port with a superscript", entry(R"("lpt\u00b9.log")")},
        {"sizes beyond 64 bits", entry(R"("a")", "18446744073709551615") + "," + entry(R"("b")")},
        {"one object with two sizes", entry(R"("a")", "1") + "," + entry(R"("b")", "2")},
        {"a name no Windows can hold", entry(R"("what?.txt")")},
        {"a name longer than Linux and Wine hold", entry(update::json_string("data/" + [] {
             std::string name;
             for (int i = 0; i < 204; ++i) name += "é";
             return name;
         }()))},
        {"a long name and its Windows short name", entry(R"("LongFileName.pak")") + "," + entry(R"("LONGFI~1.PAK")")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish_manifest(R"({"format": 1, "version": "6", "launcher": {"version": "1"}, "platforms": {}, "files": [)" +
                         c.files + "]}");
        Status end = run();
        EXPECT_EQ(end.phase, Phase::Failed);
        EXPECT_EQ(end.message, "The release list has a bad entry; nothing was changed.");
        EXPECT_EQ(object_requests(), 0u);
        EXPECT_EQ(root_contents(), std::vector<std::string>{"update.lock"});  // only the run's lock
    }
}

TEST_F(RunFixture, TellsAnUnreachableServerFromABadRelease) {
    publish("1.0", RELEASE_1);
    struct Case { int status; Phase phase; std::string message; };
    const std::string host = server->host();
    const Case cases[] = {
        {404, Phase::Offline, "Can't reach " + host + " (http status: 404)."},
        {503, Phase::Offline, "Can't reach " + host + " (http status: 503)."},
    };
    for (const Case& c : cases) {
        server->set_faults({.status = c.status});
        Status end = run();
        EXPECT_EQ(end.phase, c.phase);
        EXPECT_EQ(end.message, c.message);
    }
    server->set_faults({});
    write_file(join(site, "releases/manifest.json.sig"), testing_server::demo_sign("something else"));
    Status refused = run();
    EXPECT_EQ(refused.phase, Phase::Failed);
    EXPECT_EQ(refused.message, "the release on " + host + " is not signed by Corvanthia; nothing was downloaded");

    update::Settings gone = settings();
    gone.site_url = "https://127.0.0.1:1";
    gone.site_host = "127.0.0.1:1";
    update::SharedStatus status;
    update::CancelFlag cancel{false};
    update::run(status, false, cancel, gone);
    Status offline = update::snapshot(status);
    EXPECT_EQ(offline.phase, Phase::Offline);
    EXPECT_EQ(offline.message.rfind("Can't reach 127.0.0.1:1 (", 0), 0u) << offline.message;
}

// A certificate we do not trust is a connection we could not make, however its
// error is worded ("self-signed" holds the word "signed" of a refused release).
TEST_F(RunFixture, AnUntrustedCertificateIsOfflineNotAFailedRelease) {
    publish("1.0", RELEASE_1);
    server = std::make_unique<Server>(site, testing_server::self_signed_certificate());
    Status end = run();
    EXPECT_EQ(end.phase, Phase::Offline);
    EXPECT_EQ(end.message.rfind("Can't reach " + server->host() + " (", 0), 0u) << end.message;
    EXPECT_NE(end.message.find("self-signed"), std::string::npos) << end.message;
}

TEST_F(RunFixture, ADownloadFailureStopsTheRunAndRetryContinues) {
    publish("1.0", RELEASE_1);
    fs::remove_all(fs_path(join(site, "releases/objects")));  // every object is missing now
    Status end = run();
    EXPECT_EQ(end.phase, Phase::Failed);
    EXPECT_EQ(end.message, "The download stopped: http status: 404. Press Retry to continue where it left off.");
    EXPECT_FALSE(fs::exists(fs_path(install::game_dir_in(root))));
    EXPECT_EQ(state(), update::Installed{});

    publish("1.0", RELEASE_1);  // the objects are back
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(installed_files(), RELEASE_1);
}

TEST_F(RunFixture, AFileThatCannotBeReplacedAsksToCloseTheGame) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "a large state" : "a small state");
        root = dir / (large ? "large" : "small");
        publish("1.0", RELEASE_1);
        ASSERT_EQ(run().phase, Phase::UpToDate);
        if (large) write_file(install::state_file_in(root), made_large(state()));
        Files release2 = RELEASE_1;
        release2["data/north.pak"] = "north v2";
        release2["tarnel-player.exe"] = "player v2";
        publish("2.0", release2);
        // The running game holds its program: the system refuses to replace it.
        testing_util::FileHold game_running(game("tarnel-player.exe"));
        if (!game_running.held()) GTEST_SKIP() << "no way to hold a file here";
        Status end = run();
        game_running.release();
        EXPECT_EQ(end.phase, Phase::CloseGame);
        EXPECT_EQ(end.message, "Close Corvanthia, then press Retry to finish the update.");
        // What was installed before the failure is recorded, and so is every file that
        // the update did not reach; Retry finishes the rest.
        EXPECT_EQ(read_file(game("data/north.pak")), "north v2");
        EXPECT_EQ(state().files.at("data/north.pak").first, sha256_of("north v2"));
        EXPECT_EQ(state().files.at("data/south.pak").first, sha256_of(RELEASE_1.at("data/south.pak")));
        EXPECT_EQ(state().files.size(), RELEASE_1.size());
        EXPECT_EQ(state().version, "1.0");
        EXPECT_EQ(run().phase, Phase::UpToDate);
        EXPECT_EQ(installed_files(), release2);
    }
}

// A release of FILES small files, each in two versions of one size.
constexpr int CRASH_FILES = 700;
std::string crash_name(int i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%04d.bin", i);
    return std::string(n);
}
Files crash_release(const std::string& word) {
    Files files;
    for (int i = 0; i < CRASH_FILES; ++i) files[crash_name(i)] = word + " " + std::to_string(1000 + i);
    return files;
}

// The install of release 2.0 over the root as it stands, stopped at entry held (a
// file held open, which it waits for), and the root copied as it stands there, which
// is what a kill at that point would leave. Returns the copy, or nothing when no file
// can be held here; the run itself then finishes.
std::string crash_install_at(RunFixture& f, int held, const Files& to, const std::string& copy) {
    f.publish("2.0", to);
    testing_util::FileHold hold(f.game(crash_name(held)));
    if (!hold.held()) return {};

    update::Settings waits = f.settings();
    waits.held_file_wait = std::chrono::minutes(2);
    update::SharedStatus status;
    update::CancelFlag never{false};
    std::thread first([&] { update::run(status, false, never, waits); });
    // The install has passed the entry before the held one and waits at it.
    for (int t = 0; t < 1200 && read_file(f.game(crash_name(held - 1))) != to.at(crash_name(held - 1)); ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code ec;
    fs::copy(fs_path(f.root), fs_path(copy), fs::copy_options::recursive, ec);
    hold.release();
    first.join();
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(update::snapshot(status).phase, Phase::UpToDate);
    return copy;
}

// What a crash in the middle of an install costs: the entries installed since the
// state was last saved, and no more. A run on the crashed copy fetches exactly the
// entries in place but unrecorded, and every other object comes from the disk. How
// many those are depends on how long saving took (a slow save is not repeated at
// once), so only their sum with the recorded ones is fixed.
TEST_F(RunFixture, ACrashInTheInstallCostsOnlyTheEntriesSinceTheLastSave) {
    constexpr int HELD = 600;
    const Files v1 = crash_release("one"), v2 = crash_release("two");
    publish("1.0", v1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    const std::string crashed = crash_install_at(*this, HELD, v2, dir / "crashed");
    if (crashed.empty()) GTEST_SKIP() << "no way to hold a file here";
    ASSERT_EQ(read_file(join(install::game_dir_in(crashed), crash_name(HELD - 1))), v2.at(crash_name(HELD - 1)));
    ASSERT_EQ(read_file(join(install::game_dir_in(crashed), crash_name(HELD + 1))), v1.at(crash_name(HELD + 1)));

    // In place but not recorded: what a crash there costs.
    const update::Installed recorded = update::load_installed(install::state_file_in(crashed));
    std::size_t unrecorded = 0, saved = 0;
    for (int i = 0; i < CRASH_FILES; ++i) {
        auto r = recorded.files.find(crash_name(i));
        bool in_place = read_file(join(install::game_dir_in(crashed), crash_name(i))) == v2.at(crash_name(i));
        bool recorded_new = r != recorded.files.end() && r->second.first == sha256_of(v2.at(crash_name(i)));
        EXPECT_TRUE(in_place || !recorded_new) << crash_name(i) << " is recorded but not in place";
        if (in_place) ++(recorded_new ? saved : unrecorded);
    }
    EXPECT_EQ(saved + unrecorded, static_cast<std::size_t>(HELD));  // every entry before the held one
    EXPECT_GT(saved, 0u);       // the install saved on its way
    EXPECT_GT(unrecorded, 0u);  // and the stop came after the last save

    root = crashed;
    const std::size_t before = object_requests();
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(object_requests() - before, unrecorded);
    EXPECT_EQ(installed_files(), v2);
}

// Wherever the install is stopped, no saved record names a content that its file no
// longer holds, so the next run ends right whatever release it finds: here one that
// lists the old files again (a rollback), which a check by sizes cannot tell from the
// new ones. Stopped just after the first entry and its save, between two saves, and
// after the second.
TEST_F(RunFixture, ACrashInTheInstallLeavesNoRecordThatLies) {
    const Files v1 = crash_release("one"), v2 = crash_release("two");
    publish("1.0", v1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    const std::string installed = root;
    for (int held : {1, 300, 600}) {
        SCOPED_TRACE("stopped at entry " + std::to_string(held));
        root = dir / ("root-" + std::to_string(held));
        std::error_code ec;
        fs::copy(fs_path(installed), fs_path(root), fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        const std::string crashed = crash_install_at(*this, held, v2, dir / ("crashed-" + std::to_string(held)));
        if (crashed.empty()) GTEST_SKIP() << "no way to hold a file here";
        const update::Installed recorded = update::load_installed(install::state_file_in(crashed));
        for (const auto& [path, record] : recorded.files) {
            if (!record.first.known) continue;  // a record that vouches for no content
            EXPECT_EQ(sha256_hex(read_file(join(install::game_dir_in(crashed), path))), record.first.hex())
                << path << " is recorded with a content it does not hold";
        }
        root = crashed;
        publish("3.0", v1);
        EXPECT_EQ(run().phase, Phase::UpToDate);
        EXPECT_EQ(installed_files(), v1);
    }
}

TEST_F(RunFixture, ForgetsAStalePathThatIsNotPlainWithoutTouchingIt) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    write_file(dir / "outside.txt", "keep me");
    update::Installed s = state();
    s.files["../outside.txt"] = {sha256_of("keep me"), 7};
    ASSERT_OK(update::save_installed(s, install::state_file_in(root)));
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");
    EXPECT_EQ(state().files.count("../outside.txt"), 0u);
}

// A full disk, made real by /dev/full, which fails every write with ENOSPC: the
// message carries the system's cause and the file, no half copy stays in the game
// folder, and what was installed before stays installed and recorded.
TEST_F(RunFixture, AFullDiskIsToldWithItsCauseAndLosesNothing) {
    if (install::WINDOWS || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    const update::Installed installed = state();
    auto unchanged = [&] {
        EXPECT_EQ(installed_files(), RELEASE_1);
        EXPECT_EQ(state(), installed);
        for (const auto& e : fs::recursive_directory_iterator(fs_path(install::game_dir_in(root))))
            EXPECT_EQ(utf8(e.path().filename()).find(".cvnew"), std::string::npos) << utf8(e.path());
    };

    // The download: its partial file lands on the full disk.
    Files release2 = RELEASE_1;
    release2["tarnel-player.exe"] = "player v2";
    publish("2.0", release2);
    std::string partial = join(install::downloads_dir_in(root), sha256_hex("player v2") + ".part");
    fs::create_directories(fs_path(install::downloads_dir_in(root)));
    fs::create_symlink("/dev/full", partial);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::Failed);
    EXPECT_EQ(end.message,
              "The download stopped: " + partial + ": No space left on device. Press Retry to continue where it left off.");
    unchanged();
    fs::remove(fs_path(partial));

    // The installation: the copy of an object that two entries share.
    Files release3 = RELEASE_1;
    release3["data/north.pak"] = release3["data/south.pak"] = "shared v3";
    publish("3.0", release3);
    fs::create_symlink("/dev/full", game("data/." + sha256_hex("shared v3") + ".cvnew"));
    end = run();
    EXPECT_EQ(end.phase, Phase::Failed);
    EXPECT_EQ(end.message, "Could not install data/north.pak: No space left on device");
    unchanged();

    EXPECT_EQ(run().phase, Phase::UpToDate);  // room again: Retry finishes
    EXPECT_EQ(installed_files(), release3);
}

// A first install fetches each file's compressed form where the release has one and it
// is the smaller, tells that size, and counts it on the bar; a compressed form that is
// missing, damaged or cut off gives way to the object whole in the same run, which
// then installs exactly the release.
TEST_F(RunFixture, CompressedFormsAreFetchedAndEveryFaultFallsBackToTheWholeObject) {
    std::string text;
    for (int i = 0; text.size() < 1'500'000; ++i) text += "line " + std::to_string(i * 7919 % 100'000) + " of the map\n";
    const Files release = {{"tarnel-player.exe", testing_util::split_mix_bytes(5, 300'000)},  // no compressed form
                           {"data/map.txt", text}};
    publish("1.0", release);
    auto manifest = update::parse_manifest(read_file(join(site, "releases/manifest.json")));
    ASSERT_TRUE(manifest.ok());
    const update::Entry* map = nullptr;
    for (const update::Entry& e : manifest.value().files) {
        if (e.path == "data/map.txt") map = &e;
        if (e.path == "tarnel-player.exe") {
            EXPECT_FALSE(e.zstd) << "random bytes do not compress";
        }
    }
    ASSERT_TRUE(map && map->zstd);
    ASSERT_LT(map->zstd->size, text.size() / 4);
    auto path_of = [](const update::Digest& sha) { return "/releases/objects/" + sha.hex().substr(0, 2) + "/" + sha.hex(); };
    const std::string compressed = path_of(map->zstd->sha256), whole = path_of(map->sha256);

    struct Case { const char* name; Faults faults; std::size_t wholes; };
    const Case cases[] = {
        {"served", {}, 0},
        {"missing", {.only = compressed, .status = 404}, 1},
        {"damaged", {.only = compressed, .wrong_bytes = true}, 1},
        {"cut off", {.only = compressed, .cut_body = true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = dir / ("root " + std::string(c.name));
        const std::size_t before = server->requests().size();
        Status end = run_with(c.faults);
        EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
        EXPECT_EQ(installed_files(), release);
        std::vector<testing_server::LoggedRequest> requests = server->requests();
        auto asked = [&](const std::string& path) {
            return std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                                 [&](const testing_server::LoggedRequest& r) { return r.path == path; });
        };
        EXPECT_GE(asked(compressed), 1);
        EXPECT_EQ(static_cast<std::size_t>(asked(whole)), c.wholes);
        const std::uint64_t wire = map->zstd->size + 300'000;
        const Status downloading = first_told(Phase::Downloading);
        EXPECT_EQ(downloading.bytes_total, wire);
        EXPECT_EQ(downloading.message, "Downloading Corvanthia 1.0 (" + update::download_size_text(wire) + ")…");
    }
}

// A moved site and objects behind a redirect, as CDNs and object stores answer, are
// followed to HTTPS within a bound; the page of a redirect is never taken for content,
// and a redirect to plain HTTP or round in a loop fails the run without installing.
TEST_F(RunFixture, RedirectsAreFollowedToHttpsOnlyAndWithinABound) {
    publish("1.0", RELEASE_1);
    Server elsewhere(site);
    struct Case { const char* name; Faults faults; bool installs; };
    const Case cases[] = {
        {"a moved site", {.only = "/releases/", .redirect_to = elsewhere.url()}, true},
        {"objects on another host", {.only = "/releases/objects/", .redirect_to = elsewhere.url()}, true},
        {"objects sent to plain HTTP", {.only = "/releases/objects/", .redirect_to = "http://" + elsewhere.host()}, false},
        {"a redirect loop", {.only = "/releases/objects/", .redirect_to = server->url()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = dir / ("root " + std::string(c.name));
        Status end = run_with(c.faults);
        if (c.installs) {
            EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
            EXPECT_EQ(installed_files(), RELEASE_1);
            continue;
        }
        EXPECT_EQ(end.phase, Phase::Failed) << end.message;
        EXPECT_EQ(end.message.rfind("The download stopped: ", 0), 0u) << end.message;
        EXPECT_TRUE(installed_files().empty());
        const std::string downloads = install::downloads_dir_in(root);
        for (const auto& e : fs::directory_iterator(fs_path(downloads))) {
            EXPECT_EQ(read_file(utf8(e.path())).find("moved"), std::string::npos) << "a redirect's page was kept";
        }
    }
}

// A server that gzips every answer unasked (as a forced mod_deflate does): whole bodies
// are decoded, the manifest's and signature's too, and a resumed download whose range
// comes encoded starts again from the object's start; the identity encoding is asked for.
TEST_F(RunFixture, ACompressionNobodyAskedForIsDecodedNotTakenForTheBytes) {
    Files release = RELEASE_1;
    release["data/north.pak"] = testing_util::split_mix_bytes(21, 200'000);
    publish("1.0", release);
    for (bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "whole");
        root = dir / (resumed ? "resumed" : "whole");
        if (resumed) {
            const std::string object = sha256_hex(release["data/north.pak"]);
            fs::create_directories(fs_path(install::downloads_dir_in(root)));
            write_file(join(install::downloads_dir_in(root), object + ".part"), release["data/north.pak"].substr(0, 50'000));
        }
        const std::size_t before = server->requests().size();
        Status end = run_with({.gzip = true});
        EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
        EXPECT_EQ(installed_files(), release);
        std::vector<testing_server::LoggedRequest> requests = server->requests();
        for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("Accept-Encoding"), "identity");
    }
}

// A server that sheds load answers 503 with Retry-After: the download waits as it says
// and goes on, instead of failing the stage once its tries are spent.
TEST_F(RunFixture, AServerThatSaysLaterIsWaitedFor) {
    publish("1.0", {{"tarnel-player.exe", "player v1"}});
    // The first six requests, of which the manifest and signature are two: four answers of
    // 503 to the object, as many as a download's tries.
    Status end = run_with({.only = "/releases/objects/", .status = 503, .fail_first = 6, .retry_after = 1});
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(installed_files(), (Files{{"tarnel-player.exe", "player v1"}}));
}

// One large object over several connections: the threads that run out of objects lend
// theirs, the object arrives as closed ranges of at most a piece that cover it end to
// end, and the file is the object to the byte. A partial file is resumed in pieces from
// its end; a server that ignores ranges or damages them gets one stream instead.
TEST_F(RunFixture, ALargeObjectComesInPiecesOverTheIdleConnections) {
    const std::string big = testing_util::split_mix_bytes(31, update::PIECES_MIN + update::PIECE / 2 + 12'345);
    const Files release = {{"data/world.pak", big}, {"tarnel-player.exe", "player"}};
    publish("1.0", release);
    const std::string object = "/releases/objects/" + sha256_hex(big).substr(0, 2) + "/" + sha256_hex(big);
    struct Case { const char* name; Faults faults; std::uint64_t held; bool in_pieces; };
    const Case cases[] = {
        {"from the start", {}, 0, true},
        {"resumed", {}, update::PIECE / 3, true},
        {"ranges ignored", {.only = object, .ignore_range = true}, 0, false},
        {"ranges damaged", {.only = object, .range_wrong_bytes = true}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root = dir / ("root " + std::string(c.name));
        if (c.held > 0) {
            fs::create_directories(fs_path(install::downloads_dir_in(root)));
            write_file(join(install::downloads_dir_in(root), sha256_hex(big) + ".part"), big.substr(0, c.held));
        }
        const std::size_t before = server->requests().size();
        Status end = run_with(c.faults);
        EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
        EXPECT_EQ(installed_files(), release);
        // The closed ranges asked for, in order of their start, and the open or whole asks.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        int streams = 0;
        std::vector<testing_server::LoggedRequest> requests = server->requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].path != object) continue;
            const std::string range = requests[i].header("Range");
            std::size_t dash = range.find('-');
            if (range.empty() || dash + 1 == range.size()) {
                ++streams;
                continue;
            }
            ranges.emplace_back(std::stoull(range.substr(6, dash - 6)), std::stoull(range.substr(dash + 1)) + 1);
        }
        std::sort(ranges.begin(), ranges.end());
        if (!c.in_pieces) {
            EXPECT_EQ(streams, 1);  // after the pieces' one try, one stream
            continue;
        }
        EXPECT_EQ(streams, 0);
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, c.held);
        EXPECT_EQ(ranges.back().second, big.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_LE(ranges[i].second - ranges[i].first, update::PIECE);
            if (i > 0) {
                EXPECT_EQ(ranges[i].first, ranges[i - 1].second);  // end to end, each asked once
            }
        }
    }
}

// The room check on a disk of its own, as small as the release: what the launcher
// itself left in the downloads folder is room it frees first, and every copy of a
// shared object counts, so that a disk too small is told before anything is fetched.
TEST_F(RunFixture, TheRoomCheckFreesItsLeftoversAndCountsEveryCopy) {
    constexpr std::uint64_t MB = 1'000'000;
    const std::string first = testing_util::split_mix_bytes(1, 6 * MB), second = testing_util::split_mix_bytes(2, 6 * MB);
    const std::string shared = testing_util::split_mix_bytes(3, 3 * MB);

    // Release 1's download was cut off at 5 MB; release 2 lists another 6 MB object.
    testing_util::SmallDisk disk(dir / "small", 10 * MB);
    if (!disk.made()) GTEST_SKIP() << "no small disk to be had here";
    root = join(dir / "small", "root");
    fs::create_directories(fs_path(install::downloads_dir_in(root)));
    write_file(join(install::downloads_dir_in(root), sha256_hex(first) + ".part"), first.substr(0, 5 * MB));
    publish("2.0", {{"tarnel-player.exe", second}});
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(installed_files(), (Files{{"tarnel-player.exe", second}}));

    // One 3 MB object for three paths on an 8 MB disk: downloaded once, but written three times.
    testing_util::SmallDisk smaller(dir / "smaller", 8 * MB);
    ASSERT_TRUE(smaller.made());
    root = join(dir / "smaller", "root");
    publish("3.0", {{"a/one.pak", shared}, {"b/two.pak", shared}, {"c/three.pak", shared}});
    const std::size_t before = object_requests();
    end = run();
    EXPECT_EQ(end.phase, Phase::Failed);
    EXPECT_EQ(end.message.rfind("There is not enough room on the disk for this update: it needs 8.6 MB and ", 0), 0u)
        << end.message;
    EXPECT_EQ(object_requests(), before);
}

// A kill while a shared object is copied leaves its staging copy in the game folder;
// the next run that finishes removes it, though the release no longer lists its path.
TEST_F(RunFixture, AStagingCopyThatAKillLeftIsRemoved) {
    publish("1.0", RELEASE_1);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    Files release2 = RELEASE_1;
    release2["data/north.pak"] = release2["data/south.pak"] = "shared v2";
    publish("2.0", release2);
    // The copy for north waits beside it while the old north is held.
    testing_util::FileHold hold(game("data/north.pak"));
    if (!hold.held()) GTEST_SKIP() << "no way to hold a file here";
    update::Settings waits = settings();
    waits.held_file_wait = std::chrono::minutes(2);
    update::SharedStatus status;
    update::CancelFlag never{false};
    std::thread first([&] { update::run(status, false, never, waits); });
    const std::string copy = game("data/." + sha256_hex("shared v2") + ".cvnew");
    for (int t = 0; t < 1200 && !fs::exists(fs_path(copy)); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string crashed = dir / "crashed";
    std::error_code ec;
    fs::copy(fs_path(root), fs_path(crashed), fs::copy_options::recursive, ec);
    hold.release();
    first.join();
    ASSERT_FALSE(ec) << ec.message();
    root = crashed;
    ASSERT_TRUE(fs::exists(fs_path(game("data/." + sha256_hex("shared v2") + ".cvnew"))));

    Files release3 = RELEASE_1;
    release3.erase("data/north.pak");
    publish("3.0", release3);
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(installed_files(), release3);  // nothing else in the game folder either
    EXPECT_TRUE(downloads_empty());
}

// The stage lists the downloads folder once and looks for no object it does not name:
// what an earlier run left there must still be found and used.
TEST_F(RunFixture, WhatAnEarlierRunLeftInTheDownloadsIsUsed) {
    Files release = RELEASE_1;
    // Bytes that no compression shrinks: the partial file's rest is the cheapest to fetch.
    release["data/north.pak"] = testing_util::split_mix_bytes(11, 100'000);
    release["data/south.pak"] = testing_util::split_mix_bytes(12, 100'000);
    publish("1.0", release);
    std::string downloads = install::downloads_dir_in(root);
    fs::create_directories(fs_path(downloads));
    const std::string finished = sha256_hex(release["data/north.pak"]);
    const std::string partial = sha256_hex(release["data/south.pak"]);
    write_file(join(downloads, finished), release["data/north.pak"]);
    write_file(join(downloads, partial + ".part"), release["data/south.pak"].substr(0, 60'000));

    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(installed_files(), release);
    EXPECT_EQ(server->request_count("/releases/objects/" + finished.substr(0, 2) + "/" + finished), 0u);
    std::vector<std::string> ranges;
    for (const auto& r : server->requests()) {
        if (r.path.find(partial) != std::string::npos) ranges.push_back(r.header("Range"));
    }
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=60000-"});
    EXPECT_TRUE(downloads_empty());
}

TEST_F(RunFixture, ACancelledRunLeavesStatusAsItWas) {
    publish("1.0", RELEASE_1);
    update::CancelFlag cancel{true};
    Status end = run(false, &cancel);
    EXPECT_EQ(end.phase, Phase::Checking);  // the last passing phase stays
    EXPECT_EQ(end.latest, std::optional<std::string>("1.0"));
    EXPECT_EQ(object_requests(), 0u);
    EXPECT_FALSE(fs::exists(fs_path(install::game_dir_in(root))));
}

TEST_F(RunFixture, ClosingTheWindowDuringTheDownloadStopsItWithNothingInstalled) {
    Files big = RELEASE_1;
    big["data/huge.pak"] = std::string(2'000'000, 'h');
    publish("1.0", big);
    server->set_faults({.only = "/releases/objects/", .stall_body = std::chrono::seconds(60)});
    update::CancelFlag cancel{false};
    std::thread closer([&] {
        // Once bytes have arrived, the window closes.
        std::string downloads = install::downloads_dir_in(root);
        for (;;) {
            std::error_code ec;
            bool started = false;
            for (const auto& e : fs::directory_iterator(fs_path(downloads), ec)) started = started || e.file_size(ec) > 0;
            if (started) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        cancel = true;
    });
    Status end = run(false, &cancel);
    closer.join();
    EXPECT_EQ(end.phase, Phase::Downloading);
    EXPECT_FALSE(fs::exists(fs_path(install::game_dir_in(root))));
    EXPECT_EQ(state(), update::Installed{});
    // The partial downloads stay for the next run.
    EXPECT_FALSE(downloads_empty());
}

// A release that spells a file otherwise than the last one did still means that
// file: it is updated in place, kept, and recorded in the new spelling.
TEST_F(RunFixture, AnotherSpellingOfAPathIsTheSameFile) {
    struct Case { std::string spelling; std::string content; };
    const Case cases[] = {{"a\\b.txt", "new bytes"}, {"a//b.txt", "new bytes"}, {"a/./b.txt", "new bytes"},
                          {"a\\b.txt", "old bytes"}, {"a/b.txt/", "old bytes"}, {"a/.\\/b.txt", "new bytes"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling + " with " + c.content);
        root = dir / ("root" + std::to_string(n++));
        publish_list("1", {{"a/b.txt", "old bytes"}, {"keep.txt", "k"}});
        ASSERT_EQ(run().phase, Phase::UpToDate);
        std::size_t before = object_requests();
        publish_list("2", {{c.spelling, c.content}, {"keep.txt", "k"}});
        Status end = run();
        EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
        EXPECT_EQ(installed_files(), (Files{{"a/b.txt", c.content}, {"keep.txt", "k"}}));
        EXPECT_EQ(object_requests(), before + (c.content == "old bytes" ? 0 : 1));
        update::Installed s = state();
        EXPECT_EQ(s.files.size(), 2u);
        EXPECT_EQ(s.files.count(c.spelling), 1u);  // the release's own text
        // The next check finds it current under its new spelling.
        before = object_requests();
        EXPECT_EQ(run().phase, Phase::UpToDate);
        EXPECT_EQ(object_requests(), before);
        EXPECT_EQ(installed_files(), (Files{{"a/b.txt", c.content}, {"keep.txt", "k"}}));
    }
}

// Windows names ignore case, so there a case-only rename keeps the file; elsewhere
// the two names are two files.
TEST_F(RunFixture, ACaseOnlyRenameFollowsThePlatformsNames) {
    publish_list("1", {{"Readme.txt", "read me"}});
    ASSERT_EQ(run().phase, Phase::UpToDate);
    std::size_t before = object_requests();
    publish_list("2", {{"README.txt", "read me"}});
    EXPECT_EQ(run().phase, Phase::UpToDate);
    Files files = installed_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, "read me");
    EXPECT_EQ(state().files.count("README.txt"), 1u);
    EXPECT_EQ(state().files.size(), 1u);
    if (install::WINDOWS) {
        EXPECT_EQ(object_requests(), before);  // the same file, current already
    } else {
        EXPECT_EQ(files.begin()->first, "README.txt");
    }
}

const std::string WAITING = "Waiting for another update of Corvanthia to finish…";

// Two windows (or a window and the release tool) on one install root: the second
// run waits for the first and then finds nothing to do, instead of writing the same
// partial downloads at the same time.
TEST_F(RunFixture, TwoRunsOnOneRootTakeTurns) {
    Files release = RELEASE_1;
    release["data/big.pak"] = std::string(3'000'000, 'b');
    publish("1.0", release);
    server->set_faults({.only = "/releases/objects/", .stall_body = std::chrono::milliseconds(700)});

    update::SharedStatus first_status, second_status;
    std::atomic<bool> first_downloading{false};
    first_status.watch([&](const Status& s) { first_downloading = first_downloading || s.phase == Phase::Downloading; });
    std::vector<Status> second_seen;
    second_status.watch([&](const Status& s) { second_seen.push_back(s); });
    update::CancelFlag never{false};
    std::thread first([&] { update::run(first_status, false, never, settings()); });
    while (!first_downloading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread second([&] { update::run(second_status, false, never, settings()); });
    first.join();
    second.join();

    EXPECT_EQ(update::snapshot(first_status).phase, Phase::UpToDate);
    Status end = update::snapshot(second_status);
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(end.message, "Corvanthia 1.0 is up to date.");
    ASSERT_FALSE(second_seen.empty());
    EXPECT_EQ(second_seen.front().message, "Checking for updates…");
    EXPECT_TRUE(std::any_of(second_seen.begin(), second_seen.end(), [](const Status& s) {
        return s.message == WAITING;
    }));
    EXPECT_TRUE(std::none_of(second_seen.begin(), second_seen.end(),
                             [](const Status& s) { return s.phase == Phase::Downloading; }));
    EXPECT_EQ(object_requests(), 5u);  // every object once, all by the first run
    EXPECT_EQ(installed_files(), release);
    EXPECT_EQ(state().files.size(), release.size());
    EXPECT_TRUE(downloads_empty());
}

TEST_F(RunFixture, ARunWaitingForTheRootCanBeCancelledOrGoOn) {
    publish("1.0", RELEASE_1);
    fs::create_directories(fs_path(root));
    auto held = install::try_lock_file(join(root, "update.lock"));  // as another run would
    ASSERT_OK(held);
    ASSERT_TRUE(held.value().has_value()) << "the lock was free, yet not taken";

    Status cancelled = run_closed_when([](const Status& s) { return s.message == WAITING; });
    EXPECT_EQ(cancelled.phase, Phase::Checking);
    EXPECT_EQ(cancelled.message, WAITING);
    ASSERT_EQ(seen.size(), 2u);  // nothing after saying that it waits
    EXPECT_EQ(seen.front().message, "Checking for updates…");
    EXPECT_TRUE(server->requests().empty());

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        held.value().reset();
    });
    Status end = run();
    releaser.join();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(installed_files(), RELEASE_1);
}

// The root's lock cannot be fooled: a lock file removed by hand while a run holds it
// does not let a second run in beside the first, and a link in its place is refused,
// never followed to make a file elsewhere.
TEST_F(RunFixture, TheRootsLockKeepsASecondRunOutWhateverIsDoneToItsFile) {
    publish("1.0", RELEASE_1);
    fs::create_directories(fs_path(root));
    const std::string lock_file = join(root, "update.lock");
    auto held = install::try_lock_file(lock_file);
    ASSERT_OK(held);
    ASSERT_TRUE(held.value().has_value()) << "the lock was free, yet not taken";
    std::error_code ec;
    fs::remove(fs_path(lock_file), ec);  // Windows refuses while the file is held
    EXPECT_EQ(!ec, !install::WINDOWS) << ec.message();

    Status waited = run_closed_when([](const Status& s) { return s.message == WAITING; });
    EXPECT_EQ(waited.message, WAITING);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(fs_path(game(""))));
    held.value().reset();
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(installed_files(), RELEASE_1);

    // A link where the lock file belongs, to a file that does not exist.
    const std::string elsewhere = dir / "planted";
    fs::remove(fs_path(lock_file));
    fs::create_symlink(fs_path(elsewhere), fs_path(lock_file), ec);
    if (ec) GTEST_SKIP() << "no link can be made here: " << ec.message();
    Status refused = run();
    EXPECT_EQ(refused.phase, Phase::Failed);
    EXPECT_EQ(refused.message, "The update could not start: " + lock_file +
                                   ": a link stands where the lock file belongs; remove it.");
    EXPECT_FALSE(fs::exists(fs_path(elsewhere)));
}

// Something of the player's where the run's own folders, state or a game file must
// go is named, and nothing is fetched: going on would fetch everything at every run.
TEST_F(RunFixture, WhatStandsInTheRunsWayIsNamedAndNothingIsFetched) {
    publish_list("1", {{"data/x.pak", "x"}, {"a.txt", "a"}});
    struct Case { const char* name; std::function<void()> plant; std::string message; };
    auto file_at = [&](const std::string& path) {
        return [&, path] {
            fs::create_directories(fs_path(path).parent_path());
            write_file(path, "the player's");
        };
    };
    const std::string state_file = install::state_file_in(root);
    const Case cases[] = {
        {"the state file is a folder", [&] { fs::create_directories(fs_path(state_file)); },
         "The update could not start: " + state_file +
             " is a folder, not the installed-state file. Move it out of the way, then press Retry."},
        {"the state's temporary file is a folder", [&] { fs::create_directories(fs_path(state_file + ".tmp")); },
         "The update could not start: " + state_file +
             ".tmp is a folder, not the installed state's temporary file. Move it out of the way, then press Retry."},
        {"the game folder is a file", file_at(install::game_dir_in(root)),
         "The update could not start: " + install::game_dir_in(root) +
             " is a file, not the game folder. Move it out of the way, then press Retry."},
        {"the downloads folder is a file", file_at(install::downloads_dir_in(root)),
         "The update could not start: " + install::downloads_dir_in(root) +
             " is a file, not the downloads folder. Move it out of the way, then press Retry."},
        {"a file of the player's where a folder goes", file_at(game("data")),
         "Could not install data/x.pak: data is a file where a folder must be. Move it out of the way, then "
         "press Retry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs_path(root));
        c.plant();
        std::size_t before = object_requests();
        Status end = run();
        EXPECT_EQ(end.phase, Phase::Failed);
        EXPECT_EQ(end.message, c.message);
        if (c.message.rfind("Could not install", 0) != 0) {
            EXPECT_EQ(object_requests(), before);
        }
    }
}

// A file that the release lists under a new name which the system takes for its old
// one (another name of a folder linked by the player; on Windows also the short 8.3
// name) is kept: removing the old name would remove the file just installed.
TEST_F(RunFixture, ANewNameOfAnInstalledFileNeverRemovesIt) {
    publish_list("1", {{"x/a.pak", "asset"}, {"LongFileName.pak", "long"}});
    ASSERT_EQ(run().phase, Phase::UpToDate);
    std::vector<std::pair<std::string, std::string>> renamed;
    std::error_code ec;
    fs::create_directory_symlink(fs_path(game("x")), fs_path(game("y")), ec);  // the player's link
    if (!ec) renamed.emplace_back("y/a.pak", "asset");
    if (std::optional<std::string> short_name = testing_util::short_name(game("LongFileName.pak"))) {
        renamed.emplace_back(*short_name, "long");
    }
    if (renamed.empty()) GTEST_SKIP() << "no second name of a file can be made here";
    publish_list("2", renamed);
    Status end = run();
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    for (const auto& [path, content] : renamed) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(fs_path(game(path))));
        EXPECT_EQ(read_file(game(path)), content);
    }
    std::size_t before = object_requests();
    EXPECT_EQ(run().phase, Phase::UpToDate);
    EXPECT_EQ(object_requests(), before);
}

// A repair rebuilds a damaged large file from its own good chunks: only the damaged
// chunk's range is fetched, not the whole object.
TEST_F(RunFixture, ARepairFetchesOnlyTheDamagedChunksOfALargeFile) {
    Files release = RELEASE_1;
    std::string pack;
    for (int i = 0; pack.size() < 2'000'000; ++i) pack += sha256_hex(std::to_string(i));  // no repeats
    release["data/world.pak"] = pack;
    publish("1.0", release);
    ASSERT_EQ(run().phase, Phase::UpToDate);
    std::string damaged = pack;
    damaged[1'000'000] = static_cast<char>(damaged[1'000'000] ^ 1);
    write_file(game("data/world.pak"), damaged);
    const std::size_t before = server->requests().size();
    Status end = run(true);
    EXPECT_EQ(end.phase, Phase::UpToDate) << end.message;
    EXPECT_EQ(read_file(game("data/world.pak")), pack);
    const std::string object = "/releases/objects/" + sha256_hex(pack).substr(0, 2) + "/" + sha256_hex(pack);
    std::vector<testing_server::LoggedRequest> requests = server->requests();
    int ranges = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
        if (requests[i].path != object) continue;
        EXPECT_EQ(requests[i].header("Range").rfind("bytes=", 0), 0u) << "fetched whole";
        ++ranges;
    }
    EXPECT_GE(ranges, 1);
}

// An exception inside the run (out of memory, a report that fails) ends it as a
// failure with its text; it must not end the process, whether it comes before the
// download threads start or while they run.
TEST_F(RunFixture, AnExceptionInsideTheRunEndsItAsAFailure) {
    publish("1.0", RELEASE_1);
    server->set_faults({.only = "/releases/objects/", .stall_body = std::chrono::milliseconds(400)});
    for (int throw_at : {1, 2}) {  // the Downloading report that throws: the first, or a sample
        SCOPED_TRACE(throw_at);
        root = dir / ("root" + std::to_string(throw_at));
        update::SharedStatus status;
        int downloading = 0;
        status.watch([&](const Status& s) {
            if (s.phase == Phase::Downloading && ++downloading == throw_at) throw std::bad_alloc();
        });
        update::CancelFlag never{false};
        update::run(status, false, never, settings());
        Status end = update::snapshot(status);
        EXPECT_EQ(end.phase, Phase::Failed);
        EXPECT_EQ(end.message, "The update stopped: std::bad_alloc");
        EXPECT_EQ(state(), update::Installed{});  // nothing was installed
    }
}

}  // namespace
