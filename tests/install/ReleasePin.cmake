# The release switch is pinned to the headers installed for each line: the 5.4 headers
# with ZEPHRIN_RELEASE_50 defined, and the 5.0 headers without it, stop the compilation
# with an error that names the package to use.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/producer.cpp "#include \"transport/MProducer.h\"\nint main() { return 0; }\n")
set(kit ${PREFIX}/${INCLUDEDIR})

# case|compiler flags|what the error must name
set(cases
  "5.4 headers, 5.0 switch|-I${kit} -DZEPHRIN_RELEASE_50=1|pkg-config zephrin50"
  "5.0 headers, no switch|-I${kit}50 -I${kit}|need ZEPHRIN_RELEASE_50")
set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 flags)
  list(GET case 2 expected)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${WORK}/producer.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    string(APPEND failures "${name}: compiled\n")
  elseif(NOT out MATCHES "#error" OR NOT out MATCHES "${expected}")
    string(APPEND failures "${name}: stopped without naming \"${expected}\":\n${out}\n")
  endif()
endforeach()
# Each line with its own switch compiles.
foreach(flags "-I${kit}" "-I${kit}50 -I${kit} -DZEPHRIN_RELEASE_50=1")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${WORK}/producer.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${flags}: does not compile:\n${out}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
