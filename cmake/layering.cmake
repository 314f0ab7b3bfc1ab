# Includes flow one way: the platform layer (install) knows nothing above it, the
# engine (update) builds on install, the window's logic (main: App, the views) on both,
# the drawing layer (main/draw: the toolkit's look, fonts and layouts) on those, and the
# release tool on install and update. The program's entry and its window shell
# (src/main/main.cpp, shell.*) put the window together and may include any of them. A
# header of a higher module compiles anywhere, since one include root serves them all,
# so this check holds the line instead.
#   cmake -DROOT=<a tree with src/ and tools/> -P cmake/layering.cmake
# Lists every wrong-way include and fails when there is one. Bare names (result.h,
# site.h, a tool's own headers) are shared or local and always allowed.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P layering.cmake")
endif()
set(may_include_install "install")
set(may_include_update "install;update")
set(may_include_main "install;update;main")
set(may_include_draw "install;update;main;draw")
set(may_include_program "install;update;main;draw")
set(may_include_release "install;update")

set(wrong "")
set(program_files main.cpp shell.h shell.cpp)
foreach(module install update main draw program release)
  if(module STREQUAL "release")
    set(folder "${ROOT}/tools/release")
  elseif(module STREQUAL "draw")
    set(folder "${ROOT}/src/main/draw")
  elseif(module STREQUAL "program")
    set(folder "${ROOT}/src/main")
  else()
    set(folder "${ROOT}/src/${module}")
  endif()
  file(GLOB files "${folder}/*.h" "${folder}/*.cpp")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    if(module STREQUAL "main" AND name IN_LIST program_files)
      continue()
    elseif(module STREQUAL "program" AND NOT name IN_LIST program_files)
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]*)/[^\"]*\".*$" "\\1" target "${line}")
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^main/draw/")
        set(target draw)
      endif()
      if(NOT target IN_LIST may_include_${module})
        file(RELATIVE_PATH where "${ROOT}" "${file}")
        string(APPEND wrong "  ${where} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes against the module order (install <- update <- main <- main/draw, release tool):\n${wrong}")
endif()
message(STATUS "every include follows the module order")
