# cmake/shellcheck.cmake on a small repository made here: it checks the tracked files
# whose first line calls sh or bash or whose name ends in ".sh", and no others, names
# each finding and fails.
#   cmake -DWORK=<scratch folder> -DCHECK=<cmake/shellcheck.cmake> -P shellcheck_selection.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin")
# Checked, one finding each: a cd whose failure goes unseen, or an assignment that runs a
# command; the last one is clean.
file(WRITE "${WORK}/bin/tool" "#!/usr/bin/env bash\ncd /tmp\necho here\n")
file(WRITE "${WORK}/bin/run" "#!/bin/sh -e\nx= true\n")
file(WRITE "${WORK}/lib.sh" "# shellcheck shell=bash\nx= true\n")
file(WRITE "${WORK}/clean" "#!/bin/sh\necho fine\n")
# Not shell scripts (shellcheck would refuse the Python one), or not tracked.
file(WRITE "${WORK}/make.py" "#!/usr/bin/env python3\nprint('cd /tmp')\n")
file(WRITE "${WORK}/notes.txt" "cd /tmp\necho here\n")
file(WRITE "${WORK}/untracked.sh" "x= true\n")
find_program(GIT git REQUIRED)
execute_process(COMMAND "${GIT}" init -q . WORKING_DIRECTORY "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT}" add bin lib.sh clean make.py notes.txt WORKING_DIRECTORY "${WORK}"
  COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${CHECK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(wrong "")
if(status EQUAL 0)
  string(APPEND wrong "the check passed\n")
endif()
foreach(want "bin/tool:2:1: warning: .*SC2164" "bin/run:2:[0-9]+: warning: .*SC1007" "lib.sh:2:[0-9]+: warning: .*SC1007"
    "finds 3 issue\\(s\\) in the 4 shell scripts")
  if(NOT out MATCHES "${want}")
    string(APPEND wrong "no line matches '${want}'\n")
  endif()
endforeach()
foreach(unwanted make.py notes.txt untracked.sh)
  if(out MATCHES "(^|\n)${unwanted}:")
    string(APPEND wrong "${unwanted} was checked\n")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "${wrong}the check said:\n${out}")
endif()
message(STATUS "the check found the three findings in the four shell scripts")
