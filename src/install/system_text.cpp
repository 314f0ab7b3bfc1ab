#include "install/platform.h"

namespace install {

std::string tidy_system_text(std::string text) {
    // Inserts: the launcher names the file itself, beside the text.
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        if (at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
            text.replace(at, 2, at == 0 ? "The file" : "the file");
        } else {
            ++at;
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t')) {
        text.pop_back();
    }
    // The launcher's own sentence goes on after the system's text, or ends it.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace install
