# Writes the CTest script of one test executable after each link.
#   cmake -D EXECUTABLE=<program> -D GROUPS=<map> -D OUTPUT=<script> -D WORKING_DIRECTORY=<dir>
#         -D BUILD_DIR=<the folder the compiler ran in> [-D NETNS=<wrapper or ->] -P discover_tests.cmake
# The executable lists its tests with their source files (tests/support/test_main.cpp,
# "--pyrrox_list_tests"); <map> gives, per source file, the properties of the
# group it was registered with: one line "<file>\t<labels, comma-separated>\t<resource lock or ->\t<serial or ->".
# Every test gets its own file's properties; a test whose file no group
# registered fails the build, so no test is ever left out silently.
# With NETNS, a test of the lock kernel_ports (the kernel's fixed ports) or
# socket_table (it reads the namespace's whole TCP table, which other tests'
# sockets would change under it) or free_ports (it picks free loopback ports
# and starts a program that binds them later: another test's connection could
# take one in between) runs through that wrapper in a network
# namespace of its own instead of taking the lock; so does a test of a real
# window (label gui), which takes one X display of the run's (the CTest
# resource "display", tests/support/allocated_display.h) for itself.
# Each test's environment names it (PYRROX_TEST_NAME), so that a process it
# leaves running can be traced to it (tests/support/leftover_processes).
cmake_minimum_required(VERSION 3.25)

foreach(required EXECUTABLE GROUPS OUTPUT WORKING_DIRECTORY BUILD_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "discover_tests.cmake needs -D ${required}=...")
  endif()
endforeach()

file(STRINGS "${GROUPS}" group_lines)
foreach(line IN LISTS group_lines)
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 file)
  list(GET fields 1 labels)
  list(GET fields 2 lock)
  list(GET fields 3 serial)
  string(MAKE_C_IDENTIFIER "${file}" key)
  string(REPLACE "," ";" labels "${labels}")
  set(labels_${key} "${labels}")
  set(lock_${key} "${lock}")
  set(serial_${key} "${serial}")
  set(known_${key} TRUE)
endforeach()

execute_process(
  COMMAND "${EXECUTABLE}" --pyrrox_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()

set(script "# Written by tests/support/discover_tests.cmake from ${EXECUTABLE}\n")
set(count 0)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(field_count LESS 3)
    message(FATAL_ERROR "unexpected test listing line of ${EXECUTABLE}: ${line}")
  endif()
  list(GET fields 0 suite)
  list(GET fields 1 name)
  list(GET fields 2 file)
  # The compiler's name of the file: relative to the build folder when a
  # compiler cache rewrote the command line.
  get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${BUILD_DIR}")
  set(value "")
  if(field_count GREATER 4)
    list(GET fields 4 value)
  endif()
  string(MAKE_C_IDENTIFIER "${file}" key)
  if(NOT known_${key})
    message(FATAL_ERROR "${suite}.${name} is defined in ${file}, which no pyrrox_test() of ${EXECUTABLE} lists")
  endif()
  # A parameterised test named by its index is shown with its value, as
  # GoogleTest's own discovery does; named instances keep their names.
  set(shown "${name}")
  if(value MATCHES "^[A-Za-z0-9_.-]+$" AND name MATCHES "/[0-9]+$")
    string(REGEX REPLACE "/[0-9]+$" "/${value}" shown "${name}")
  endif()
  set(test "${suite}.${shown}")
  set(lock "${lock_${key}}")
  # A fresh tree has no timings of an earlier run: the tests that take longest
  # start first (those run alone, the real windows, those that start a
  # kernel), so that none of them is left running alone at the end. From the
  # second run on CTest's own timings decide.
  set(cost 0)
  if(serial_${key} STREQUAL "serial")
    set(cost 1000)
  elseif("gui" IN_LIST labels_${key})
    set(cost 300)
  elseif(lock STREQUAL "kernel_ports")
    set(cost 100)
  endif()
  set(wrapper "")
  if((lock STREQUAL "kernel_ports" OR lock STREQUAL "socket_table" OR lock STREQUAL "free_ports") AND DEFINED NETNS AND NOT NETNS STREQUAL "-")
    set(wrapper "[==[${NETNS}]==] ")
    set(lock "-")
  elseif("gui" IN_LIST labels_${key} AND DEFINED NETNS AND NOT NETNS STREQUAL "-")
    # A real window's client, kernel and peers too, away from whatever else
    # listens on the machine.
    set(wrapper "[==[${NETNS}]==] ")
  elseif("gui" IN_LIST labels_${key})
    # Without namespaces a real window's kernel takes the machine's fixed
    # ports: it waits for them as the kernel tests do.
    set(lock "${lock};kernel_ports")
  endif()
  string(APPEND script
    "add_test([==[${test}]==] ${wrapper}[==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.${name}]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] LABELS [==[${labels_${key}}]==]"
    " ENVIRONMENT [==[PYRROX_TEST_NAME=${test}]==]")
  if(NOT lock STREQUAL "-")
    string(APPEND script " RESOURCE_LOCK [==[${lock}]==]")
  endif()
  if("gui" IN_LIST labels_${key})
    string(APPEND script " RESOURCE_GROUPS display:1")
  endif()
  if(serial_${key} STREQUAL "serial")
    string(APPEND script " RUN_SERIAL TRUE")
  endif()
  if(cost GREATER 0)
    string(APPEND script " COST ${cost}")
  endif()
  string(APPEND script ")\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} lists no tests")
endif()
file(WRITE "${OUTPUT}" "${script}")
