#include "main/draw/look.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "install/files.h"
#include "main/draw/font_fallback.h"
#include "main/draw/system_font.h"
#include "main/palette.h"
#include "update/utf8.h"

namespace launcher {
namespace {

// The launcher's own texts: ASCII, "·" and "…". Every other character comes with the
// text that shows it (see missing_glyphs): rasterising fewer glyphs is most of what
// the first frame waits for after the drawing context.
const ImWchar RANGES[] = {0x0020, 0x007E, 0x00B7, 0x00B7, 0x2026, 0x2026, 0};
// The title and the big button only ever show capital letters: a much smaller atlas.
const ImWchar CAPITALS[] = {0x0020, 0x0020, 'A', 'Z', 0};

// What the atlas reads whenever it builds: the glyph ranges and the fonts' bytes.
struct AtlasInputs {
    ImVector<ImWchar> ranges;
    std::string regular, bold;
    std::vector<Fallback> fallbacks;
    std::vector<ImVector<ImWchar>> fallback_ranges;  // one for each fallback
};

ImVector<ImWchar> ranges_of(const ImWchar* fixed, const std::vector<char32_t>& chars) {
    ImFontGlyphRangesBuilder builder;
    if (fixed != nullptr) builder.AddRanges(fixed);
    for (char32_t c : chars) builder.AddChar(static_cast<ImWchar>(c));
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    return ranges;
}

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

ImVec4 colour(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f); }

void apply_look(float scale) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();  // sizes at 1, whatever scale came before
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = colour(PANEL_FILL);
    c[ImGuiCol_ChildBg] = colour(PANEL_FILL);
    c[ImGuiCol_PopupBg] = colour(WINDOW_FILL);
    c[ImGuiCol_FrameBg] = colour(EMPTY_BAR_FILL);
    c[ImGuiCol_TextSelectedBg] = colour(SELECTION_FILL);
    c[ImGuiCol_Text] = colour(TEXT_PLAIN);
    style.FramePadding = ImVec2(12, 6);  // inside every button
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

    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    // Each font file is looked up once and read once for all its sizes.
    static const std::string regular_file = system_font_file(false), bold_file = system_font_file(true);
    auto read = [](const std::string& file) {
        if (file.empty()) return std::string();
        auto got = install::read_file(file);
        return got.ok() ? std::move(got.value()) : std::string();
    };
    auto in = std::make_shared<AtlasInputs>();
    in->ranges = ranges_of(RANGES, fonts.extra);
    in->regular = read(regular_file);
    in->bold = read(bold_file);
    // What the UI font lacks comes from the system's fallback fonts, merged into every
    // size that shows text from outside (notes, messages, file names).
    if (!in->regular.empty()) in->fallbacks = fallbacks_for(in->regular, fonts.extra);
    for (const Fallback& f : in->fallbacks) in->fallback_ranges.push_back(ranges_of(nullptr, f.chars));
    fonts.atlas_inputs = in;
    auto load = [&](const std::string& file, float size, const ImWchar* glyphs) -> ImFont* {
        if (file.empty()) return nullptr;
        ImFontConfig config;
        config.OversampleH = 2;
        config.FontDataOwnedByAtlas = false;
        ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(file.data()), static_cast<int>(file.size()),
                                                      size * scale, &config, glyphs);
        if (font == nullptr || glyphs == CAPITALS) return font;
        for (std::size_t i = 0; i < in->fallbacks.size(); ++i) {
            const Fallback& f = in->fallbacks[i];
            ImFontConfig merged;
            merged.MergeMode = true;
            merged.FontNo = f.face;
            merged.OversampleH = 1;  // dense glyphs: sharp enough, and half the atlas
            merged.FontDataOwnedByAtlas = false;
            io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(f.bytes->data()), static_cast<int>(f.bytes->size()),
                                           size * scale, &merged, in->fallback_ranges[i].Data);
        }
        return font;
    };
    const std::string& regular = in->regular;
    const std::string& bold = in->bold;
    const ImWchar* ranges = in->ranges.Data;
    fonts.body = load(regular, 14, ranges);  // the first font loaded is the default
    fonts.body_bold = load(bold, 14, ranges);
    fonts.footer = load(regular, 12, ranges);
    fonts.detail = load(regular, 12.5f, ranges);
    fonts.status = load(regular, 15, ranges);
    fonts.heading = load(bold, 16, ranges);
    fonts.compact = load(bold, 20, ranges);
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
