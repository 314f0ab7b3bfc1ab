// The entry rules on any text: each line is a path, and the first line is also tried
// as a sha256. Whatever the rules accept stays below the game folder, and a list they
// accept names each file once.
#include <cstdint>
#include <string>

#include "properties.h"
#include "update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<update::Entry> list;
    for (;;) {
        std::size_t end = text.find('\n');
        list.push_back({std::string(text.substr(0, end)), update::Digest::of_hex(std::string(64, 'a')), 1, false});
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }

    std::string_view sha = list[0].path;
    bool lower_hex = sha.size() == 64 && sha.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    fuzz::check(update::entry_ok({"a", update::Digest::of_hex(sha), 0, false}) == lower_hex,
                "a sha256 is judged otherwise than 64 lower-case hexadecimal digits");

    for (const update::Entry& e : list) {
        if (update::is_plain_path(e.path)) fuzz::check_accepted_path(e.path);
    }
    if (update::list_ok(list)) fuzz::check_accepted_list(list);
    return 0;
}
