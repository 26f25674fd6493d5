# Installs the build folder BUILD_DIR into a fresh PREFIX and checks what a user of the
# kit relies on: the libraries under their SONAMEs (and the unversioned names, which the
# linker and the kit's run-time loader use), the public headers without the private ones
# and without the kit's private dependencies, the CMake package and zephrin.pc.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(failures "")
set(lib ${PREFIX}/${LIBDIR})
foreach(entry libzephrin54.so|libzephrin54.so.54 libkovqv.so|libkovqv.so.1 libkovdlx64.so|libkovdlx64.so.3)
  string(REPLACE "|" ";" entry ${entry})
  list(GET entry 0 link)
  list(GET entry 1 soname)
  foreach(name ${link} ${soname})
    if(NOT EXISTS ${lib}/${name})
      string(APPEND failures "missing ${LIBDIR}/${name}\n")
    endif()
  endforeach()
  if(EXISTS ${lib}/${link})
    execute_process(COMMAND ${OBJDUMP} -p ${lib}/${link} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +${soname}\n")
      string(APPEND failures "${link} does not carry the SONAME ${soname}\n")
    endif()
  endif()
endforeach()

set(include ${PREFIX}/${INCLUDEDIR})
foreach(header kovqv.h kovdlx.h KovUtil/MBasicString.h metadata/MClassRegistry.h data/MInstance.h
               message/MTree.h app/MApp.h)
  if(NOT EXISTS ${include}/${header})
    string(APPEND failures "missing public header ${header}\n")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${include} ${include}/*)
string(REPLACE "|" ";" private_headers "${PRIVATE_HEADERS}")
foreach(header ${installed})
  if(header MATCHES "Impl\\.h$" OR header IN_LIST private_headers)
    string(APPEND failures "private header installed: ${header}\n")
  endif()
  # ICU and Xerces-C are the kit's private dependencies: users do not get their headers.
  file(STRINGS ${include}/${header} private_includes REGEX "^ *# *include *<(unicode|xercesc)/")
  if(private_includes)
    string(APPEND failures "${header} includes a private dependency: ${private_includes}\n")
  endif()
endforeach()

foreach(file cmake/zephrin/zephrinConfig.cmake cmake/zephrin/zephrinConfigVersion.cmake
             cmake/zephrin/zephrinTargets.cmake pkgconfig/zephrin.pc)
  if(NOT EXISTS ${lib}/${file})
    string(APPEND failures "missing ${LIBDIR}/${file}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the installed tree in ${PREFIX} is not complete:\n${failures}")
endif()
