# Builds the README's example against the kit installed in PREFIX, the way WAY says
# (find_package: a CMake project; pkg-config: the compiler with pkg-config's flags), for the
# release line LINE (54 or 50), and runs it as it is, with no LD_LIBRARY_PATH: the program
# and the kit's libraries find the rest through their run paths. It must print what the
# README says it prints.
cmake_minimum_required(VERSION 3.20)
file(READ ${README} readme)
string(FIND "${readme}" "```cpp\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no C++ example")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 example)
string(FIND "${example}" "```" end)
string(SUBSTRING "${example}" 0 ${end} example)

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/example.cpp "${example}")

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

if(WAY STREQUAL "find_package")
  run_checked("configuring the consumer"
    ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK}/build -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX} -DEXAMPLE=${WORK}/example.cpp
      -DLINE=${LINE})
  run_checked("building the consumer" ${CMAKE_COMMAND} --build ${WORK}/build)
  set(program ${WORK}/build/consumer)
elseif(WAY STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(package zephrin)
  if(LINE STREQUAL "50")
    set(package zephrin50)
  endif()
  run_checked("pkg-config" ${PKG_CONFIG} --cflags --libs ${package})
  separate_arguments(flags UNIX_COMMAND "${output}")
  run_checked("compiling the consumer"
    ${CXX} -std=c++17 -Wall -Wextra -Werror ${WORK}/example.cpp -o ${WORK}/consumer ${flags})
  set(program ${WORK}/consumer)
else()
  message(FATAL_ERROR "unknown way ${WAY}")
endif()

# What the README says the example prints: the text block after "It prints:".
set(lead "It prints:\n\n```text\n")
string(FIND "${readme}" "${lead}" printed_at)
if(printed_at EQUAL -1)
  message(FATAL_ERROR "README.md does not say what its example prints")
endif()
string(LENGTH "${lead}" lead_length)
math(EXPR printed_at "${printed_at} + ${lead_length}")
string(SUBSTRING "${readme}" ${printed_at} -1 printed)
string(FIND "${printed}" "```" end)
string(SUBSTRING "${printed}" 0 ${end} printed)
string(STRIP "${printed}" printed)

unset(ENV{LD_LIBRARY_PATH})
run_checked("running the consumer" ${program})
message("${output}")
string(STRIP "${output}" stripped)
if(NOT stripped STREQUAL printed)
  message(FATAL_ERROR "the consumer printed\n${stripped}\nwhere README.md says it prints\n${printed}")
endif()

# Every library of the kit that the program loads is the one of this tree, whatever else
# is installed on the machine.
set(ENV{LD_DEBUG} libs)
run_checked("running the consumer with the loader's report" ${program})
unset(ENV{LD_DEBUG})
string(REGEX MATCHALL "calling init: [^\n]*/lib(zephrin|kov)[^\n/]*\.so[^\n]*" loaded "${output}")
if(NOT loaded)
  message(FATAL_ERROR "the loader's report names no library of the kit:\n${output}")
endif()
get_filename_component(own ${PREFIX}/${LIBDIR} REALPATH)
foreach(line ${loaded})
  string(REGEX REPLACE "^calling init: " "" path "${line}")
  get_filename_component(folder ${path} DIRECTORY)
  get_filename_component(folder ${folder} REALPATH)
  if(NOT folder STREQUAL own)
    message(FATAL_ERROR "the consumer loaded ${path}, not the library in ${own}")
  endif()
endforeach()
