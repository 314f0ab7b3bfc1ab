#include <gtest/gtest.h>
#include <cstdio>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

#include "install/files.h"
#include "main/draw/font_fallback.h"
#include "main/draw/font_file.h"
#include "main/draw/look.h"
#include "main/draw/window_fonts.h"
#include "expect_ok.h"
#include "main/draw/system_font.h"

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

// Chinese, Japanese and Korean: no UI font this launcher uses has them, so they come from
// the system's fallback (fontconfig; Windows' list for Segoe UI, which the Wine tests'
// prefix fills as Windows does).
TEST_F(LookTest, NotesInChineseJapaneseAndKoreanAreDrawnFromTheSystemsFallback) {
    const std::string notes = "新版本已发布 · 新しいバージョン · 새 버전이 나왔습니다";
    Fonts fixed = load_fonts();
    std::vector<char32_t> more = missing_glyphs(fixed, notes);
    Fonts rebuilt = load_fonts(1, more);
    for (char32_t c : {U'新', U'发', U'し', U'バ', U'새', U'습'}) {
        EXPECT_TRUE(drawn(rebuilt, c)) << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(drawn(rebuilt, U'·'));  // the UI font's own glyphs stay
    EXPECT_TRUE(missing_glyphs(rebuilt, notes).empty());
    // Another scale builds them again from what the system said the first time.
    Fonts scaled = load_fonts(1.5f, rebuilt.extra);
    EXPECT_TRUE(drawn(scaled, U'새'));
    EXPECT_FALSE(drawn(scaled, U'Ж'));  // still only what is shown
}

// The fallback as the look uses it: only what the UI font lacks, each character from
// one font, one entry per font; a character no font has is in none.
TEST(FontFallback, TakesFromTheFallbackOnlyWhatTheUiFontLacks) {
    auto ui = install::read_file(launcher::system_font_file(false));
    ASSERT_OK(ui);
    std::vector<char32_t> asked = {U'a', U'中', U'文', U'한', U'\uE000', U'中'};
    std::vector<launcher::Fallback> got = launcher::fallbacks_for(ui.value(), asked);
    std::vector<char32_t> all;
    for (const launcher::Fallback& f : got) {
        ASSERT_NE(f.bytes, nullptr);
        EXPECT_EQ(launcher::drawn_by(*f.bytes, f.face, f.chars), f.chars);  // it draws what it was given
        all.insert(all.end(), f.chars.begin(), f.chars.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<char32_t>{U'中', U'文', U'한'}));
}

// A collection's faces by family name, as Windows' fallback list names them. The font is
// the one the tests' machine has for CJK (scripts/setup installs it; the Wine tests'
// prefix registers it): a collection of two faces.
TEST(FontFile, FindsAFaceOfACollectionByItsFamily) {
    std::vector<launcher::FontFace> faces = launcher::fallback_fonts({U'中'});
    auto wqy = std::find_if(faces.begin(), faces.end(),
                            [](const launcher::FontFace& f) { return f.file.ends_with("wqy-microhei.ttc"); });
    // Where fontconfig prefers another CJK font, the package's own file.
    const std::string file = wqy != faces.end() ? wqy->file : "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    auto bytes = install::read_file(file);
    ASSERT_OK(bytes);
    const std::string& b = bytes.value();
    const struct {
        const char* family;
        int face;
    } cases[] = {{"WenQuanYi Micro Hei", 0}, {"WenQuanYi Micro Hei Mono", 1}, {"wenquanyi micro hei MONO", 1},
                 {"WenQuanYi Micro", -1},    {"No Such Family", -1}};
    for (const auto& c : cases) EXPECT_EQ(launcher::face_named(b, c.family), c.face) << c.family;
    EXPECT_EQ(launcher::drawn_by(b, 1, {U'中', U'\uE000', U'a'}), (std::vector<char32_t>{U'中', U'a'}));
    EXPECT_TRUE(launcher::drawn_by(b, 2, {U'中'}).empty());  // no third face
    EXPECT_TRUE(launcher::drawn_by("not a font at all", 0, {U'a'}).empty());
    EXPECT_EQ(launcher::face_named("", "x"), -1);
}

// A font file cut short, or whose directory points past its end, is no font: nothing is
// read beyond the bytes (AddressSanitizer watches the reads).
TEST(FontFile, AFileThatEndsTooSoonIsNoFont) {
    auto ui = install::read_file(launcher::system_font_file(false));
    ASSERT_OK(ui);
    const std::string& font = ui.value();
    ASSERT_EQ(launcher::drawn_by(font, 0, {U'a'}), std::vector<char32_t>{U'a'});
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string far_table = font.substr(0, 12 + 16);  // one table record, its offset past the end
    far_table.replace(4, 2, std::string("\0\1", 2));
    far_table.replace(12 + 8, 4, be32(1u << 30));
    // may_be_whole: the cut may have left every table inside (a file may end in padding).
    const struct { const char* name; std::string bytes; bool may_be_whole; } cases[] = {
        {"12 bytes", font.substr(0, 12), false},
        {"16 bytes", font.substr(0, 16), false},
        {"200 bytes", font.substr(0, 200), false},
        {"all but its last byte", font.substr(0, font.size() - 1), true},
        {"a collection that claims 1000 faces", "ttcf" + be32(0x00010000) + be32(1000) + be32(28) + font.substr(0, 200),
         false},
        {"a table past the end", far_table, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes of their own, so that a read past them is a read past a heap block.
        auto bytes = std::make_unique<char[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        std::string_view view(bytes.get(), c.bytes.size());
        for (int face : {0, 1, 999}) {
            std::vector<char32_t> drawn = launcher::drawn_by(view, face, {U'a', U'中'});
            if (!c.may_be_whole || face != 0) {
                EXPECT_TRUE(drawn.empty()) << "face " << face;
            }
        }
        if (!c.may_be_whole) {
            EXPECT_EQ(launcher::face_named(view, "DejaVu Sans"), -1);
        }
    }
}

// The atlas for a long CJK text at 150 %: within what every driver the toolkit runs on
// takes as one texture (Direct3D 10 class hardware and up: 8192).
TEST_F(LookTest, AnAtlasOfTwoThousandCjkCharactersFitsOneTexture) {
    std::vector<char32_t> chars(2000);
    std::iota(chars.begin(), chars.end(), U'\u4E00');
    Fonts fonts = load_fonts(1.5f, chars);
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(io.Fonts->Build());
    EXPECT_TRUE(drawn(fonts, U'\u4E00' + 1999));
    std::printf("atlas of 2,000 CJK characters at 150 %%: %d x %d pixels\n", io.Fonts->TexWidth, io.Fonts->TexHeight);
    EXPECT_LE(io.Fonts->TexWidth, 8192);
    EXPECT_LE(io.Fonts->TexHeight, 8192);
}

// The window's policy between frames: new characters ask for the next frame at once and
// a build with them before it; a new scale builds again with what was built before;
// otherwise nothing is built.
TEST_F(LookTest, AWindowBuildsItsFontsAgainOnlyForNewCharactersOrANewScale) {
    launcher::WindowFonts w(1);
    EXPECT_FALSE(w.showed("Checking for updates…"));
    EXPECT_FALSE(w.refresh(1));

    EXPECT_TRUE(w.showed("Новые сапоги"));
    EXPECT_FALSE(drawn(w.fonts(), U'Н'));
    ASSERT_TRUE(w.refresh(1));
    EXPECT_TRUE(drawn(w.fonts(), U'Н'));
    EXPECT_FALSE(w.showed("Новые сапоги"));  // built now: no more frames at once
    EXPECT_FALSE(w.refresh(1));

    ASSERT_TRUE(w.refresh(1.5f));
    EXPECT_EQ(w.fonts().scale, 1.5f);
    EXPECT_TRUE(drawn(w.fonts(), U'Н'));  // kept through the new scale
    EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 12 * 1.5f);  // and the look follows it
    EXPECT_FALSE(w.refresh(1.5f));
}

TEST_F(LookTest, ACharacterTheFontLacksIsAskedForOnlyOnce) {
    // A private-use character no system font draws: built for, missing, never asked again.
    const std::string text = "\xEE\x80\x80 and broken \xC3";
    Fonts fonts = load_fonts(1, missing_glyphs(load_fonts(), text));
    EXPECT_FALSE(drawn(fonts, 0xE000));
    EXPECT_TRUE(missing_glyphs(fonts, text).empty());
}

}  // namespace
