# Cross build for Windows x86-64 with mingw-w64, with the tools that
# mingw-w64-tools.txt names (scripts/win64-deps builds the libraries with the same).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-tools.txt" mingw_tools REGEX "^[a-z]+=")
foreach(line IN LISTS mingw_tools)
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${line}")
  set(mingw_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${mingw_cc})
set(CMAKE_CXX_COMPILER ${mingw_cxx})
set(CMAKE_RC_COMPILER ${mingw_windres})

# OpenSSL, libcurl, GLFW and Dear ImGui, built static from Debian's sources by
# scripts/win64-deps into a cache outside the build folder (nothing to do when warm).
# The prefix is asked for once per configure and handed to the try-compile projects
# through the environment.
if(NOT DEFINED ENV{CORVANTHIA_WIN64_DEPS})
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/win64-deps" --print-prefix
    OUTPUT_VARIABLE deps_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0 OR deps_prefix STREQUAL "")
    message(FATAL_ERROR "scripts/win64-deps could not build the Windows libraries (see above).")
  endif()
  set(ENV{CORVANTHIA_WIN64_DEPS} "${deps_prefix}")
endif()
set(CORVANTHIA_WIN64_DEPS "$ENV{CORVANTHIA_WIN64_DEPS}")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} "${CORVANTHIA_WIN64_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CTest and test discovery run the executables through Wine (scripts/wine-tests), by way
# of scripts/wine-run, which starts again a program that Wine failed before it ran.
set(CMAKE_CROSSCOMPILING_EMULATOR bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
