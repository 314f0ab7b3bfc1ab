// The downloads folder's names: each object that the launcher fetches lies there under
// its SHA-256 (64 lower-case hex digits) once whole and checked, and as that name with
// PARTIAL_SUFFIX while it is being built, always a prefix of the object whatever way
// built it. Nothing else of the launcher's is named so. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view PARTIAL_SUFFIX = ".part";

// The finished object sha256 in dir, and its partial file.
std::string object_file(std::string_view dir, std::string_view sha256);
std::string partial_file(std::string_view dir, std::string_view sha256);

// sha256's partial file's name, without a folder.
std::string partial_name(std::string_view sha256);

// The object that name is the finished or the partial file of, when it is one of the
// launcher's names; empty otherwise.
std::string_view object_of(std::string_view name);

}  // namespace update
