/*
 * Runs the release tool's command line and holds the helpers that its commands share. run looks up
 * the first argument in a table of commands, parses the rest against that command's own options
 * and flags, and hands the result to the command's function, whose return value becomes the exit
 * status. Parsing knows only which options exist and whether they take a value; required arguments
 * and value ranges are left to the commands. The file helpers put the path into their errors, so a
 * command can print the text as it stands.
 */
#include "release_tool.h"

#include <algorithm>
#include <iterator>

#include "common.h"
#include "install/files.h"
#include "install/platform.h"
#include "update/crypto.h"

namespace release {
namespace {

// Written by hand apart from COMMANDS, so a command added or renamed there has to be changed here
// too.
constexpr const char* USAGE = R"(usage: corvanthia-release COMMAND [ARGS]

commands:
  keygen PRIVATE_KEY_FILE      make a release key pair; prints the public key
  pack GAME_DIR SITE_DIR ...   store a game folder as a release on a site folder
  sign SITE_DIR PRIVATE_KEY    sign the site's manifest
  verify SITE_DIR PUBLIC_KEY   check a site as the launcher would, and every object
  install --site URL ...       install or update the game from a site, as the launcher does

Run "corvanthia-release COMMAND --help" for a command's arguments.
)";

// One row of the command table: what parse_args may accept, what to call and what --help prints.
struct Command {
    const char* name;
    // Names are spelled with their leading dashes, since they are compared with the argument as
    // typed. A name belongs in this list or in flags, not both: parse_args looks in flags first
    // and would then take no value.
    std::vector<std::string> options;  // options that take a value
    std::vector<std::string> flags;    // options that do not
    // Called only after parsing succeeded and --help was not given; 2 is the status for wrong
    // usage and 1 for a failure, as with fail.
    int (*run)(const Args&, std::ostream&, std::ostream&);
    const char* help;
};

// An option that a command reads but does not list here is refused as unknown before the command
// runs.
const Command COMMANDS[] = {
    {"keygen",
     {},
     {},
     keygen,
     R"(usage: corvanthia-release keygen PRIVATE_KEY_FILE

Makes an Ed25519 key pair. Writes the private key to PRIVATE_KEY_FILE (PEM, readable
by its owner only; an existing file is never overwritten) and prints the public key as
44 characters of base64: the CORVANTHIA_RELEASE_KEY of a launcher build.
)"},
    {"pack",
     {"--version", "--notes-file", "--platform", "--launcher-version", "--launcher-windows", "--launcher-linux",
      "--level"},
     {"--no-chunks", "--no-compress"},
     pack,
     R"(usage: corvanthia-release pack GAME_DIR SITE_DIR --version V [--notes-file F]
           [--platform NAME=DIR]... [--launcher-version V --launcher-windows FILE]
           [--launcher-linux FILE] [--no-chunks] [--level N] [--no-compress]

Stores every file below GAME_DIR as an object SITE_DIR/releases/objects/<2 hex>/<sha256>
(objects already there are kept) and writes SITE_DIR/releases/manifest.json: format 1,
version V, the notes of F (UTF-8), the files in byte order of their paths, "exec" for
files with an execute bit. --platform adds the files below DIR as the list of platform
NAME ("windows", "linux"). --launcher-version names the newest launcher, whose
executables --launcher-windows and --launcher-linux store. Removes a signature of an
earlier manifest: sign the new one next.

Each file of 256 KiB or more also gets a chunk index, stored as an object of its own and
named by the file's "chunks": with it, a launcher that has an older version of the file
fetches only the chunks that changed. An index that the site's previous manifest names
for the same content is kept rather than made again. --no-chunks makes none.

Each file also gets a compressed form when zstd shrinks it by 3 % or more: a zstd frame
for each chunk (one for a small file), stored as an object of its own and named by the
file's "zstd". A launcher fetches it instead of the file when it is the smaller, and
decodes it as it arrives. --level sets zstd's level (1 to 19, default 19), made on
every core; --no-compress makes none. A compressed form that the site's previous
manifest names for the same content is kept. Prints the time it took.
)"},
    {"sign",
     {},
     {},
     sign,
     R"(usage: corvanthia-release sign SITE_DIR PRIVATE_KEY_FILE

Signs SITE_DIR/releases/manifest.json as it is, byte for byte, and writes the base64
signature and a line feed to SITE_DIR/releases/manifest.json.sig.
)"},
    {"verify",
     {},
     {},
     verify,
     R"(usage: corvanthia-release verify SITE_DIR PUBLIC_KEY

Checks SITE_DIR as a launcher with the release key PUBLIC_KEY (base64) would: the
signature, the manifest, the entry rules; then that every object the manifest names
exists with its size and SHA-256, and that every chunk index lists the chunks into
which the launcher cuts its file.
)"},
    {"install",
     {"--site", "--key", "--ca", "--root"},
     {"--repair"},
     install_release,
     R"(usage: corvanthia-release install --site URL --key PUBLIC_KEY [--ca FILE] [--repair]
           --root DIR

Runs the launcher's own update run against the release site URL (https://host[:port]),
trusting the release key PUBLIC_KEY (base64) and the certificates of FILE (PEM; the
system store without it), and installs the game into the install root DIR (DIR/game,
with DIR/downloads and DIR/state.json beside it). --repair hashes every installed file
and fetches those that differ. Prints each change as "Phase: message", with a progress
bar on a terminal. Exit status: 0 up to date, 1 failed, 2 offline, 3 a game file is in
use (close the game and run again).
)"},
};

}  // namespace

