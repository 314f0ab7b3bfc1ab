# Every shell script of the repository passes shellcheck at its warning level. A shell
# script is a file that git tracks whose first line calls sh or bash ("#!/bin/sh",
# "#!/usr/bin/env bash -e", ...) or whose name ends in ".sh" (the sourced ones, which
# have no such line), so a script added later is checked without being named here. The
# settings are the repository's .shellcheckrc: sourced files are followed.
#   cmake -DROOT=<a git checkout> -P cmake/shellcheck.cmake
# Lists every finding and fails when there is one, or when there is no script at all.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<git checkout> -P shellcheck.cmake")
endif()
find_program(SHELLCHECK shellcheck)
find_program(GIT git)
if(NOT SHELLCHECK OR NOT GIT)
  message(FATAL_ERROR "shellcheck and git are needed: run scripts/setup")
endif()

execute_process(COMMAND "${GIT}" -c core.quotePath=false ls-files WORKING_DIRECTORY "${ROOT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE git_error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git ls-files in ${ROOT} failed: ${git_error}")
endif()
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")

set(scripts "")
foreach(path IN LISTS listed)
  set(file "${ROOT}/${path}")
  # Deleted but not yet committed, a submodule, or a link (its target is checked as itself).
  if(path STREQUAL "" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}" OR IS_SYMLINK "${file}")
    continue()
  endif()
  if(path MATCHES "\\.sh$")
    list(APPEND scripts "${path}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 2 HEX)
  if(NOT magic STREQUAL "2321")  # "#!"
    continue()
  endif()
  file(STRINGS "${file}" first LIMIT_COUNT 1 LIMIT_INPUT 256)
  if(first MATCHES "^#![ \t]*[^ \t]*/(env[ \t]+)?(sh|bash)([ \t]|$)")
    list(APPEND scripts "${path}")
  endif()
endforeach()
list(LENGTH scripts count)
if(count EQUAL 0)
  message(FATAL_ERROR "git names no shell script in ${ROOT}")
endif()

execute_process(COMMAND "${SHELLCHECK}" -S warning -f gcc ${scripts} WORKING_DIRECTORY "${ROOT}"
  RESULT_VARIABLE status OUTPUT_VARIABLE findings ERROR_VARIABLE shellcheck_error)
if(NOT status EQUAL 0)
  string(REGEX REPLACE "[^\n]" "" lines "${findings}")
  string(LENGTH "${lines}" found)
  # As shellcheck wrote them, one a line: an error message would rewrap them.
  message("${findings}${shellcheck_error}")
  message(FATAL_ERROR "shellcheck -S warning finds ${found} issue(s) in the ${count} shell scripts (above)")
endif()
string(REPLACE ";" " " names "${scripts}")
message(STATUS "${count} shell scripts pass shellcheck -S warning: ${names}")
