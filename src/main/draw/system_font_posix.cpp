#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "main/draw/system_font.h"

namespace launcher {
namespace {

// fontconfig's best match for sans-serif that has the wanted characters, if any are
// given; the caller destroys it. nullptr when nothing matches.
FcPattern* best_sans(bool bold, FcCharSet* wanted) {
    FcInit();
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(bold ? "sans-serif:bold" : "sans-serif"));
    if (pat == nullptr) return nullptr;
    if (wanted != nullptr) FcPatternAddCharSet(pat, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    return match;
}

std::string file_of(FcPattern* match) {
    FcChar8* file = nullptr;
    if (match == nullptr || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return {};
    return reinterpret_cast<const char*>(file);
}

}  // namespace

std::string system_font_file(bool bold) {
    FcPattern* match = best_sans(bold, nullptr);
    std::string path = file_of(match);
    if (match != nullptr) FcPatternDestroy(match);
    return path;
}

std::vector<FontFace> fallback_fonts(const std::vector<char32_t>& chars) {
    std::vector<FontFace> faces;
    std::vector<char32_t> left = chars;
    // One question per font found, not per character: the font that has the first
    // character left usually has its neighbours too (one CJK font has them all).
    while (!left.empty()) {
        char32_t first = left.front();
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, first);
        FcPattern* match = best_sans(false, wanted);
        FcCharSetDestroy(wanted);
        FcCharSet* has = nullptr;
        int index = 0;
        std::string file = file_of(match);
        if (match != nullptr) {
            FcPatternGetCharSet(match, FC_CHARSET, 0, &has);
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            index &= 0xFFFF;  // a variable font's named instance sits above the face
        }
        bool useful = !file.empty() && has != nullptr && FcCharSetHasChar(has, first);
        bool known = std::any_of(faces.begin(), faces.end(),
                                 [&](const FontFace& f) { return f.file == file && f.index == index; });
        if (useful && !known) faces.push_back({file, index, {}});
        std::erase_if(left, [&](char32_t c) { return c == first || (useful && FcCharSetHasChar(has, c)); });
        if (match != nullptr) FcPatternDestroy(match);
    }
    return faces;
}

}  // namespace launcher
