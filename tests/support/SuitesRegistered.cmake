# A program whose suites are registered with CTest one by one, each with the set-up it
# needs: every suite the program holds must be among them, or its tests would never run.
#   cmake -DPROGRAM=<test program> -DSUITES=<suite;suite;...> -P SuitesRegistered.cmake
cmake_minimum_required(VERSION 3.13)
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(missing "")
foreach(line IN LISTS lines)
  # Suite lines are the ones not indented: "Suite." or "Prefix/Suite." (parameterised).
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST SUITES)
      list(APPEND missing "${suite}")
    endif()
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "suites of ${PROGRAM} that CTest never runs: ${missing}")
endif()
