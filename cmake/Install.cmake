# What `cmake --install` puts in place: the kit and the platform libraries with their
# SONAMEs, the public headers, the CMake package (find_package(zephrin) gives
# zephrin::zephrin54 and zephrin::kovqv) and zephrin.pc.
include(CMakePackageConfigHelpers)

set(ZEPHRIN_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})

# Headers only the library's own sources include. Every `*Impl.h` is private as well; any
# other header of a kit folder is public and is installed.
set(ZEPHRIN_PRIVATE_HEADERS
  agent/MVrekBusError.h
  agent/MVrekSettings.h
  config/MDOMCacheBuilder.h
  config/MDOMVisitor.h
  config/MXmlPropertiesEnumerator.h
  data/MDataFormPrototypes.h
  data/MDocumentRecord.h
  message/MDataXmlParserPool.h
  message/MMessageRaise.h
  message/MXmlToYxHandler.h
  metadata/MXmlSchemaGrammars.h
  metadata/MXsdText.h
  repo/CommitNoticeSupport.h
  repo/HttpsTrust.h
  repo/NetworkPassword.h
  repo/RemoteQvCheck.h
  repo/RepoXMLLoader.h
  repo/StreamRepoServerLoaded.h)

foreach(dir ${ZEPHRIN_FOLDERS})
  file(GLOB dir_headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  list(FILTER dir_headers EXCLUDE REGEX "Impl\\.h$")
  list(REMOVE_ITEM dir_headers ${ZEPHRIN_PRIVATE_HEADERS})
  if(dir_headers)
    list(TRANSFORM dir_headers PREPEND ${PROJECT_SOURCE_DIR}/)
    install(FILES ${dir_headers} DESTINATION ${ZEPHRIN_INSTALL_INCLUDEDIR}/${dir})
  endif()
endforeach()

# The platform libraries' C interfaces sit beside the kit's folders, as the kit includes
# them ("kovqv.h", "kovdlx.h").
file(GLOB ZEPHRIN_PLATFORM_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/kovqv/include/*.h
     ${PROJECT_SOURCE_DIR}/platform/kovdlx/include/*.h)
install(FILES ${ZEPHRIN_PLATFORM_HEADERS} DESTINATION ${ZEPHRIN_INSTALL_INCLUDEDIR})

install(TARGETS zephrin54 kovqv EXPORT zephrinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Opened by the kit at run time through their unversioned names, never linked.
install(TARGETS kovdlx kovqvsd LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(EXPORT zephrinTargets NAMESPACE zephrin:: DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/zephrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zephrinConfig.cmake
  INSTALL_DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zephrinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zephrinConfig.cmake
              ${PROJECT_BINARY_DIR}/zephrinConfigVersion.cmake
        DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})

# zephrin.pc finds its prefix from where it lies, so a tree installed with
# `cmake --install --prefix` anywhere gives a working file.
file(RELATIVE_PATH ZEPHRIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZEPHRIN_PC_TO_PREFIX "${ZEPHRIN_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${ZEPHRIN_INSTALL_${kind}}")
    set(ZEPHRIN_PC_${kind} "${ZEPHRIN_INSTALL_${kind}}")
  else()
    set(ZEPHRIN_PC_${kind} "\${prefix}/${ZEPHRIN_INSTALL_${kind}}")
  endif()
endforeach()
string(JOIN " " ZEPHRIN_PC_LIBS -L\${libdir} -lzephrin54 -lkovqv -pthread ${ZEPHRIN_SANITIZER_LINK})
configure_file(cmake/zephrin.pc.in ${PROJECT_BINARY_DIR}/zephrin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zephrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
