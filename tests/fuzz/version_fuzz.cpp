// Version comparison on three texts from the input's lines (a missing line is empty):
// `newer` is a strict weak order over them, and appending a piece makes a version newer.
#include <array>
#include <cstdint>
#include <string>

#include "properties.h"
#include "update/release.h"

namespace {

using update::newer;

bool same(std::string_view a, std::string_view b) { return !newer(a, b) && !newer(b, a); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 3> v;
    for (std::string_view& piece : v) {
        std::size_t end = text.find('\n');
        piece = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    for (std::string_view a : v) {
        fuzz::check(!newer(a, a), "a version is newer than itself");
        std::string longer = std::string(a) + ".0";
        fuzz::check(newer(longer, a) && !newer(a, longer), "a version with a piece more is not newer");
        for (std::string_view b : v) {
            fuzz::check(!(newer(a, b) && newer(b, a)), "two versions are each newer than the other");
            for (std::string_view c : v) {
                if (newer(a, b) && newer(b, c)) fuzz::check(newer(a, c), "newer is not transitive");
                if (same(a, b) && same(b, c)) fuzz::check(same(a, c), "being the same version is not transitive");
            }
        }
    }
    return 0;
}
