// UTF-8 text as the engine and the window read it: characters, well-formedness, white
// space and the letter case of file names. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace update {

// The character at the start of text (not empty): its code point and its length in
// bytes, or length 0 when the bytes there are not well-formed UTF-8.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view text);

// Well-formed UTF-8: no stray or missing continuation byte, no over-long form, no
// surrogate code point (a lone \udxxx escape of JSON arrives as one), nothing above
// U+10FFFF. Only such text converts to UTF-16 and back unchanged.
bool is_valid_utf8(std::string_view text);

// text as a JSON string, quoted: UTF-8 as it is, with the escapes that JSON needs. A
// surrogate code point, which only a document's own lone "\udc00" escape can have put
// into a text, is written as that escape again, so the string reads back the same.
std::string json_string(std::string_view text);
// json_string(text) added to the end of out.
void append_json_string(std::string& out, std::string_view text);

// Text with letter case folded the way Windows compares file names: each character
// up to U+FFFF becomes its simple upper-case form in Unicode, except µ, ı and ſ, which
// Windows keeps apart from M, I and S. A character above U+FFFF, and any byte that is
// not valid UTF-8, stays as it is, so two names that differ only there count as different.
std::string fold_case(std::string_view text);

// Removes white space in the Unicode sense (the White_Space property, UTF-8 encoded)
// from both ends. Bytes that are not valid UTF-8 are never white space.
std::string_view trim_space(std::string_view text);

}  // namespace update
