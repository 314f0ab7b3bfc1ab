#include "main/draw/font_fallback.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "install/files.h"
#include "main/draw/font_file.h"
#include "main/draw/system_font.h"

namespace launcher {
namespace {

struct Loaded {
    FontFace asked;                            // as the system named it
    int face = 0;                              // the face it named, in the bytes
    std::shared_ptr<const std::string> bytes;  // empty once let go: it drew nothing asked of it
};

// What the system answered so far: for each character asked about, the loaded font
// that draws it, or -1 for none.
struct Known {
    std::mutex mutex;
    std::map<char32_t, int> font_of;
    std::vector<Loaded> fonts;
};

Known& known() {
    static Known k;
    return k;
}

// The bytes of file, shared with another face of the same collection when one is
// loaded; null when the file cannot be read.
std::shared_ptr<const std::string> bytes_of(const Known& k, const std::string& file) {
    for (const Loaded& l : k.fonts) {
        if (l.asked.file == file && !l.bytes->empty()) return l.bytes;
    }
    auto read = install::read_file(file);
    if (!read.ok()) return nullptr;
    return std::make_shared<const std::string>(std::move(read.value()));
}

// The index of the font in k.fonts, loading it first (again, when its bytes were let
// go); -1 when it cannot be read.
int load(Known& k, const FontFace& asked) {
    for (std::size_t i = 0; i < k.fonts.size(); ++i) {
        Loaded& l = k.fonts[i];
        if (l.asked.file != asked.file || l.asked.index != asked.index || l.asked.family != asked.family) continue;
        if (l.bytes->empty()) {
            auto bytes = bytes_of(k, asked.file);
            if (bytes == nullptr) return -1;
            l.bytes = std::move(bytes);
        }
        return static_cast<int>(i);
    }
    auto bytes = bytes_of(k, asked.file);
    if (bytes == nullptr) return -1;
    int face = asked.index;
    if (!asked.family.empty()) face = std::max(face_named(*bytes, asked.family), 0);
    k.fonts.push_back({asked, face, std::move(bytes)});
    return static_cast<int>(k.fonts.size() - 1);
}

// Asks the system about chars, which k does not know yet.
void ask(Known& k, std::vector<char32_t> chars) {
    for (const FontFace& asked : fallback_fonts(chars)) {
        if (chars.empty()) break;
        int font = load(k, asked);
        if (font < 0) continue;
        Loaded& l = k.fonts[static_cast<std::size_t>(font)];
        std::vector<char32_t> drawn = drawn_by(*l.bytes, l.face, chars);
        for (char32_t c : drawn) k.font_of[c] = font;
        std::erase_if(chars, [&](char32_t c) { return k.font_of.count(c) != 0; });
        // A font that draws none of them is remembered, not kept: Windows offers several
        // large CJK fonts before the one for a script.
        bool used = !drawn.empty() ||
                    std::any_of(k.font_of.begin(), k.font_of.end(), [&](const auto& f) { return f.second == font; });
        if (!used) l.bytes = std::make_shared<const std::string>();
    }
    for (char32_t c : chars) k.font_of[c] = -1;  // none has it: never asked again
}

}  // namespace

std::vector<Fallback> fallbacks_for(std::string_view ui_font, std::vector<char32_t> chars) {
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    std::vector<char32_t> has = drawn_by(ui_font, 0, chars);
    std::vector<char32_t> lacking;
    std::set_difference(chars.begin(), chars.end(), has.begin(), has.end(), std::back_inserter(lacking));

    Known& k = known();
    std::lock_guard<std::mutex> lock(k.mutex);
    std::vector<char32_t> unknown;
    for (char32_t c : lacking) {
        if (k.font_of.count(c) == 0) unknown.push_back(c);
    }
    if (!unknown.empty()) ask(k, std::move(unknown));

    std::vector<Fallback> out;
    std::map<int, std::size_t> slot;  // a loaded font's place in out
    for (char32_t c : lacking) {
        int font = k.font_of[c];
        if (font < 0) continue;
        auto [at, fresh] = slot.try_emplace(font, out.size());
        if (fresh) {
            const Loaded& l = k.fonts[static_cast<std::size_t>(font)];
            out.push_back({l.bytes, l.face, {}});
        }
        out[at->second].chars.push_back(c);
    }
    return out;
}

}  // namespace launcher
