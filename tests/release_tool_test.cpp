/*
 * Runs the release command line in-process and checks its exit status, its printed text and the
 * files it leaves behind. The usual path is to build a game folder in a temporary directory, pack
 * it into a site, sign the manifest and verify the result. The order matters, because pack drops
 * an existing signature and verify needs one that fits the manifest. Results are read back with
 * the update library's own parser, chunker and hash functions, so the tool and the launcher are
 * held to one format. Tests that touch the disk own their TempDir and share no state with each
 * other.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common.h"
#include "expect_ok.h"
#include "find_one.h"
#include "https_server.h"
#include "install/paths.h"
#include "random_bytes.h"
#include "release_tool.h"
#include "temp_dir.h"
#include "update/chunk_index.h"
#include "update/crypto.h"
#include "update/release_check.h"

namespace {

using install::join;
using release::CHUNKED_FILE_MIN;
using testing_util::read_file;
using testing_util::split_mix_bytes;
using testing_util::TempDir;
using testing_util::write_file;
using update::sha256_of;

// What one run left behind. The tests expect status 0 for success, 2 for an unknown command or a
// missing argument, and 1 for other failures.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// The arguments start at the command's name, with no program name before it. The streams are new
// in each call, so the captured text never holds output of an earlier run.
ToolRun tool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = release::run(args, out, err);
    return {status, out.str(), err.str()};
}

// A small game: nested folders, two files with one content, an executable, a
// non-ASCII name and an empty file.
void make_game(const TempDir& dir) {
    namespace fs = std::filesystem;
    // One call makes game, data and maps together, so the files below need no folders of their
    // own.
    fs::create_directories(testing_util::fs_path(dir / "game/data/maps"));
    write_file(dir / "game/tarnel-player.exe", "#!/bin/sh\necho played\n");
    // Adding the bit keeps the read and write bits; the default option would replace them all.
    // Pack's exec flag is checked against this file.
    fs::permissions(testing_util::fs_path(dir / "game/tarnel-player.exe"), fs::perms::owner_exec, fs::perm_options::add);
    write_file(dir / "game/data/maps/north.pak", "same bytes");
    // The same content as north.pak, so both manifest entries name one object: five files hold
    // four distinct contents.
    write_file(dir / "game/data/maps/south.pak", "same bytes");
    write_file(dir / "game/data/Über.txt", "ü");
    write_file(dir / "game/empty", "");
    fs::create_directories(testing_util::fs_path(dir / "win"));
    // Lies outside the game folder, so pack meets it only through a --platform argument.
    write_file(dir / "win/d3dx.dll", "windows only");
    // The line feed and the quotes must be escaped in the manifest's JSON and come back unchanged.
    write_file(dir / "notes.txt", "Snow in the north.\n\"Boots\" for all.");
}

// Takes one release through the whole chain: keygen, pack, sign and verify, then the launcher's
// own check over HTTPS, and last the same check against a manifest with one changed byte.
TEST(ReleaseTool, RoundTripsAFolderIntoASignedReleaseTheLauncherAccepts) {
    TempDir dir;
    make_game(dir);
    // The private key goes to the named file, while the public key is the first line of the
    // output.
    ToolRun key = tool({"keygen", dir / "key.pem"});
    ASSERT_EQ(key.status, 0) << key.err;
    std::string public_key = key.out.substr(0, key.out.find('\n'));
    // An Ed25519 public key is 32 bytes; base64 turns each started group of 3 into 4 characters,
    // so 11 groups give 44.
    ASSERT_EQ(public_key.size(), 44u);
    // Only its owner may read the private key (POSIX; a Windows profile is its user's).
    auto key_perms = std::filesystem::status(testing_util::fs_path(dir / "key.pem")).permissions();
    if (!install::WINDOWS) {
        // The mask drops the set-id and sticky bits. The rest must equal 0600 exactly, so a bit
        // too many fails as well as one too few.
        EXPECT_EQ(key_perms & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // The empty game file doubles as the Linux launcher executable: its digest and size are
    // compared below, and it is never run.
    ToolRun packed = tool({"pack", dir / "game", dir / "site", "--version", "2.0", "--notes-file", dir / "notes.txt",
                       "--platform", "windows=" + (dir / "win"), "--launcher-version", "1.0.1", "--launcher-linux",
                       dir / "game/empty"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    std::string sig = read_file(dir / "site/releases/manifest.json.sig");
    // An Ed25519 signature has 64 bytes, which make 22 base64 groups of 4 characters, the last one
    // padded.
    EXPECT_EQ(sig.size(), 89u);  // 88 characters of base64 and a line feed
    EXPECT_EQ(sig.back(), '\n');
    ToolRun verified = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(verified.status, 0) << verified.err;

    // Served as a site, the launcher's own check accepts it and lists every file.
    testing_server::Server server(dir / "site");
    update::Settings settings = testing_server::settings_for(server);
    // Put in before the client is built from these settings, so that the check runs against this
    // test's own key.
    settings.release_key = public_key;
    update::HttpClient client(settings);
    auto release = update::check_release(client);
    ASSERT_OK(release);
    const update::Manifest& m = release.value();
    EXPECT_EQ(m.version, "2.0");
    EXPECT_EQ(m.notes, "Snow in the north.\n\"Boots\" for all.");
    EXPECT_EQ(m.launcher.version, "1.0.1");
    // The expected size is 0 because the executable given to pack was the empty file.
    EXPECT_EQ(m.launcher.linux, (update::Bin{update::Digest::of_hex(update::hash_file(dir / "game/empty").value()), 0}));
    // Collected in manifest order, so the comparison after the loop checks the order as well as
    // the names.
    std::vector<std::string> paths;
    for (const auto& e : m.files) {
        paths.push_back(e.path);
        EXPECT_EQ(e.sha256.hex(), update::hash_file(join(dir / "game", e.path)).value()) << e.path;
        EXPECT_EQ(e.size, install::file_info(join(dir / "game", e.path)).value().size) << e.path;
        EXPECT_EQ(e.exec, e.path == "tarnel-player.exe" && !install::WINDOWS) << e.path;  // Windows has no execute bit
        // An object's folder is the first two hex digits of its SHA-256, and its file name is the
        // whole hash.
        std::string object = dir / ("site/releases/objects/" + e.sha256.hex().substr(0, 2) + "/" + e.sha256.hex());
        EXPECT_EQ(read_file(object), read_file(join(dir / "game", e.path)));
    }
    // The order is by bytes, not by alphabet: Ü starts with byte 0xC3 in UTF-8, so it sorts after
    // the m of maps. The Windows DLL is absent here because it belongs to the platform's own list.
    EXPECT_EQ(paths, (std::vector<std::string>{"data/maps/north.pak", "data/maps/south.pak", "data/Über.txt",
                                               "empty", "tarnel-player.exe"}));
    ASSERT_EQ(m.platforms.at("windows").size(), 1u);
    EXPECT_EQ(m.platforms.at("windows")[0].path, "d3dx.dll");

    // Any changed byte breaks it.
    std::string manifest = read_file(dir / "site/releases/manifest.json");
    // Tries the first, the middle and the last byte, so a signature that covered just a part of
    // the manifest would be found out.
    for (std::size_t at : {std::size_t{0}, manifest.size() / 2, manifest.size() - 1}) {
        std::string changed = manifest;
        // Flips the lowest bit in a new copy, so each round differs from the signed manifest in
        // exactly one byte and the length stays the same.
        changed[at] = static_cast<char>(changed[at] ^ 1);
        write_file(dir / "site/releases/manifest.json", changed);
        // The client and the server are the ones that accepted the release above, so the changed
        // byte alone accounts for the refusal.
        auto refused = update::check_release(client);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text,
                  "the release on " + server.host() + " is not signed by Corvanthia; nothing was downloaded");
        EXPECT_EQ(tool({"verify", dir / "site", public_key}).status, 1);
    }
}

// Packs twice into one site. The second manifest has another version, so a signature left from
// before could not match it.
TEST(ReleaseTool, KeepsObjectsAlreadyStoredAndDropsAStaleSignature) {
    TempDir dir;
    make_game(dir);
    ASSERT_EQ(tool({"pack", dir / "game", dir / "site", "--version", "1"}).status, 0);
    // Any content will do, since the test looks at whether the file is gone after the next pack
    // and not at what it held.
    write_file(dir / "site/releases/manifest.json.sig", "stale");
    ToolRun again = tool({"pack", dir / "game", dir / "site", "--version", "1.1"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Five is the number of files, not of distinct contents, which is four: north.pak and
    // south.pak are both counted although they share an object.
    EXPECT_NE(again.out.find("0 objects stored, 5 kept"), std::string::npos) << again.out;
    EXPECT_FALSE(install::exists(dir / "site/releases/manifest.json.sig"));
}

// Compares the whole error text of each failing command, so a change of wording in the tool has to
// be made here too. The second half damages a signed site and verifies it again.
TEST(ReleaseTool, ExplainsEachFailureInOneLine) {
    TempDir dir;
    make_game(dir);
    ASSERT_EQ(tool({"keygen", dir / "key.pem"}).status, 0);
    // Taken before the cases run, as the first of them calls keygen on this same path.
    std::string key_before = read_file(dir / "key.pem");
    // A name that Windows reserves for a device (only other systems can hold one).
    std::filesystem::create_directories(testing_util::fs_path(dir / "bad/sub"));
    // Windows reserves the device name with an extension too, so CON.txt is refused just as CON
    // would be.
    write_file(dir / "bad/sub/CON.txt", "device");
    // Left unsigned on purpose: the verify case in the table expects the signature file to be
    // missing.
    ASSERT_EQ(tool({"pack", dir / "game", dir / "site", "--version", "1"}).status, 0);
    write_file(dir / "not-a-key.pem", "hello");
    // The system's words for creating a file that exists.
    std::string file_exists_text = install::open_file(dir / "key.pem", install::File::Mode::Private).error().text;
    // The field err is the complete error output, line feed included, so an extra line of output
    // fails the case.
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
    // Signed with a second key because the public key printed for the first one was not kept.
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key2.pem"}).status, 0);
    std::string public_key = key.out.substr(0, 44);
    // Must pass before the damage is done; otherwise the failures below could have another cause.
    ASSERT_EQ(tool({"verify", dir / "site", public_key}).status, 0);
    std::string north = update::hash_file(dir / "game/data/maps/north.pak").value();
    // The object is named after its content, so this one file serves both north.pak and south.pak.
    std::string north_object = dir / ("site/releases/objects/" + north.substr(0, 2) + "/" + north);
    write_file(north_object, "Same bytes");  // the same size: only the digest tells
    ToolRun damaged = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(damaged.status, 1);
    // The message names the object's file and not a game path.
    EXPECT_EQ(damaged.err, "corvanthia-release verify: the object " + north_object + " does not match its name\n");
    std::filesystem::remove(north_object);
    // With the object removed the wording may differ, so the status alone is checked.
    EXPECT_EQ(tool({"verify", dir / "site", public_key}).status, 1);
}

// Where a site keeps the object of this SHA-256.
std::string object_file(const TempDir& dir, const std::string& site, const std::string& sha256) {
    // Here the site is a name inside the temporary directory, such as "site"; objects_on and
    // entries_on take the full path instead.
    return dir / (site + "/releases/objects/" + sha256.substr(0, 2) + "/" + sha256);
}

// The names of the objects a site holds.
std::set<std::string> objects_on(const std::string& site) {
    std::set<std::string> names;
    for (const auto& f : std::filesystem::recursive_directory_iterator(testing_util::fs_path(join(site, "releases")))) {
        // Objects lie two levels down, as in objects/ab/ab12, so the folder above the parent must
        // be called objects. That leaves out manifest.json and its signature, which lie directly
        // in releases.
        if (f.is_regular_file() && f.path().parent_path().parent_path().filename() == "objects")
            names.insert(testing_util::utf8(f.path().filename()));
    }
    return names;
}

// A game around the size where chunk indexes begin: a file of exactly that size, one a
// byte short, a large one listed twice, a small one, and a large one of a platform's.
void make_large_game(const TempDir& dir) {
    // The random content matters: it does not shrink, so no compressed forms join the object
    // counts that the tests expect.
    std::filesystem::create_directories(testing_util::fs_path(dir / "big/data"));
    std::filesystem::create_directories(testing_util::fs_path(dir / "big-win"));
    // The first argument is the seed: equal seeds and sizes give equal bytes, so world.pak and
    // world-copy.pak, 3 MiB each, are one object with two entries.
    write_file(dir / "big/data/world.pak", split_mix_bytes(1, 3 << 20));
    write_file(dir / "big/data/world-copy.pak", split_mix_bytes(1, 3 << 20));
    // Exactly at the limit, which must still get an index; below.pak, one byte shorter, must not.
    write_file(dir / "big/edge.pak", split_mix_bytes(2, CHUNKED_FILE_MIN));
    write_file(dir / "big/below.pak", split_mix_bytes(3, CHUNKED_FILE_MIN - 1));
    write_file(dir / "big/readme.txt", "small");
    // Above the limit as well, so the expected indexes are three: world, edge and win.
    write_file(dir / "big-win/win.pak", split_mix_bytes(4, 300'000));
}

std::vector<std::string> pack_large_game(const TempDir& dir, const std::string& site, const std::string& version) {
    // Returns the arguments without running them, so that a test can append an option such as
    // --no-chunks first.
    return {"pack", dir / "big", dir / site, "--version", version, "--platform", "windows=" + (dir / "big-win")};
}

// The site's manifest, every entry of it.
std::vector<update::Entry> entries_on(const std::string& site) {
    // Asking for windows joins the common files with that platform's list, so win.pak is among the
    // entries.
    auto m = update::parse_manifest(read_file(join(site, "releases/manifest.json")));
    // A function that returns a value cannot use ASSERT, so a manifest that fails to parse is
    // recorded as a failure and an empty list goes back to the caller.
    EXPECT_OK(m);
    return m.ok() ? update::entries_to_install(m.value(), "windows") : std::vector<update::Entry>{};
}

// Leaves the private key in key.pem and returns the public key. Call it once for a directory,
// since keygen refuses a path that exists.
std::string make_key(const TempDir& dir) {
    ToolRun key = tool({"keygen", dir / "key.pem"});
    EXPECT_EQ(key.status, 0) << key.err;
    return key.out.substr(0, key.out.find('\n'));
}

// verify says "verified" only of a site that launchers accept: a list that no launcher
// would install, or documents larger than a launcher reads, are refused, naming why.
TEST(ReleaseTool, VerifyRefusesWhatEveryLauncherRefuses) {
    // The manifests are written by hand because pack itself refuses such lists.
    TempDir dir;
    const std::string key = make_key(dir);
    // The digit repeated 64 times stands in for a SHA-256. No such object is stored, so the
    // expected messages also show that the list is judged before its objects are looked for.
    auto entry = [](const std::string& path, char digit, int size) {
        return "{\"path\": \"" + path + "\", \"sha256\": \"" + std::string(64, digit) + "\", \"size\": " +
               std::to_string(size) + "}";
    };
    // Both arguments are the inside of a JSON array: entries joined by commas, or an empty string
    // for an empty list.
    auto manifest = [](const std::string& files, const std::string& windows) {
        return "{\"format\": 1, \"version\": \"1\", \"launcher\": {\"version\": \"1\"}, \"platforms\": {\"windows\": [" +
               windows + "]}, \"files\": [" + files + "]}";
    };
    // Spaces after the last brace keep the JSON valid while bringing it to an exact size. The size
    // must not be below the text's own length, or the subtraction would wrap around.
    auto padded = [](std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
    // A signature_size of 0 keeps the real signature; any other value replaces it by that many
    // characters.
    struct Case { const char* name; std::string manifest; std::string fault; std::size_t signature_size = 0; };
    // A fault in the common files is reported for the linux launcher, though the windows one would
    // meet it too. The windows launcher is named when the common files alone are fine and the
    // clash comes from its own list, as with 'a' in both.
    const std::vector<Case> cases = {
        {"a path listed twice", manifest(entry("a", '1', 1) + "," + entry("a", '2', 1), ""),
         "the linux launcher would refuse the release: 'a' and 'a' are one file"},
        {"two paths that are one file on Windows", manifest(entry("Data/x", '1', 1) + "," + entry("data/X", '2', 1), ""),
         "the linux launcher would refuse the release: 'Data/x' and 'data/X' are one file"},
        {"a file that is another's folder", manifest(entry("d", '1', 1) + "," + entry("d/x", '2', 1), ""),
         "the linux launcher would refuse the release: 'd' is a file and a folder of 'd/x'"},
        {"one object with two sizes", manifest(entry("a", '1', 1) + "," + entry("b", '1', 2), ""),
         "the linux launcher would refuse the release: the object " + std::string(64, '1') +
             " is listed with two sizes"},
        {"a path of files repeated in the Windows list", manifest(entry("a", '1', 1), entry("a", '2', 1)),
         "the windows launcher would refuse the release: 'a' and 'a' are one file"},
        {"a long name and its short name", manifest(entry("LongFileName.pak", '1', 1) + "," + entry("LONGFI~1.PAK", '2', 1), ""),
         "the linux launcher would refuse the release: 'LONGFI~1.PAK' may be the short name that Windows gives "
         "'LongFileName.pak'"},
        {"a signature larger than a launcher reads", manifest(entry("a", '1', 1), ""),
         (dir / "site/releases/manifest.json.sig") + " has 5000 bytes; a launcher reads at most 4096", 5000},
        {"a manifest larger than a launcher reads", padded(manifest(entry("a", '1', 1), ""), (64 << 20) + 1),
         (dir / "site/releases/manifest.json") + " has 67108865 bytes; a launcher reads at most 67108864"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty site, so a signature or manifest of the case before
        // cannot take part.
        std::filesystem::remove_all(testing_util::fs_path(dir / "site"));
        std::filesystem::create_directories(testing_util::fs_path(dir / "site/releases"));
        write_file(dir / "site/releases/manifest.json", c.manifest);
        // Signing must succeed even for these lists; it is verify that has to refuse them.
        ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
        // Done after signing, since sign would write its own signature over it.
        if (c.signature_size > 0) write_file(dir / "site/releases/manifest.json.sig", std::string(c.signature_size, 'A'));
        ToolRun r = tool({"verify", dir / "site", key});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "corvanthia-release verify: " + c.fault + "\n");
    }
}

// pack makes no site that launchers would refuse.
TEST(ReleaseTool, PackRefusesAListThatLaunchersWouldRefuse) {
    TempDir dir;
    std::filesystem::create_directories(testing_util::fs_path(dir / "game"));
    std::filesystem::create_directories(testing_util::fs_path(dir / "win"));
    write_file(dir / "game/a.txt", "a");
    // Each list is valid alone. The clash appears when a Windows launcher joins the two, so pack
    // must check the joined list as well.
    write_file(dir / "win/a.txt", "another a");
    ToolRun r = tool({"pack", dir / "game", dir / "site", "--version", "1", "--platform", "windows=" + (dir / "win")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvanthia-release pack: the windows list: 'a.txt' and 'a.txt' are one file\n");
    // On Windows the two names are one file on disk already; elsewhere they are two.
    if (install::WINDOWS) return;
    write_file(dir / "game/LongFileName.pak", "long");
    // This has the form Windows gives a short name: the first six letters, a tilde with a number,
    // and the extension, in capitals.
    write_file(dir / "game/LONGFI~1.PAK", "short");
    // Packed without a platform, so the message speaks of the files and not of the windows list.
    r = tool({"pack", dir / "game", dir / "site2", "--version", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "corvanthia-release pack: the files: 'LONGFI~1.PAK' may be the short name that Windows gives "
                     "'LongFileName.pak'\n");
}


// Recomputes each index from the original file and compares it with the stored one, then packs the
// same game with indexes turned off.
TEST(ReleaseTool, PacksAChunkIndexOfEachLargeFileAsALauncherCutsIt) {
    TempDir dir;
    make_large_game(dir);
    std::string public_key = make_key(dir);
    ToolRun packed = tool(pack_large_game(dir, "site", "1"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Four entries are large enough, but world.pak and its copy share one index.
    EXPECT_NE(packed.out.find("3 chunk indexes made, 0 reused"), std::string::npos) << packed.out;

    std::vector<update::Entry> entries = entries_on(dir / "site");
    // Five files of the game folder and one from the Windows list.
    ASSERT_EQ(entries.size(), 6u);
    std::set<std::string> indexes;
    for (const update::Entry& e : entries) {
        SCOPED_TRACE(e.path);
        // The comparison is inclusive: edge.pak has exactly the minimum size and must have an
        // index.
        EXPECT_EQ(e.chunks.has_value(), e.size >= CHUNKED_FILE_MIN);
        if (!e.chunks) continue;
        // win.pak comes from the platform's folder, the other entries from the game folder.
        std::string file = read_file(e.path == "win.pak" ? dir / "big-win/win.pak" : dir / ("big/" + e.path));
        std::string bytes = read_file(object_file(dir, "site", e.chunks->sha256.hex()));
        EXPECT_EQ(bytes.size(), e.chunks->size);
        // An index is stored like any object, under the hash of its own bytes.
        EXPECT_EQ(sha256_of(bytes), e.chunks->sha256);
        auto index = update::parse_chunk_index(bytes, e.size, e.sha256);
        ASSERT_OK(index);
        // Cuts the original bytes afresh, so an index that parses but has other cuts or hashes
        // still fails.
        EXPECT_EQ(index.value().chunks, update::chunk_buffer(file, true));
        indexes.insert(e.chunks->sha256.hex());
    }
    EXPECT_EQ(indexes.size(), 3u);  // the two copies of world.pak name one
    // The five distinct contents are world, edge, below, readme and win; the three indexes are
    // objects as well.
    EXPECT_EQ(objects_on(dir / "site").size(), 5u + 3u);
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    ToolRun verified = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("5 objects, 3 chunk indexes"), std::string::npos) << verified.out;

    // Without indexes: the same files, and no object or member of an index.
    std::vector<std::string> plain_args = pack_large_game(dir, "plain", "1");
    plain_args.push_back("--no-chunks");
    ToolRun plain = tool(plain_args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("0 chunk indexes made"), std::string::npos) << plain.out;
    EXPECT_EQ(read_file(dir / "plain/releases/manifest.json").find("chunks"), std::string::npos);
    EXPECT_EQ(objects_on(dir / "plain").size(), 5u);
    std::vector<update::Entry> stripped = entries;
    // Clears the index reference and nothing else, so the comparison shows that --no-chunks leaves
    // path, size and digest as they were.
    for (update::Entry& e : stripped) e.chunks.reset();
    EXPECT_EQ(entries_on(dir / "plain"), stripped);
    ASSERT_EQ(tool({"sign", dir / "plain", dir / "key.pem"}).status, 0);
    EXPECT_EQ(tool({"verify", dir / "plain", public_key}).status, 0);
}

// Packs three times into one site: first from nothing, then with one file changed, then with one
// index deleted and another damaged.
TEST(ReleaseTool, TakesTheIndexesThatTheSiteHoldsAndMakesAgainThoseLostOrDamaged) {
    TempDir dir;
    make_large_game(dir);
    std::string public_key = make_key(dir);
    ASSERT_EQ(tool(pack_large_game(dir, "site", "1")).status, 0);
    std::vector<update::Entry> first = entries_on(dir / "site");
    std::set<std::string> objects = objects_on(dir / "site");

    // A new version of one large file: only its index is made.
    write_file(dir / "big/edge.pak", split_mix_bytes(5, CHUNKED_FILE_MIN));
    ToolRun second = tool(pack_large_game(dir, "site", "2"));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("1 chunk indexes made, 2 reused"), std::string::npos) << second.out;
    // The old edge.pak and its index stay on the site, so the count grows by two although the
    // number of files is unchanged.
    EXPECT_EQ(objects_on(dir / "site").size(), objects.size() + 2);  // edge.pak and its index
    std::vector<update::Entry> later = entries_on(dir / "site");
    // The loop pairs entries by position, which needs lists of equal length; no path changed, so
    // the order is the same too.
    ASSERT_EQ(later.size(), first.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(later[i].path);
        // Expects equal index references everywhere except at edge.pak, where they must differ.
        EXPECT_EQ(later[i].chunks == first[i].chunks, later[i].path != "edge.pak");
    }

    // An index gone from the site, or damaged where it lies, is not named again unseen.
    auto index_of = [&](const std::string& path) {
        auto at_path = [&](const update::Entry& x) { return x.path == path; };
        update::Entry e = testing_util::find_one(later, at_path, "entry " + path);
        EXPECT_TRUE(e.chunks) << path;
        // The check above records a failure without stopping, so the empty optional must not be
        // read here.
        return e.chunks ? object_file(dir, "site", e.chunks->sha256.hex()) : std::string();
    };
    const std::string world_index = index_of("data/world.pak"), win_index = index_of("win.pak");
    // Keeps the bytes, so that the repaired files can be compared with what was there before.
    const std::string world_bytes = read_file(world_index), win_bytes = read_file(win_index);
    std::filesystem::remove(testing_util::fs_path(world_index));
    std::string damaged = win_bytes;
    // A flipped bit leaves the size as it was, so pack can notice the damage by content alone.
    damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 1);
    write_file(win_index, damaged);
    ToolRun third = tool(pack_large_game(dir, "site", "3"));
    ASSERT_EQ(third.status, 0) << third.err;
    // The deleted and the damaged index are made again; the one of edge.pak is still good and is
    // reused.
    EXPECT_NE(third.out.find("2 chunk indexes made, 1 reused"), std::string::npos) << third.out;
    EXPECT_EQ(read_file(world_index), world_bytes);
    EXPECT_EQ(read_file(win_index), win_bytes);
    // The same files give the same indexes byte for byte, so the entries match those of the second
    // pack; the version is not part of an entry.
    EXPECT_EQ(entries_on(dir / "site"), later);
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    ToolRun verified = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(verified.status, 0) << verified.err;
}

// A wrong index properly named and signed, as a faulty tool would publish it; and one
// damaged or lost on the site.
TEST(ReleaseTool, VerifyRefusesAChunkIndexThatIsNotTheFilesChunking) {
    TempDir dir;
    std::filesystem::create_directories(testing_util::fs_path(dir / "game/maps"));
    const std::string world = split_mix_bytes(7, 1 << 20);
    write_file(dir / "game/maps/world.pak", world);
    std::string public_key = make_key(dir);
    ASSERT_EQ(tool({"pack", dir / "game", dir / "site", "--version", "1"}).status, 0);
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    // Shows that the untouched site passes, so each refusal below comes from the damage.
    ASSERT_EQ(tool({"verify", dir / "site", public_key}).status, 0);

    const std::string manifest = read_file(dir / "site/releases/manifest.json");
    // The game has one file, so entry 0 is world.pak. At 1 MiB it is expected to have an index,
    // and the dereference relies on that.
    const update::ObjectRef named = *entries_on(dir / "site").at(0).chunks;
    const std::string index_file = object_file(dir, "site", named.sha256.hex());
    const std::string index = read_file(index_file);
    const std::vector<update::Chunk> chunks = update::chunk_buffer(world, true);
    // The cases below change entries by fixed position, up to the third chunk, so the file must
    // give enough of them.
    ASSERT_GE(chunks.size(), 4u);
    // Chunk i's entry: its length (u32, little-endian), then its SHA-256.
    auto entry_at = [](std::size_t i) { return update::CHUNK_INDEX_HEADER + i * update::CHUNK_INDEX_ENTRY; };
    auto add_to_length = [&](std::string& bytes, std::size_t i, int delta) {
        // A delta of -1 becomes the largest 32-bit value, and the unsigned sum wraps around to the
        // length less one. The base is the true length, not the one in the bytes passed in.
        std::uint32_t length = chunks[i].length + static_cast<std::uint32_t>(delta);
        // Writes the low byte first whatever the machine's own order: 0x00012345 becomes 45 23 01
        // 00.
        for (std::size_t b = 0; b < 4; ++b) bytes[entry_at(i) + b] = static_cast<char>(length >> (8 * b));
    };
    // Two neighbours that can give one byte from the first to the second within the length rules.
    std::size_t give = 0;
    // Skips a pair whose first chunk is already at the minimum or whose second is at the maximum.
    // Moving a byte there would break a length rule, and the index would be refused before its
    // cuts are compared with the file.
    while (give + 1 < chunks.size() && (chunks[give].length <= update::CHUNK_MIN || chunks[give + 1].length >= update::CHUNK_MAX))
        ++give;
    // Stops here if no pair fits, as give + 1 would then lie past the last chunk.
    ASSERT_LT(give + 1, chunks.size());
    const std::string what = "corvanthia-release verify: the chunk index ";

    struct Case {
        const char* name;
        // Changes a copy of the good index in place; leaving it empty means that the file is to be
        // deleted.
        std::function<void(std::string&)> damage;
        bool in_place;     // left under its old name, rather than named anew in a signed manifest
        std::string says;  // after "the chunk index PATH of 'maps/world.pak' "
    };
    // Messages count chunks from 1 while the entries count from 0, so damage to entry 2 is
    // reported as chunk 3.
    const Case cases[] = {
        {"a chunk's SHA-256", [&](std::string& b) { b[entry_at(2) + 4] = static_cast<char>(b[entry_at(2) + 4] ^ 1); }, false,
         "is not the file's chunking: its chunk 3 at byte " + std::to_string(chunks[2].offset) + " is " +
             std::to_string(chunks[2].length) + " bytes with SHA-256 "},
        {"a cut one byte earlier",
         [&](std::string& b) {
             // One byte moves between neighbours, so the sum of the lengths still equals the
             // file's size and only a fresh cut of the file shows the fault.
             add_to_length(b, give, -1);
             add_to_length(b, give + 1, 1);
         },
         false,
         "is not the file's chunking: its chunk " + std::to_string(give + 1) + " at byte " +
             std::to_string(chunks[give].offset) + " is " + std::to_string(chunks[give].length - 1) + " bytes"},
        {"the last chunk left out",
         [&](std::string& b) {
             b.resize(entry_at(chunks.size() - 1));
             // The count goes down together with the bytes, so the two still agree; what is wrong
             // is that the chunks end before the file does.
             b[68] = static_cast<char>(chunks.size() - 1);  // the count's low byte
         },
         false, "is refused: "},
        {"a changed byte", [&](std::string& b) { b[entry_at(1) + 10] = static_cast<char>(b[entry_at(1) + 10] ^ 1); }, true,
         "does not match its name"},
        {"lost", [&](std::string& b) { b.clear(); }, true, "is missing: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index and manifest are copied anew, so the damage of one case does not carry over into
        // the next.
        std::string bytes = index;
        c.damage(bytes);
        std::string file = index_file;
        std::string text = manifest;
        if (c.in_place) {
            if (bytes.empty()) {
                std::filesystem::remove(testing_util::fs_path(index_file));
            } else {
                write_file(index_file, bytes);
            }
        } else {
            // The damaged bytes get the name that belongs to them, so the comparison of name and
            // content passes and the index itself has to be judged.
            const std::string sha = sha256_of(bytes).hex();
            file = object_file(dir, "site", sha);
            // The new hash will often begin with other digits, whose folder does not exist yet.
            std::filesystem::create_directories(testing_util::fs_path(file).parent_path());
            write_file(file, bytes);
            // Must match the manifest's text to the space, as pack writes it; the assertion below
            // stops the case if that layout ever changes.
            const std::string before = "\"chunks\": {\"sha256\": \"" + named.sha256.hex() + "\", \"size\": " +
                                       std::to_string(named.size) + "}";
            ASSERT_NE(text.find(before), std::string::npos) << text;
            text.replace(text.find(before), before.size(),
                         "\"chunks\": {\"sha256\": \"" + sha + "\", \"size\": " + std::to_string(bytes.size()) + "}");
        }
        write_file(dir / "site/releases/manifest.json", text);
        // Signed again because the manifest may have changed; without this, verify would stop at
        // the signature and never reach the index.
        ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
        ToolRun refused = tool({"verify", dir / "site", public_key});
        EXPECT_EQ(refused.status, 1);
        const std::string want = what + file + " of 'maps/world.pak' " + c.says;
        // Compares the beginning alone, as the rest holds a hash or the system's own words.
        EXPECT_EQ(refused.err.substr(0, want.size()), want) << refused.err;
        // Puts the good index back for the next case. Damaged copies under new names may stay,
        // since the next manifest does not name them.
        write_file(index_file, index);
    }
}

// Each file that zstd shrinks gets a compressed form: a frame for each chunk as a
// launcher cuts the file, decoding to exactly the file; a form on the site is kept by
// the next pack; verify decodes every one and refuses one that is not the file's.
TEST(ReleaseTool, PacksACompressedFormOfEachFileItShrinks) {
    TempDir dir;
    std::string text;
    // Repeated words make the text shrink, and the changing numbers keep the rows from being all
    // alike: i = 1 gives 7919, i = 13 gives 102947 % 100000 = 2947. About 72,000 rows are needed,
    // so the product stays far below the limit of an int.
    for (int i = 0; text.size() < 1'500'000; ++i) text += "row " + std::to_string(i * 7919 % 100'000) + " of the map\n";
    std::filesystem::create_directories(testing_util::fs_path(dir / "game/data"));
    write_file(dir / "game/data/map.txt", text);
    write_file(dir / "game/notes.txt", text.substr(0, 10'000));
    write_file(dir / "game/noise.bin", split_mix_bytes(9, 300'000));
    write_file(dir / "game/tiny.txt", "ab");
    const std::string public_key = make_key(dir);
    ToolRun packed = tool({"pack", dir / "game", dir / "site", "--version", "1", "--level", "3"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Two of the four files shrink: the map and the notes.
    EXPECT_NE(packed.out.find("2 compressed forms made, 0 reused"), std::string::npos) << packed.out;

    std::map<std::string, update::Entry> by_path;
    for (const update::Entry& e : entries_on(dir / "site")) by_path[e.path] = e;
    EXPECT_FALSE(by_path["noise.bin"].zstd);  // random bytes do not shrink
    EXPECT_FALSE(by_path["tiny.txt"].zstd);   // nor do two
    for (const auto& [path, content] : {std::pair{"data/map.txt", text}, std::pair{"notes.txt", text.substr(0, 10'000)}}) {
        SCOPED_TRACE(path);
        const update::Entry& e = by_path[path];
        ASSERT_TRUE(e.zstd);
        // A compressed form is stored as an object under the hash of its compressed bytes, not of
        // the file.
        std::string form = read_file(object_file(dir, "site", e.zstd->sha256.hex()));
        EXPECT_EQ(form.size(), e.zstd->size);
        EXPECT_EQ(sha256_of(form), e.zstd->sha256);
        // One frame a chunk, each decoding to its chunk.
        std::vector<update::Chunk> chunks = content.size() > update::CHUNK_MAX
                                                ? update::chunk_buffer(content, false)
                                                : std::vector<update::Chunk>{{0, static_cast<std::uint32_t>(content.size()), {}}};
        // The position in the compressed form; it moves on by one frame for each chunk.
        std::size_t at = 0;
        for (const update::Chunk& c : chunks) {
            // Finds where the frame starting here ends. The frames lie end to end, so this is
            // enough to walk through them.
            std::size_t frame = ZSTD_findFrameCompressedSize(form.data() + at, form.size() - at);
            ASSERT_FALSE(ZSTD_isError(frame));
            // Sized to exactly one chunk, so a frame that holds more gives a zstd error instead of
            // the expected length.
            std::string decoded(c.length, '\0');
            EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), form.data() + at, frame), c.length);
            EXPECT_EQ(decoded, content.substr(c.offset, c.length));
            at += frame;
        }
        // Nothing may follow the last frame.
        EXPECT_EQ(at, form.size());
    }
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    ToolRun verified = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("2 compressed forms"), std::string::npos) << verified.out;

    // Packed again: the forms on the site are kept. Without compression: none.
    ToolRun again = tool({"pack", dir / "game", dir / "site", "--version", "2"});
    // This pack names no level, yet it keeps the forms made at level 3.
    EXPECT_NE(again.out.find("0 compressed forms made, 2 reused"), std::string::npos) << again.out;
    ToolRun plain = tool({"pack", dir / "game", dir / "plain", "--version", "1", "--no-compress"});
    EXPECT_EQ(read_file(dir / "plain/releases/manifest.json").find("zstd"), std::string::npos);
    // The first value above the allowed range, with a site of its own so that the others stay
    // untouched.
    ToolRun bad = tool({"pack", dir / "game", dir / "bad", "--version", "1", "--level", "20"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "corvanthia-release pack: --level wants a number from 1 to 19, not '20'\n");

    // A form of other bytes, named rightly in a signed manifest: still not the file's.
    const update::Entry& map = by_path["notes.txt"];
    std::string other = text.substr(0, 10'000);
    // The text begins with "row", so one letter changes case and the length stays at 10,000; a
    // check of the size alone would not notice.
    other[0] = 'R';
    // ZSTD_compressBound gives the largest size the result can have, so compression cannot run out
    // of room; the string is then cut to the real length.
    std::string form(ZSTD_compressBound(other.size()), '\0');
    form.resize(ZSTD_compress(form.data(), form.size(), other.data(), other.size(), 3));
    std::string manifest = read_file(dir / "site/releases/manifest.json");
    // Replaces the first match. The text searched for holds a SHA-256, which singles out the entry
    // of notes.txt.
    auto swap = [&](const std::string& from, const std::string& to) { manifest.replace(manifest.find(from), from.size(), to); };
    swap("\"zstd\": {\"sha256\": \"" + map.zstd->sha256.hex() + "\", \"size\": " + std::to_string(map.zstd->size),
         "\"zstd\": {\"sha256\": \"" + sha256_of(form).hex() + "\", \"size\": " + std::to_string(form.size()));
    std::filesystem::create_directories(testing_util::fs_path(object_file(dir, "site", sha256_of(form).hex())).parent_path());
    // Stored under its own hash, so the name fits the content and the fault shows only when the
    // form is decoded and compared with the file.
    write_file(object_file(dir, "site", sha256_of(form).hex()), form);
    write_file(dir / "site/releases/manifest.json", manifest);
    // The second pack dropped the signature and the manifest has changed since, so the site must
    // be signed before verify can get as far as the form.
    ASSERT_EQ(tool({"sign", dir / "site", dir / "key.pem"}).status, 0);
    ToolRun refused = tool({"verify", dir / "site", public_key});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("does not decode to the file"), std::string::npos) << refused.err;
}

// Asking for help counts as success and prints to the normal output; running with no arguments at
// all is a usage error.
TEST(ReleaseTool, HelpsWithEveryCommand) {
    for (const char* command : {"keygen", "pack", "sign", "verify"}) {
        SCOPED_TRACE(command);
        ToolRun help = tool({command, "--help"});
        EXPECT_EQ(help.status, 0);
        // With a start position of 0, rfind can match at the very beginning only, so this tests a
        // prefix.
        EXPECT_EQ(help.out.rfind(std::string("usage: corvanthia-release ") + command, 0), 0u) << help.out;
    }
    EXPECT_EQ(tool({"--help"}).status, 0);
    EXPECT_EQ(tool({}).status, 2);
}

}  // namespace
