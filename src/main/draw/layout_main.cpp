/*
 * Draws the main window as two fixed panels that fill the work area: a strip along the bottom with
 * status, controls and the big button, and above it the title, site link and notes. Both take
 * their heights from BOTTOM_BAR, so they meet without a gap. Clicks come back as return values,
 * None when nothing was clicked; only the checkbox writes straight to its caller's bool.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "main/draw/layouts.h"

namespace launcher {
namespace {

// Sizes in points; each is multiplied by the fonts' scale where it is drawn.
constexpr float BOTTOM_BAR = 132;
constexpr float BIG_WIDTH = 190, BIG_HEIGHT = 64;
constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
constexpr char TITLE[] = "CORVANTHIA";

// Adds in int and caps at 255, because the cast alone would wrap: 250 + 18 is 268, which would
// become 12. by must not be negative, as nothing stops a sum below zero.
ImVec4 lighter(Rgb c, int by) {
    return colour({static_cast<std::uint8_t>(std::min(255, c.r + by)),
                   static_cast<std::uint8_t>(std::min(255, c.g + by)),
                   static_cast<std::uint8_t>(std::min(255, c.b + by))});
}

void text(ImFont* font, Rgb c, const std::string& s) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c));
    ImGui::TextUnformatted(s.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void space(const Fonts& f, float points) { ImGui::Dummy(ImVec2(0, points * f.scale)); }

// A tooltip after the usual hover delay, for an enabled item.
void tooltip(const char* s) {
    if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer > 0.5f) ImGui::SetTooltip("%s", s);
}

Intent status_block(const MainView& v, const Fonts& f, float width, bool& close_on_play) {
    Intent intent = Intent::None;
    // The wrap position counts from the window's left edge, not from the cursor, so the cursor's
    // own x is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    text(f.status, v.status_colour, v.status_line);
    if (v.progress) {
        space(f, 6);
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour(PROGRESS_FILL));
        ImGui::ProgressBar(v.fraction, ImVec2(width, 14 * f.scale), "");
        ImGui::PopStyleColor();
        ImGui::PushFont(f.detail);
        ImGui::PushStyleColor(ImGuiCol_Text, colour(TEXT_SECONDARY));
        ImGui::TextUnformatted(v.detail.empty() ? " " : v.detail.c_str());  // keeps its height
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    if (v.error_line) text(f.body, TEXT_ALERT, *v.error_line);
    ImGui::PopTextWrapPos();
    space(f, 4);

    // A disabled button never reports a click, so its intent cannot come back while the view has
    // it off.
    ImGui::BeginDisabled(!v.check_button.enabled);
    if (ImGui::Button(v.check_button.text.c_str())) intent = v.check_button.click;
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(!v.repair_enabled);
    if (ImGui::Button("Repair")) intent = Intent::Repair;
    tooltip("Check every game file and fix damaged ones");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Open folder")) intent = Intent::OpenFolder;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, colour(TEXT_SECONDARY));
    ImGui::Checkbox("Close launcher on Play", &close_on_play);
    ImGui::PopStyleColor();
    return intent;
}

Intent action_button(const MainView& v, const Fonts& f) {
    Intent intent = Intent::None;
    ImGui::PushFont(f.big);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10 * f.scale);
    ImGui::PushStyleColor(ImGuiCol_Button, colour(v.action_fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lighter(v.action_fill, 18));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, lighter(v.action_fill, 32));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(WHITE));
    ImGui::BeginDisabled(!v.action_button.enabled);
    if (ImGui::Button(v.action_button.text.c_str(), ImVec2(BIG_WIDTH * f.scale, BIG_HEIGHT * f.scale))) {
        intent = v.action_button.click;
    }
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    return intent;
}

Intent bottom_bar(const MainView& v, const Fonts& f, bool& close_on_play) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float bar = BOTTOM_BAR * f.scale, big_width = BIG_WIDTH * f.scale, big_height = BIG_HEIGHT * f.scale;
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + vp->WorkSize.y - bar));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, bar));
    ImGui::Begin("##bottom", nullptr, PANEL);
    ImVec2 top_left = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddLine(top_left, ImVec2(top_left.x + ImGui::GetWindowWidth(), top_left.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), f.scale);
    space(f, 14);
    float row_top = ImGui::GetCursorPosY();
    // What the big button and a 20-point gap leave of the row: 800 pixels at scale 1 give 590. The
    // floor of 1 keeps the wrap and the progress bar's width positive in a very narrow window.
    float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - big_width - 20 * f.scale);
    ImGui::BeginGroup();
    Intent intent = status_block(v, f, width, close_on_play);
    ImGui::EndGroup();
    float row_bottom = ImGui::GetCursorPosY();
    // The big button at the right edge, centred on the row.
    float row_height = std::max(row_bottom - row_top, big_height);
    // A 100-pixel row puts a 64-pixel button 18 down; a row shorter than the button counts as the
    // button's height, so the offset is never negative.
    ImGui::SetCursorPos(
        ImVec2(ImGui::GetWindowContentRegionMax().x - big_width, row_top + (row_height - big_height) / 2));
    // An intent from the big button replaces one from the status block, so the bar yields a single
    // intent.
    if (Intent big = action_button(v, f); big != Intent::None) intent = big;
    ImGui::End();
    return intent;
}

Intent central_area(const MainView& v, const Fonts& f) {
    Intent intent = Intent::None;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, std::max(0.0f, vp->WorkSize.y - BOTTOM_BAR * f.scale)));
    ImGui::Begin("##central", nullptr, PANEL);
    space(f, 18);

    // The header: the title and tagline on the left, the site's link at the top right.
    float header_top = ImGui::GetCursorPosY();
    const float inset = 8 * f.scale;
    ImGui::Indent(inset);
    ImGui::PushFont(f.title);
    for (int i = 0; i < 10; ++i) {
        if (i > 0) ImGui::SameLine(0, 3 * f.scale);  // the letter spacing
        ImGui::PushStyleColor(ImGuiCol_Text, colour(title_colour(i)));
        // Draws one letter, from its start to the next one's; for the last, index 9, the end is
        // the terminator. The loop's 10 must equal the title's letter count.
        ImGui::TextUnformatted(&TITLE[i], &TITLE[i + 1]);
        ImGui::PopStyleColor();
    }
    ImGui::PopFont();
    text(f.status, TEXT_SECONDARY, "One galaxy. Everyone in it.");
    ImGui::Unindent(inset);
    // The link goes back up to the header's top line, so the position below the tagline is kept
    // here and restored after it.
    float after_header = ImGui::GetCursorPosY();

    ImVec2 link_size = ImGui::CalcTextSize(v.site_host.c_str());
    ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - inset - link_size.x, header_top));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(LINK));
    ImGui::TextUnformatted(v.site_host.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(colour(LINK)), f.scale);
    }
    if (ImGui::IsItemClicked()) intent = Intent::OpenSite;
    ImGui::SetCursorPosY(after_header);

    space(f, 16);
    text(f.heading, WHITE, "What's new");
    space(f, 4);

    // The notes box: as wide as the area, as tall as its text up to the room left, less
    // 40 points that keep the footer clear of the bottom bar.
    const float margin = 12 * f.scale;
    const float kept_below = 40 * f.scale;
    float room = ImGui::GetContentRegionAvail().y - kept_below;
    float wrap = ImGui::GetContentRegionAvail().x - 2 * margin;
    // The height must be measured in the font and at the wrap width that the box draws with, or
    // the box would not fit its text.
    ImGui::PushFont(f.body);
    float text_height = ImGui::CalcTextSize(v.notes.c_str(), nullptr, false, wrap).y;
    ImGui::PopFont();
    // With a 12-pixel margin, 300 of text asks for 324; a room of 250 caps it and the box scrolls.
    // The lower limit, here 25, matters because BeginChild reads a height of zero as the rest of
    // the window and a negative one as a distance from its end.
    float box_height = std::max(2 * margin + 1, std::min(text_height + 2 * margin, room));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(NOTES_FILL));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10 * f.scale);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin, margin));
    // A child without a border ignores WindowPadding unless this flag is set, and the height above
    // counts on those margins.
    ImGui::BeginChild("##notes", ImVec2(0, box_height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PushTextWrapPos(0);
    text(f.body, TEXT_NOTES, v.notes);
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();

    space(f, 6);
    text(f.footer, TEXT_SECONDARY, v.footer);
    ImGui::End();
    return intent;
}

}  // namespace

// Both panels are drawn in every call before either intent is looked at; a click in the bottom bar
// wins over one in the centre.
Intent draw_main(const MainView& view, const Fonts& fonts, bool& close_on_play) {
    Intent bottom = bottom_bar(view, fonts, close_on_play);
    Intent central = central_area(view, fonts);
    return bottom != Intent::None ? bottom : central;
}

}  // namespace launcher
