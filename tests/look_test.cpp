#include <gtest/gtest.h>
#include <imgui.h>

#include "main/look.h"

namespace {

using launcher::Fonts;
using launcher::load_fonts;
using launcher::missing_glyphs;

// A toolkit context of its own; the atlas builds without a window.
class LookTest : public testing::Test {
protected:
    void SetUp() override { ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(); }
    static bool drawn(const Fonts& fonts, char32_t c) {
        ImGui::GetIO().Fonts->Build();
        return fonts.body->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    }
};

TEST_F(LookTest, NotesInAnyScriptTheFontHasGetTheirGlyphs) {
    const std::string notes = "Νέα έκδοση · Новая версия — 5 € → ";
    Fonts fixed = load_fonts();
    ASSERT_NE(fixed.body, nullptr);
    EXPECT_TRUE(drawn(fixed, U'…'));
    EXPECT_FALSE(drawn(fixed, U'Ж'));  // not built for scripts never shown

    std::vector<char32_t> more = missing_glyphs(fixed, notes);
    for (char32_t c : {U'Ν', U'έ', U'Н', U'в', U'→'}) {
        EXPECT_NE(std::find(more.begin(), more.end(), c), more.end()) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(std::find(more.begin(), more.end(), U'·'), more.end());  // a fixed range has it
    Fonts rebuilt = load_fonts(1, more);
    for (char32_t c : {U'Ν', U'έ', U'Н', U'в', U'→', U'€'}) EXPECT_TRUE(drawn(rebuilt, c)) << static_cast<unsigned>(c);
    EXPECT_TRUE(missing_glyphs(rebuilt, notes).empty());
}

TEST_F(LookTest, ACharacterTheFontLacksIsAskedForOnlyOnce) {
    // A private-use character no system font draws: built for, missing, never asked again.
    const std::string text = "\xEE\x80\x80 and broken \xC3";
    Fonts fonts = load_fonts(1, missing_glyphs(load_fonts(), text));
    EXPECT_FALSE(drawn(fonts, 0xE000));
    EXPECT_TRUE(missing_glyphs(fonts, text).empty());
}

}  // namespace
