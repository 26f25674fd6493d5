# The headers that the documentation names, against the tree installed in PREFIX:
# every header that docs/headers.md or README.md names without marking it "not installed"
# is installed, and every installed header has a row in docs/headers.md; each one that
# docs/headers.md gives a program to include (the last cell of its rows) compiles alone,
# through the CMake package, as a program includes it; every header docs/headers.md marks
# "not installed" is absent. A section whose heading
# says "not installed" (the process wrapper's) is not the kit's.
#   cmake -DPREFIX=... -DINCLUDEDIR=include/zephrin -DDOCS=docs/headers.md -DREADME=README.md
#         -DWORK=... -DCXX=... -DGENERATOR=... -DJOBS=... -P Headers.cmake
cmake_minimum_required(VERSION 3.20)

set(documented "")
set(not_installed "")
# Every header a row of the kit's sections names, in any of its cells.
set(listed "")
# As UTF-8: read as bytes, a row with a character outside ASCII (an ellipsis) would be cut
# in two there, and its headers lost.
file(STRINGS ${DOCS} lines ENCODING UTF-8)
set(kit_section TRUE)
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    if(line MATCHES "not installed")
      set(kit_section FALSE)
    else()
      set(kit_section TRUE)
    endif()
    continue()
  endif()
  if(NOT kit_section OR NOT line MATCHES "^\\|")
    continue()
  endif()
  string(REGEX MATCHALL "`[A-Za-z0-9_/]+\\.h`" row_names "${line}")
  list(TRANSFORM row_names REPLACE "`" "")
  list(APPEND listed ${row_names})
  # The last cell of a row names the headers; "(not installed)" there covers all of them.
  string(REGEX REPLACE "^.*\\|([^|]*)\\|[ ]*$" "\\1" cell "${line}")
  string(REGEX MATCHALL "`[A-Za-z0-9_/]+\\.h`" names "${cell}")
  list(TRANSFORM names REPLACE "`" "")
  if(cell MATCHES "\\(not installed\\)")
    list(APPEND not_installed ${names})
  else()
    list(APPEND documented ${names})
  endif()
endforeach()
if(NOT documented)
  message(FATAL_ERROR "${DOCS} names no header")
endif()

# The README's names, but those it marks "not installed" and the system's, are installed
# (some are parts that their header of the docs' list includes, as `kovdlxConnection.h`).
set(failures "")
set(named "")
file(READ ${README} readme)
string(REGEX MATCHALL "`[A-Za-z0-9_/]+\\.h`( \\(not installed\\))?" names "${readme}")
foreach(name ${names})
  if(name MATCHES "not installed")
    continue()
  endif()
  string(REPLACE "`" "" name "${name}")
  if(NOT name STREQUAL "jni.h")
    list(APPEND named ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES documented)
list(REMOVE_DUPLICATES named)
foreach(header ${named})
  if(header IN_LIST not_installed)
    string(APPEND failures "README.md names ${header} without marking it \"not installed\"\n")
  elseif(NOT EXISTS ${PREFIX}/${INCLUDEDIR}/${header} AND NOT EXISTS ${PREFIX}/${INCLUDEDIR}50/${header})
    string(APPEND failures "README.md names ${header}, which is not installed\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES not_installed)

# A header lies in the 5.4 kit's folder or in the one the 5.0 line adds.
set(kit ${PREFIX}/${INCLUDEDIR})
set(line50 ${PREFIX}/${INCLUDEDIR}50)
set(sources54 "")
set(sources50 "")
foreach(header ${documented})
  if(header IN_LIST not_installed)
    string(APPEND failures "${header} is named as installed and as not installed\n")
  elseif(EXISTS ${kit}/${header})
    list(APPEND sources54 ${header})
    # What changes with the 5.0 switch must compile for that line as well.
    file(STRINGS ${kit}/${header} switch REGEX "ZEPHRIN_RELEASE_50")
    if(switch)
      list(APPEND sources50 ${header})
    endif()
  elseif(EXISTS ${line50}/${header})
    list(APPEND sources50 ${header})
  else()
    string(APPEND failures "${header} is documented but not installed\n")
  endif()
endforeach()
foreach(header ${not_installed})
  if(EXISTS ${kit}/${header} OR EXISTS ${line50}/${header})
    string(APPEND failures "${header} is marked \"not installed\" but is installed\n")
  endif()
endforeach()
# The list is the full one: a header installed without a row would be compiled by nobody.
foreach(folder ${kit} ${line50})
  file(GLOB_RECURSE installed RELATIVE ${folder} ${folder}/*.h)
  foreach(header ${installed})
    if(NOT header IN_LIST listed)
      string(APPEND failures "${header} is installed, but ${DOCS} has no row for it\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()

# One translation unit per header and release line, compiled as a project that found
# the kit with find_package.
file(REMOVE_RECURSE ${WORK})
string(CONCAT project "cmake_minimum_required(VERSION 3.20)\nproject(zephrin_headers LANGUAGES CXX)\n"
                      "set(CMAKE_CXX_STANDARD 17)\nset(CMAKE_CXX_STANDARD_REQUIRED ON)\n"
                      "find_package(zephrin REQUIRED)\n")
foreach(line 54 50)
  set(units "")
  foreach(header ${sources${line}})
    string(MAKE_C_IDENTIFIER "${header}" unit)
    file(WRITE ${WORK}/${line}/${unit}.cpp "#include \"${header}\"\n")
    string(APPEND units " ${line}/${unit}.cpp")
  endforeach()
  string(APPEND project
    "add_library(headers${line} OBJECT${units})\n"
    "target_link_libraries(headers${line} PRIVATE zephrin::zephrin${line})\n"
    "target_compile_options(headers${line} PRIVATE -Wall -Wextra -Werror)\n")
endforeach()
file(WRITE ${WORK}/CMakeLists.txt "${project}")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the header project failed:\n${out}")
endif()
set(keep_going "")
if(GENERATOR MATCHES "Ninja")
  set(keep_going -- -k 0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build -j ${JOBS} ${keep_going}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "headers that do not compile alone:\n${out}")
endif()
list(LENGTH sources54 count54)
list(LENGTH sources50 count50)
message("${count54} headers compile alone for 5.4, ${count50} for 5.0")
