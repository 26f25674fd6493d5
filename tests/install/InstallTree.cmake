# Installs the build folder BUILD_DIR into a fresh PREFIX and checks what a user of the
# kit relies on: the libraries under their SONAMEs (and the unversioned names, which the
# linker and the kit's run-time loader use) with run paths to each other, the programs
# with theirs and their man pages, the public headers without the private ones and
# without the kit's private dependencies, the CMake package, zephrin.pc and zephrin50.pc.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(failures "")
set(lib ${PREFIX}/${LIBDIR})
foreach(entry libzephrin54.so|libzephrin54.so.54 libzephrin50.so|libzephrin50.so.50 libkovqv.so|libkovqv.so.1
              libkovdlx64.so|libkovdlx64.so.3 libkovqvsd.so|libkovqvsd.so.1 libkovqvtx.so|libkovqvtx.so.1
              libkovqvtxodbc.so|libkovqvtxodbc.so.1)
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
    # Each library finds the others (and those the kit opens at run time) beside itself.
    if(NOT dump MATCHES "R(UN)?PATH +\\$ORIGIN\n")
      string(APPEND failures "${link} does not look for its dependencies beside itself ($ORIGIN)\n")
    endif()
  endif()
endforeach()

foreach(program yxlisten yxsend repoqvd repohttpd kovsecd svchost)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    string(APPEND failures "missing bin/${program}\n")
  else()
    execute_process(COMMAND ${OBJDUMP} -p ${PREFIX}/bin/${program} OUTPUT_VARIABLE dump)
    if(NOT dump MATCHES "R(UN)?PATH +\\$ORIGIN/../${LIBDIR}\n")
      string(APPEND failures "bin/${program} does not look for the kit in ../${LIBDIR}\n")
    endif()
  endif()
  if(NOT EXISTS ${PREFIX}/share/man/man1/${program}.1)
    string(APPEND failures "missing the man page share/man/man1/${program}.1\n")
  endif()
endforeach()

set(include ${PREFIX}/${INCLUDEDIR})
foreach(header kovqv.h kovdlx.h KovUtil/MBasicString.h metadata/MClassRegistry.h data/MInstance.h
               message/MTree.h app/MApp.h)
  if(NOT EXISTS ${include}/${header})
    string(APPEND failures "missing public header ${header}\n")
  endif()
endforeach()
string(REPLACE "|" ";" private_headers "${PRIVATE_HEADERS}")
foreach(folder ${include} ${include}50)
  file(GLOB_RECURSE installed RELATIVE ${folder} ${folder}/*)
  foreach(header ${installed})
    if(header IN_LIST private_headers)
      string(APPEND failures "private header installed: ${header}\n")
    endif()
    # ICU and Xerces-C are the kit's private dependencies: users do not get their headers.
    file(STRINGS ${folder}/${header} private_includes REGEX "^ *# *include *<(unicode|xercesc)/")
    if(private_includes)
      string(APPEND failures "${header} includes a private dependency: ${private_includes}\n")
    endif()
  endforeach()
endforeach()

foreach(file cmake/zephrin/zephrinConfig.cmake cmake/zephrin/zephrinConfigVersion.cmake
             cmake/zephrin/zephrinTargets.cmake pkgconfig/zephrin.pc pkgconfig/zephrin50.pc)
  if(NOT EXISTS ${lib}/${file})
    string(APPEND failures "missing ${LIBDIR}/${file}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the installed tree in ${PREFIX} is not complete:\n${failures}")
endif()
