# The test command's leftover check on small commands: a detached process named
# nats-server or java fails the run and is stopped; the command's own status passes
# through otherwise. A process left below another that is still running counts too.
#   cmake -DCHECK=<zephrin_leftover_check> -P LeftoverCheckTest.cmake
cmake_minimum_required(VERSION 3.20)
# what|shell command|expected status|text its standard error must hold
set(cases
  "a detached daemon|(exec -a nats-server sleep 30 &)|1|a test left a nats-server"
  "a detached virtual machine|(exec -a /usr/bin/java sleep 30 &)|1|a test left a nats-server, broker or Java"
  "a daemon of a helper left running|(bash -c 'exec -a nats-server sleep 30 & wait' &)|1|nats-server 30 \\(a server"
  "nothing left|true|0|"
  "the command's failure|exit 3|3|")
set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 what)
  list(GET case 1 command)
  list(GET case 2 expected)
  list(LENGTH case fields)
  set(text "")
  if(fields GREATER 3)
    list(GET case 3 text)
  endif()
  execute_process(COMMAND ${CHECK} bash -c "${command}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL expected)
    string(APPEND failures "${what}: status ${rc}, expected ${expected}\n${err}\n")
  elseif(text AND NOT err MATCHES "${text}")
    string(APPEND failures "${what}: standard error lacks \"${text}\":\n${err}\n")
  endif()
  # What the check stopped is gone.
  if(expected EQUAL 1)
    string(REGEX MATCH "pid ([0-9]+): [^\n]*stopping it" pid "${err}")
    if(CMAKE_MATCH_1 AND EXISTS /proc/${CMAKE_MATCH_1}/cmdline)
      file(READ /proc/${CMAKE_MATCH_1}/cmdline still)
      if(still MATCHES "sleep")
        string(APPEND failures "${what}: pid ${CMAKE_MATCH_1} still runs\n")
      endif()
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
