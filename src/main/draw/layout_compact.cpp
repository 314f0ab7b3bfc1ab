/*
 * Draws a single window over the whole work area with a heading, a wrapped text and either the
 * uninstall question or a lone button, and returns the click as an intent.
 */
#include <imgui.h>

#include "main/draw/layouts.h"

namespace launcher {

Intent draw_compact(const CompactView& v, const Fonts& f) {
    Intent intent = Intent::None;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##compact", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Dummy(ImVec2(0, 12 * f.scale));
    ImGui::PushFont(f.compact);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::TextUnformatted(v.heading.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, 6 * f.scale));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(v.text_colour));
    // The text is passed as an argument to a fixed format, so a percent sign in it is drawn as it
    // stands.
    ImGui::TextWrapped("%s", v.text.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 14 * f.scale));
    if (v.uninstall) {
        ImGui::PushFont(f.body_bold);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        if (ImGui::Button("Uninstall")) intent = Intent::Uninstall;
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ImGui::SameLine();
        // Cancel and the lone Close button both give Intent::Close; a frame without a click
        // returns None.
        if (ImGui::Button("Cancel")) intent = Intent::Close;
    } else if (ImGui::Button("Close")) {
        intent = Intent::Close;
    }
    ImGui::End();
    return intent;
}

}  // namespace launcher
