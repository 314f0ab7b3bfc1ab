// What a font file holds, read with the toolkit's own TrueType reader: its faces by
// family name (a .ttc collection holds several) and which characters a face draws.
// The bytes are the system's own fonts, the same the atlas rasterises: a file whose
// table directory points outside it is no font here, and within the tables the reader
// trusts the file, as the toolkit's own build of the atlas does. Any thread.
#pragma once

#include <string_view>
#include <vector>

namespace launcher {

// The index of the face whose family name (the font's English or any other name
// record) is family, compared without regard to ASCII case; -1 when no face is.
int face_named(std::string_view bytes, std::string_view family);

// The characters of chars that face of the font draws, in their order; none when the
// bytes are not a font or hold no such face.
std::vector<char32_t> drawn_by(std::string_view bytes, int face, const std::vector<char32_t>& chars);

}  // namespace launcher
