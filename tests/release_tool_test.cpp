#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "https_server.h"
#include "install/paths.h"
#include "release_tool.h"
#include "temp_dir.h"
#include "update/crypto.h"
#include "update/release_check.h"

namespace {

using install::join;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun tool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = release::run(args, out, err);
    return {status, out.str(), err.str()};
}

// A small game: nested folders, two files with one content, an executable, a
// non-ASCII name and an empty file.
void make_game(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::create_directories(testing_util::fs_path(dir / "game/data/maps"));
    write_file(dir / "game/tarnel-player.exe", "#!/bin/sh\necho played\n");
    fs::permissions(testing_util::fs_path(dir / "game/tarnel-player.exe"), fs::perms::owner_exec, fs::perm_options::add);
    write_file(dir / "game/data/maps/north.pak", "same bytes");
    write_file(dir / "game/data/maps/south.pak", "same bytes");
    write_file(dir / "game/data/Über.txt", "ü");
    write_file(dir / "game/empty", "");
    fs::create_directories(testing_util::fs_path(dir / "win"));
    write_file(dir / "win/d3dx.dll", "windows only");
    write_file(dir / "notes.txt", "Snow in the north.\n\"Boots\" for all.");
}

TEST(ReleaseTool, RoundTripsAFolderIntoASignedReleaseTheLauncherAccepts) {
    TempDir dir;
    make_game(dir);
    ToolRun key = tool({"keygen", dir / "key.pem"});
    ASSERT_EQ(key.status, 0) << key.err;
    std::string public_key = key.out.substr(0, key.out.find('\n'));
    ASSERT_EQ(public_key.size(), 44u);
    // Only its owner may read the private key (POSIX; a Windows profile is its user's).
    auto key_perms = std::filesystem::status(testing_util::fs_path(dir / "key.pem")).permissions();
    if (!install::WINDOWS) {
        EXPECT_EQ(key_perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    ToolRun packed = tool({"pack", dir / "game", dir / "site", "--version", "2.0", "--notes-file", dir / "notes.txt",
                       "--platform", "windows=" + (dir / "win"), "--launcher-version", "1.0.1", "--launcher-linux",
                       dir / "game/empty"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    std::string sig = read_file(dir / "site/releases/manifest.json.sig");
    EXPECT_EQ(sig.size(), 89u);  // 88 characters of base64 and a line feed
    EXPECT_EQ(sig.back(), '\n');
    ToolRun verified = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(verified.status, 0) << verified.err;

    // Served as a site, the launcher's own check accepts it and lists every file.
    testing_server::Server server(dir / "site");
    update::Settings settings = testing_server::settings_for(server);
    settings.release_key = public_key;
    update::HttpClient client(settings);
    auto release = update::check_release(client);
    ASSERT_TRUE(release.ok()) << release.error().text;
    const update::Manifest& m = release.value();
    EXPECT_EQ(m.version, "2.0");
    EXPECT_EQ(m.notes, "Snow in the north.\n\"Boots\" for all.");
    EXPECT_EQ(m.launcher.version, "1.0.1");
    EXPECT_EQ(m.launcher.linux, (update::Bin{update::Digest::of_hex(update::hash_file(dir / "game/empty").value()), 0}));
    std::vector<std::string> paths;
    for (const auto& e : m.files) {
        paths.push_back(e.path);
        EXPECT_EQ(e.sha256.hex(), update::hash_file(join(dir / "game", e.path)).value()) << e.path;
        EXPECT_EQ(e.size, install::file_info(join(dir / "game", e.path)).value().size) << e.path;
        EXPECT_EQ(e.exec, e.path == "tarnel-player.exe" && !install::WINDOWS) << e.path;  // Windows has no execute bit
        std::string object = dir / ("site/releases/objects/" + e.sha256.hex().substr(0, 2) + "/" + e.sha256.hex());
        EXPECT_EQ(read_file(object), read_file(join(dir / "game", e.path)));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"data/maps/north.pak", "data/maps/south.pak", "data/Über.txt",
                                               "empty", "tarnel-player.exe"}));
    ASSERT_EQ(m.platforms.at("windows").size(), 1u);
    EXPECT_EQ(m.platforms.at("windows")[0].path, "d3dx.dll");

    // Any changed byte breaks it.
    std::string manifest = read_file(dir / "site/releases/manifest.json");
    for (std::size_t at : {std::size_t{0}, manifest.size() / 2, manifest.size() - 1}) {
        std::string changed = manifest;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        write_file(dir / "site/releases/manifest.json", changed);
        auto refused = update::check_release(client);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text,
                  "the release on " + server.host() + " is not signed by Corvanthia; nothing was downloaded");
        EXPECT_EQ(tool({"verify", dir / "site", public_key}).status, 1);
    }
}

TEST(ReleaseTool, KeepsObjectsAlreadyStoredAndDropsAStaleSignature) {
    TempDir dir;
    make_game(dir);
    ASSERT_EQ(tool({"pack", dir / "game", dir / "site", "--version", "1"}).status, 0);
    write_file(dir / "site/releases/manifest.json.sig", "stale");
    ToolRun again = tool({"pack", dir / "game", dir / "site", "--version", "1.1"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("0 objects stored, 5 kept"), std::string::npos) << again.out;
    EXPECT_FALSE(install::exists(dir / "site/releases/manifest.json.sig"));
}

TEST(ReleaseTool, ExplainsEachFailureInOneLine) {
    TempDir dir;
    make_game(dir);
    ASSERT_EQ(tool({"keygen", dir / "key.pem"}).status, 0);
    std::string key_before = read_file(dir / "key.pem");
    // A name that Windows reserves for a device (only other systems can hold one).
    std::filesystem::create_directories(testing_util::fs_path(dir / "bad/sub"));
    write_file(dir / "bad/sub/CON.txt", "device");
    ASSERT_EQ(tool({"pack", dir / "game", dir / "site", "--version", "1"}).status, 0);
    write_file(dir / "not-a-key.pem", "hello");
    // The system's words for creating a file that exists.
    std::string file_exists_text = install::open_file(dir / "key.pem", install::File::Mode::Private).error().text;
    struct Case { std::vector<std::string> args; int status; std::string err; };
    const std::vector<Case> cases = {
        {{"keygen", dir / "key.pem"}, 1, "corvanthia-release keygen: " + (dir / "key.pem") + ": " + file_exists_text + "\n"},
        {{"pack", dir / "missing", dir / "s2", "--version", "1"}, 1, "corvanthia-release pack: '" + (dir / "missing") + "' is not a folder\n"},
        {{"pack", dir / "bad", dir / "s3", "--version", "1"}, 1, "corvanthia-release pack: 'sub/CON.txt' is a path the launcher would reject\n"},
        {{"pack", dir / "game", dir / "s4"}, 2, "corvanthia-release pack: needs GAME_DIR, SITE_DIR and --version (see --help)\n"},
        {{"pack", dir / "game", dir / "s4", "--version", "1", "--launcher-linux", "x"}, 2,
         "corvanthia-release pack: a launcher executable needs --launcher-version (see --help)\n"},
        {{"pack", dir / "game", dir / "s4", "--version"}, 2, "corvanthia-release pack: --version needs a value (see --help)\n"},
        {{"sign", dir / "site", dir / "not-a-key.pem"}, 1,
         "corvanthia-release sign: " + (dir / "not-a-key.pem") + " holds no Ed25519 private key in PEM form\n"},
        {{"sign", dir / "nowhere", dir / "key.pem"}, 1,
         "corvanthia-release sign: " + (dir / "nowhere/releases/manifest.json") + ": " +
             testing_util::missing_text(dir / "nowhere/releases/manifest.json") + "\n"},
        {{"verify", dir / "site", "USWSdzrYW38RYxawaxxJoHSSdl50xdr6U1+HzcBQT+E="}, 1,
         "corvanthia-release verify: " + (dir / "site/releases/manifest.json.sig") + ": " +
             testing_util::missing_text(dir / "site/releases/manifest.json.sig") + "\n"},
        {{"frobnicate"}, 2, "corvanthia-release: unknown command 'frobnicate' (see --help)\n"},
    };
    for (const Case& c : cases) {
        if (install::WINDOWS && c.args[1] == dir / "bad") continue;
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "key.pem"), key_before);  // never overwritten

    // A missing or changed object fails verification.
    ToolRun key = tool({"keygen", dir / "key2.pem"});
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key2.pem"}).status, 0);
    std::string public_key = key.out.substr(0, 44);
    ASSERT_EQ(tool({"verify", dir / "site", public_key}).status, 0);
    std::string north = update::hash_file(dir / "game/data/maps/north.pak").value();
    std::string north_object = dir / ("site/releases/objects/" + north.substr(0, 2) + "/" + north);
    write_file(north_object, "Same bytes");  // the same size: only the digest tells
    ToolRun damaged = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "corvanthia-release verify: the object " + north_object + " does not match its name\n");
    std::filesystem::remove(north_object);
    EXPECT_EQ(tool({"verify", dir / "site", public_key}).status, 1);
}

TEST(ReleaseTool, HelpsWithEveryCommand) {
    for (const char* command : {"keygen", "pack", "sign", "verify"}) {
        SCOPED_TRACE(command);
        ToolRun help = tool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("usage: corvanthia-release ") + command, 0), 0u) << help.out;
    }
    EXPECT_EQ(tool({"--help"}).status, 0);
    EXPECT_EQ(tool({}).status, 2);
}

}  // namespace
