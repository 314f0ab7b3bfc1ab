#include "main/look.h"

#include <imgui.h>

#include <string>

#include "main/system_font.h"

namespace launcher {
namespace {

// Latin with its supplement and extension, and the punctuation block for "…".
const ImWchar RANGES[] = {0x0020, 0x017F, 0x2010, 0x2027, 0x2030, 0x205E, 0};
// The title and the big button only ever show capital letters: a much smaller atlas.
const ImWchar CAPITALS[] = {0x0020, 0x0020, 'A', 'Z', 0};

ImVec4 rgb(float r, float g, float b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

}  // namespace

Fonts apply_look() {
    ImGuiStyle& style = ImGui::GetStyle();
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = rgb(10, 13, 22);        // panel fill: the whole window
    c[ImGuiCol_ChildBg] = rgb(10, 13, 22);
    c[ImGuiCol_PopupBg] = rgb(17, 22, 36);         // window fill: popups and tooltips
    c[ImGuiCol_FrameBg] = rgb(11, 16, 28);         // extreme background: the empty bar
    c[ImGuiCol_TextSelectedBg] = rgb(63, 127, 214);  // selection fill
    c[ImGuiCol_Text] = rgb(140, 140, 140);         // plain text
    style.FramePadding = ImVec2(12, 6);            // inside every button
    style.WindowBorderSize = 0;

    ImGuiIO& io = ImGui::GetIO();
    std::string regular = system_font_file(false);
    std::string bold = system_font_file(true);
    auto load = [&](const std::string& file, float size, const ImWchar* ranges = RANGES) -> ImFont* {
        if (file.empty()) return nullptr;
        ImFontConfig config;
        config.OversampleH = 2;
        return io.Fonts->AddFontFromFileTTF(file.c_str(), size, &config, ranges);
    };
    Fonts fonts;
    fonts.body = load(regular, 14);  // the first font loaded is the default
    fonts.body_bold = load(bold, 14);
    fonts.footer = load(regular, 12);
    fonts.detail = load(regular, 12.5f);
    fonts.status = load(regular, 15);
    fonts.heading = load(bold, 16);
    fonts.compact = load(bold, 20);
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
