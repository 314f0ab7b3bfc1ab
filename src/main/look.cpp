#include "main/look.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "main/palette.h"
#include "install/files.h"
#include "main/system_font.h"
#include "update/utf8.h"

namespace launcher {
namespace {

// The launcher's own texts: ASCII, "·" and "…". Every other character comes with the
// text that shows it (see missing_glyphs): rasterising fewer glyphs is most of what
// the first frame waits for after the drawing context.
const ImWchar RANGES[] = {0x0020, 0x007E, 0x00B7, 0x00B7, 0x2026, 0x2026, 0};
// The title and the big button only ever show capital letters: a much smaller atlas.
const ImWchar CAPITALS[] = {0x0020, 0x0020, 'A', 'Z', 0};

ImVec4 rgb(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

struct FontBytes {
    std::string regular, bold;
};

bool in_fixed_ranges(char32_t c) {
    for (const ImWchar* r = RANGES; r[0] != 0; r += 2) {
        if (c >= r[0] && c <= r[1]) return true;
    }
    return false;
}

// The code points of UTF-8 text; a byte that starts no well-formed character counts
// as U+FFFD, as the toolkit draws it.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    while (!text.empty()) {
        auto [c, length] = update::decode_utf8(text);
        out.push_back(length != 0 ? c : 0xFFFD);
        text.remove_prefix(length != 0 ? length : 1);
    }
    return out;
}

}  // namespace

void apply_look(float scale) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();  // sizes at 1, whatever scale came before
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = rgb(PANEL_FILL);
    c[ImGuiCol_ChildBg] = rgb(PANEL_FILL);
    c[ImGuiCol_PopupBg] = rgb(WINDOW_FILL);
    c[ImGuiCol_FrameBg] = rgb(EMPTY_BAR_FILL);
    c[ImGuiCol_TextSelectedBg] = rgb(SELECTION_FILL);
    c[ImGuiCol_Text] = rgb(TEXT_PLAIN);
    style.FramePadding = ImVec2(12, 6);            // inside every button
    style.WindowBorderSize = 0;
    style.ScaleAllSizes(scale);
}

std::vector<char32_t> missing_glyphs(const Fonts& fonts, std::string_view shown) {
    std::vector<char32_t> missing;
    for (char32_t c : code_points(shown)) {
        // The atlas holds 16-bit characters only; the rest would draw as "?" anyway.
        if (c > 0xFFFF || in_fixed_ranges(c) || c < 0x20) continue;
        if (!std::binary_search(fonts.extra.begin(), fonts.extra.end(), c)) missing.push_back(c);
    }
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    return missing;
}

Fonts load_fonts(float scale, std::vector<char32_t> extra) {
    Fonts fonts;
    fonts.scale = scale;
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    fonts.extra = std::move(extra);
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(RANGES);
    for (char32_t c : fonts.extra) builder.AddChar(static_cast<ImWchar>(c));
    auto built = std::make_shared<ImVector<ImWchar>>();
    builder.BuildRanges(built.get());
    const ImVector<ImWchar>& ranges = *built;
    fonts.glyph_ranges = built;

    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    // Each font file is looked up once and read once for all its sizes; the atlas reads
    // the bytes whenever it builds, so the fonts keep them.
    static const std::string regular_file = system_font_file(false), bold_file = system_font_file(true);
    auto read = [](const std::string& file) {
        if (file.empty()) return std::string();
        auto got = install::read_file(file);
        return got.ok() ? std::move(got.value()) : std::string();
    };
    auto bytes = std::make_shared<FontBytes>(FontBytes{read(regular_file), read(bold_file)});
    fonts.font_files = bytes;
    const std::string& regular = bytes->regular;
    const std::string& bold = bytes->bold;
    auto load = [&](const std::string& file, float size, const ImWchar* glyphs) -> ImFont* {
        if (file.empty()) return nullptr;
        ImFontConfig config;
        config.OversampleH = 2;
        config.FontDataOwnedByAtlas = false;
        return io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(file.data()), static_cast<int>(file.size()),
                                              size * scale, &config, glyphs);
    };
    fonts.body = load(regular, 14, ranges.Data);  // the first font loaded is the default
    fonts.body_bold = load(bold, 14, ranges.Data);
    fonts.footer = load(regular, 12, ranges.Data);
    fonts.detail = load(regular, 12.5f, ranges.Data);
    fonts.status = load(regular, 15, ranges.Data);
    fonts.heading = load(bold, 16, ranges.Data);
    fonts.compact = load(bold, 20, ranges.Data);
    fonts.big = load(bold, 24, CAPITALS);
    fonts.title = load(regular, 44, CAPITALS);
    ImFont* fallback = fonts.body != nullptr ? fonts.body : io.Fonts->AddFontDefault();
    for (ImFont** f : {&fonts.body, &fonts.body_bold, &fonts.footer, &fonts.detail, &fonts.status, &fonts.heading,
                       &fonts.compact, &fonts.big, &fonts.title}) {
        if (*f == nullptr) *f = fallback;
    }
    return fonts;
}

}  // namespace launcher