// Differs from install::read_file only in the error, which names the path.
Result<std::string> read_file(const std::string& path) {
    auto bytes = install::read_file(path);
    if (!bytes.ok()) return naming(path, bytes.error());
    return bytes;
}

Done write_file_atomically(const std::string& path, const std::string& bytes) {
    if (Done w = install::write_file_atomically(path, bytes); !w.ok()) return naming(path, w.error());
    return cv::done();
}

// The last occurrence wins: "--level 3 --level 9" gives "9". An option not given yields nullopt,
// which differs from one given an empty value.
std::optional<std::string> Args::get(const std::string& name) const {
    std::optional<std::string> value;
    for (const auto& [n, v] : options) {
        if (n == name) value = v;
    }
    return value;
}

// Keeps every occurrence in command-line order, for options that may repeat, such as pack's
// --platform; empty when there is none.
std::vector<std::string> Args::all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : options) {
        if (n == name) values.push_back(v);
    }
    return values;
}

// Cuts the file into chunks and hashes it in the same single pass, so chunks, size and SHA-256 all
// describe the same bytes. pack relies on this: it compares the hash and size with the stored
// object's to notice a file that changed in between.
Result<ChunkedFile> chunk_whole_file(const std::string& path) {
    constexpr std::size_t BUFFER = 1 << 20;
    auto file = install::open_file(path, install::File::Mode::Read);
    if (!file.ok()) return naming(path, file.error());
    // One 1 MiB buffer is reused for each read, so a large file is never held in memory whole.
    std::vector<char> buffer(BUFFER);
    ChunkedFile chunked;
    update::Chunker chunker(true);
    update::Sha256 sha;
    for (;;) {
        auto got = file.value().read(buffer.data(), buffer.size());
        if (!got.ok()) return naming(path, got.error());
        // A read of zero bytes is the end of the file; a short read just goes round again with the
        // count it got.
        if (got.value() == 0) break;
        sha.update(buffer.data(), got.value());
        chunker.feed(buffer.data(), got.value(), chunked.chunks);
        chunked.size += got.value();
    }
    // Has to follow the last feed, since the bytes after the last cut become a chunk only here.
    chunker.finish(chunked.chunks);
    auto digest = sha.finish();
    if (!digest.ok()) return naming(path, digest.error());
    // A failed chunk hash shows only as a digest that is not known, so the chunks are checked
    // before the list is handed out.
    for (const update::Chunk& chunk : chunked.chunks) {
        if (!chunk.sha256.known) return Error{path + ": the SHA-256 of a chunk could not be computed"};
    }
    chunked.sha256 = update::Digest::of_hex(digest.value());
    return chunked;
}

bool Args::has(const std::string& flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }

// Sorts arguments into flags, options with values and positionals, which may be mixed in any
// order. The first error ends the parse, so "--bogus --help" reports the unknown option while
// "--help" alone sets help.
Result<Args> parse_args(const std::vector<std::string>& args, const std::vector<std::string>& options,
                        const std::vector<std::string>& flags) {
    Args parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            parsed.help = true;
        } else if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            parsed.flags.push_back(a);
        } else if (a.rfind("--", 0) == 0) {
            // The whole argument is compared, so "--level=5" is unknown and the value must be the
            // next argument. An argument with a single dash, other than -h, does not get here and
            // counts as positional.
            if (std::find(options.begin(), options.end(), a) == options.end()) return Error{"unknown option " + a};
            if (i + 1 >= args.size()) return Error{a + " needs a value"};
            // Steps over the value, which is taken whatever it looks like: in "--notes-file
            // --help" the second word is the file name and not a request for help.
            parsed.options.emplace_back(a, args[++i]);
        } else {
            parsed.positional.push_back(a);
        }
    }
    return parsed;
}

// Folds the path into the error's text. A path that the error already carries is kept, because it
// tells more exactly what failed than the caller's.
cv::Error naming(const std::string& path, const cv::Error& error) {
    cv::Error named = error;
    named.text = cv::text_with_path(error.path.empty() ? cv::Error{error.text, error.kind, path} : error);
    // Cleared because the text now holds the path; callers pass such errors through
    // cv::text_with_path again, which would otherwise find it a second time.
    named.path.clear();
    return named;
}

// Returns 1 so that a command can print its message and end in one statement.
int fail(std::ostream& err, const char* command, const std::string& text) {
    err << "corvanthia-release " << command << ": " << text << "\n";
    return 1;
}

// args starts at the command name, without the program's. Help that was asked for goes to out with
// status 0; a call with no arguments gets the same text on err with status 2.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? err : out) << USAGE;
        return args.empty() ? 2 : 0;
    }
    for (const Command& command : COMMANDS) {
        if (args[0] != command.name) continue;
        // Drops the command name, so positional[0] is the command's first own argument.
        auto parsed = parse_args({args.begin() + 1, args.end()}, command.options, command.flags);
        if (!parsed.ok()) {
            err << "corvanthia-release " << command.name << ": " << parsed.error().text << " (see --help)\n";
            return 2;
        }
        // Tested before the command runs, so "pack --help" works without the folders and version
        // that pack itself demands.
        if (parsed.value().help) {
            out << command.help;
            return 0;
        }
        return command.run(parsed.value(), out, err);
    }
    err << "corvanthia-release: unknown command '" << args[0] << "' (see --help)\n";
    return 2;
}

}  // namespace release
