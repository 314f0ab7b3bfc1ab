// The main layout laid out by the toolkit without a display, at the scales players
// run (100 %, 150 %, 200 %): where the bars, the notes box and the footer end up.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "main/draw/layouts.h"
#include "main/draw/look.h"

namespace {

using launcher::Fonts;
using launcher::MainView;

// The fixture takes the scale as its test parameter, so one test body can state sizes as multiples
// of scale(). Call lay_out before window(): until a frame has run there is no window to find.
class MainLayout : public testing::TestWithParam<float> {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        launcher::apply_look(scale());
        fonts_ = launcher::load_fonts(scale());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // lays out, keeps nothing
        // There is no renderer backend here to build the atlas, and NewFrame asserts on one that
        // is not built.
        io.Fonts->Build();
        io.DisplaySize = ImVec2(760 * scale(), 470 * scale());
        io.DeltaTime = 1.0f / 60;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    static float scale() { return GetParam(); }

    // Two frames of the view: the toolkit settles sizes over the first.
    void lay_out(const MainView& view) {
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            bool close_on_play = true;
            launcher::draw_main(view, fonts_, close_on_play);
            // EndFrame is enough: the tests read window geometry, which stays in the context, and
            // need no draw data.
            ImGui::EndFrame();
        }
    }

    // Matches part of a name, since ImGui builds a child window's name from its parent's name, its
    // own and an id. A parent is listed ahead of its children, so its name finds the parent first.
    static ImGuiWindow& window(std::string_view name) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::string_view(w->Name).find(name) != std::string_view::npos) return *w;
        }
        ADD_FAILURE() << "no window " << name;
        // ADD_FAILURE does not end the test, so a reference must still be returned; the list has a
        // first window once a frame has begun.
        return *GImGui->Windows[0];
    }

    static MainView up_to_date(std::string notes) {
        MainView v;
        v.status_line = "Up to date";
        v.check_button = {"Check for updates", true, launcher::Intent::Check};
        v.repair_enabled = true;
        v.action_button = {"PLAY", true, launcher::Intent::Play};
        v.notes = std::move(notes);
        v.footer = "Version 1.2 · Launcher 1.0.0";
        v.site_host = "corvanthia.example";
        return v;
    }

    Fonts fonts_;
};

TEST_P(MainLayout, SizesFollowTheScale) {
    lay_out(up_to_date("Snow has reached the northern outposts."));
    // The bar ends at the display's lower edge: 132 + 338 = 470 points, or 198 + 507 = 705 pixels
    // at 150 %.
    EXPECT_FLOAT_EQ(window("##bottom").Size.y, 132 * scale());
    EXPECT_FLOAT_EQ(window("##bottom").Pos.y, 338 * scale());
    EXPECT_FLOAT_EQ(fonts_.title->FontSize, 44 * scale());  // rasterised at the size shown, not stretched
    EXPECT_FLOAT_EQ(fonts_.body->FontSize, 14 * scale());
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.x, 12 * scale());
}

TEST_P(MainLayout, LongNotesKeepFortyPointsBelowTheBoxAndTheFooterClearOfTheBar) {
    std::string notes;
    // 200 lines at 14 points need at least 2800 points in a display of 470, so the space left, not
    // the text, decides the box's height.
    for (int i = 1; i <= 200; ++i) notes += "Line " + std::to_string(i) + " of the release notes.\n";
    lay_out(up_to_date(notes));
    ImGuiWindow& central = window("##central");
    ImGuiWindow& box = window("##notes");
    float area_bottom = central.WorkRect.Max.y;
    EXPECT_NEAR(box.Pos.y + box.Size.y, area_bottom - 40 * scale(), 1);
    // CursorMaxPos is the furthest point the window's items reached; its y serves as the footer's
    // lower edge.
    float footer_bottom = central.DC.CursorMaxPos.y;
    EXPECT_GT(footer_bottom, box.Pos.y + box.Size.y);
    EXPECT_LE(footer_bottom, area_bottom);  // above the bottom bar's separator
    EXPECT_LE(area_bottom, window("##bottom").Pos.y);
}

TEST_P(MainLayout, ShortNotesGetABoxAsTallAsTheirText) {
    lay_out(up_to_date("One line."));
    ImGuiWindow& box = window("##notes");
    // One line and the padding above and below it: 14 + 2 * 12 = 38 points, or 57 pixels at 150 %,
    // give or take a pixel.
    EXPECT_NEAR(box.Size.y, fonts_.body->FontSize + 2 * 12 * scale(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, MainLayout, testing::Values(1.0f, 1.5f, 2.0f),
                         [](const testing::TestParamInfo<float>& p) {
                             // GoogleTest takes letters, digits and underscores in these names, so
                             // 1.5 becomes Percent150.
                             return "Percent" + std::to_string(static_cast<int>(p.param * 100));
                         });

}  // namespace
