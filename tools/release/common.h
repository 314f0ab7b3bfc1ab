// Helpers shared by the release tool's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "result.h"
#include "update/chunker.h"
#include "update/digits.h"

namespace release {

using cv::Done;
using cv::Error;
using cv::Result;

// Reads a whole file; the system's failure otherwise.
Result<std::string> read_file(const std::string& path);

// Writes a file beside its final name and renames it into place, so that a reader
// (a web server, a launcher) never sees it half written.
Done write_file_atomically(const std::string& path, const std::string& bytes);

// Files of at least this many bytes get a chunk index. A smaller file is at most a few
// chunks: a patch of it would save little, and its index would cost a launcher one more
// request.
inline constexpr std::uint64_t CHUNKED_FILE_MIN = 256 * 1024;

// A whole file read once: its size, its SHA-256, and its chunks as every launcher cuts
// them, each with its SHA-256.
struct ChunkedFile {
    std::uint64_t size = 0;
    update::Digest sha256;
    std::vector<update::Chunk> chunks;
};

// Reads and cuts the file at path; the system's failure, or libcrypto's.
Result<ChunkedFile> chunk_whole_file(const std::string& path);

// Command-line parsing for one command: options "--name value" and positional
// arguments, in any order; "--help" anywhere asks for help.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;  // options without a value that were given
    bool help = false;

    bool has(const std::string& flag) const;

    std::optional<std::string> get(const std::string& name) const;
    std::vector<std::string> all(const std::string& name) const;
};

// Parses; a failure names the option that has no value or is not known. options take
// a value, flags do not.
Result<Args> parse_args(const std::vector<std::string>& args, const std::vector<std::string>& options,
                        const std::vector<std::string>& flags = {});

// The commands. Each returns the exit status and writes its failures as one line.
int keygen(const Args& args, std::ostream& out, std::ostream& err);
int pack(const Args& args, std::ostream& out, std::ostream& err);
int sign(const Args& args, std::ostream& out, std::ostream& err);
int verify(const Args& args, std::ostream& out, std::ostream& err);
int install_release(const Args& args, std::ostream& out, std::ostream& err);

// error as one line that names its file: the one the system named, else path, which
// the caller was working on (a copy fails on either of its two files).
cv::Error naming(const std::string& path, const cv::Error& error);

// Writes "corvanthia-release COMMAND: TEXT" as one line and returns the failure status 1.
int fail(std::ostream& err, const char* command, const std::string& text);

}  // namespace release
