# Includes flow one way: the platform layer (install) knows nothing above it, the
# engine (update) builds on install, the window (main) on both, and the release tool on
# install and update. A header of a higher module compiles anywhere, since one include
# root serves them all, so this check holds the line instead.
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
set(may_include_release "install;update")

set(wrong "")
foreach(module install update main release)
  if(module STREQUAL "release")
    set(folder "${ROOT}/tools/release")
  else()
    set(folder "${ROOT}/src/${module}")
  endif()
  file(GLOB files "${folder}/*.h" "${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"/]*)/[^\"]*\".*$" "\\1" target "${line}")
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(NOT target IN_LIST may_include_${module})
        file(RELATIVE_PATH where "${ROOT}" "${file}")
        string(APPEND wrong "  ${where} includes ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "includes against the module order (install <- update <- main, release tool):\n${wrong}")
endif()
message(STATUS "every include follows the module order")
