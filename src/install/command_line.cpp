#include "install/command_line.h"

namespace install {

std::string quote_argument(const std::string& argument) {
    bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
    std::string out;
    if (quoted) out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // The run before a quote is doubled, and one more escapes the quote itself.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // A run that ends the argument stands before the closing quote, if there is one.
    out.append(quoted ? backslashes * 2 : backslashes, '\\');
    if (quoted) out += '"';
    return out;
}

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) line += " " + quote_argument(arg);
    return line;
}

}  // namespace install
