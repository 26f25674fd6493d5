# What `cmake --install` puts in place: the 5.4 kit (libzephrin54) and the 5.0 release line
# (libzephrin50), the platform libraries with their SONAMEs, the public headers, the
# programs, their man pages, the CMake package (find_package(zephrin) gives
# zephrin::zephrin54, zephrin::zephrin50 and zephrin::kovqv), zephrin.pc and zephrin50.pc.
#
# Installed layout:
#   lib/        every library, each finding the others beside it ($ORIGIN run paths)
#   bin/        yxlisten, yxsend and the servers, finding the libraries in ../lib
#   include/zephrin/     the headers of the 5.4 kit
#   include/zephrin50/   what the 5.0 release line adds (its release header, tx/, the
#                        transaction libraries' C interfaces), searched before zephrin/
include(CMakePackageConfigHelpers)

set(ZEPHRIN_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(ZEPHRIN50_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zephrin50)

# Headers that only the library's own sources (and white-box tests) include. Any other
# header of a kit folder is public and is installed; docs/headers.md marks these
# "not installed" (tests/install/ holds the two to each other).
set(ZEPHRIN_PRIVATE_HEADERS
  KovUtil/MMD5Rounds.h
  KovUtil/MTextConvert.h
  KovUtil/MXmlPlatformImpl.h
  agent/MVrekBusError.h
  agent/MVrekSettings.h
  app/MAppImpl.h
  app/runtime/MDefaultAppImpl.h
  app/runtime/MSDKAppImpl.h
  app/runtime/MThinAppImpl.h
  config/MDOMCacheBuilder.h
  config/readers/MConfigurationUtilitiesWire.h
  config/MDOMVisitor.h
  config/MXmlPropertiesEnumerator.h
  config/MXmlPropertiesImpl.h
  data/MAssocListImpl.h
  data/MCharImpl.h
  data/MDataFormPrototypes.h
  data/MDefaultEncoding.h
  data/MDocumentRecord.h
  data/MInstanceImpl.h
  data/MPlainScalarKind.h
  data/MPooledObjectKept.h
  data/MRegistryOf.h
  data/MSequenceImpl.h
  data/MStringDataImpl.h
  jms/MInboxReceiverJmsImpl.h
  jms/MJmsProducerImpl.h
  jms/MJmsSessionImpl.h
  jms/MRpcClientJmsImpl.h
  jms/MRpcServerJmsImpl.h
  message/MDataXmlParserPool.h
  message/MJmsTreeImpl.h
  message/MMessageRaise.h
  message/MNodeImpl.h
  message/MQvFieldRefill.h
  message/MQvNodeImpl.h
  message/MQvTreeImpl.h
  message/MThreadSpares.h
  message/MUnicodeMode.h
  message/MTreeImpl.h
  message/MXmlToYxHandler.h
  metadata/MClassRegistryImpl.h
  metadata/MXmlSchemaGrammars.h
  metadata/MXsdText.h
  repo/remote/CommitNoticeSupport.h
  repo/remote/HttpsTrust.h
  repo/client/MRepoCachedClientRefusal.h
  repo/model/MRepoNodeImpl.h
  repo/remote/NetworkPassword.h
  repo/remote/RemoteQvCheck.h
  repo/local/LoadedRecordArena.h
  repo/local/RepoXMLLoader.h
  repo/local/StreamRepoServerLoaded.h
  trace/MTraceImpl.h
  tx/MQvTxSessionImpl.h
  tx/MTxImpl_ODBC.h
  tx/MTxImpl_Placeholders.h
  tx/MTxImpl_QVTX.h
  tx/MTxPool_Impl.h)

# zephrin_install_folder_headers(<destination> <folder>...)
function(zephrin_install_folder_headers destination)
  foreach(dir ${ARGN})
    file(GLOB dir_headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(REMOVE_ITEM dir_headers ${ZEPHRIN_PRIVATE_HEADERS})
    if(dir_headers)
      list(TRANSFORM dir_headers PREPEND ${PROJECT_SOURCE_DIR}/)
      install(FILES ${dir_headers} DESTINATION ${destination}/${dir})
    endif()
  endforeach()
endfunction()

zephrin_install_folder_headers(${ZEPHRIN_INSTALL_INCLUDEDIR} ${ZEPHRIN_FOLDERS})
zephrin_install_folder_headers(${ZEPHRIN50_INSTALL_INCLUDEDIR} tx)

# Each kit records its release line in a header of its own (generated into the build
# folder, one per line), so that headers built for one line refuse the other's switch.
install(FILES ${ZEPHRIN_RELEASE54_INCLUDE}/KovUtil/zephrin_release.h
        DESTINATION ${ZEPHRIN_INSTALL_INCLUDEDIR}/KovUtil)
install(FILES ${ZEPHRIN_RELEASE50_INCLUDE}/KovUtil/zephrin_release.h
        DESTINATION ${ZEPHRIN50_INSTALL_INCLUDEDIR}/KovUtil)

# The platform libraries' C interfaces sit beside the kit's folders, as the kit includes
# them ("kovqv.h", "kovdlx.h").
file(GLOB ZEPHRIN_PLATFORM_HEADERS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/platform/kovqv/include/*.h
     ${PROJECT_SOURCE_DIR}/platform/kovdlx/include/*.h)
install(FILES ${ZEPHRIN_PLATFORM_HEADERS} DESTINATION ${ZEPHRIN_INSTALL_INCLUDEDIR})
file(GLOB ZEPHRIN_TX_PLATFORM_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/kovqvtx/include/*.h)
install(FILES ${ZEPHRIN_TX_PLATFORM_HEADERS} DESTINATION ${ZEPHRIN50_INSTALL_INCLUDEDIR})

# The libraries find each other beside themselves: a program that found the kit in any
# prefix gets the bus library, and the libraries the kit opens at run time, of the same
# tree.
set(ZEPHRIN_LIBRARIES zephrin54 zephrin50 kovqv kovdlx kovqvsd kovqvtx kovqvtxodbc)
set_target_properties(${ZEPHRIN_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zephrin54 zephrin50 kovqv EXPORT zephrinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Opened by the kit at run time through their unversioned names, never linked.
install(TARGETS kovdlx kovqvsd kovqvtx kovqvtxodbc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The programs: the tools and the servers. They find the kit's libraries in ../lib, and
# so does the kit for the libraries it opens (an RPATH, which the kit's own lookups
# search too).
set(ZEPHRIN_PROGRAMS yxlisten yxsend repoqvd repohttpd kovsecd svchost)
# In the build folder the libraries the kit opens at run time lie in folders of their own.
set(ZEPHRIN_RUNTIME_LIBRARY_DIRS "")
foreach(library kovdlx kovqvsd kovqvtx)
  get_target_property(directory ${library} LIBRARY_OUTPUT_DIRECTORY)
  list(APPEND ZEPHRIN_RUNTIME_LIBRARY_DIRS ${directory})
endforeach()
set_target_properties(${ZEPHRIN_PROGRAMS} PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}"
  BUILD_RPATH "${ZEPHRIN_RUNTIME_LIBRARY_DIRS}")
foreach(program ${ZEPHRIN_PROGRAMS})
  target_link_options(${program} PRIVATE -Wl,--disable-new-dtags)
endforeach()
install(TARGETS ${ZEPHRIN_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
include(cmake/ManPages.cmake)

install(EXPORT zephrinTargets NAMESPACE zephrin:: DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/zephrinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zephrinConfig.cmake
  INSTALL_DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zephrinConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zephrinConfig.cmake
              ${PROJECT_BINARY_DIR}/zephrinConfigVersion.cmake
        DESTINATION ${ZEPHRIN_INSTALL_CMAKEDIR})

# zephrin.pc and zephrin50.pc find their prefix from where they lie, so a tree installed
# with `cmake --install --prefix` anywhere gives working files; the programs they build
# find the libraries through a run path.
file(RELATIVE_PATH ZEPHRIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZEPHRIN_PC_TO_PREFIX "${ZEPHRIN_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR 50_INCLUDEDIR)
  if(kind STREQUAL "50_INCLUDEDIR")
    set(value "${ZEPHRIN50_INSTALL_INCLUDEDIR}")
  else()
    set(value "${ZEPHRIN_INSTALL_${kind}}")
  endif()
  if(IS_ABSOLUTE "${value}")
    set(ZEPHRIN_PC_${kind} "${value}")
  else()
    set(ZEPHRIN_PC_${kind} "\${prefix}/${value}")
  endif()
endforeach()
foreach(line 54 50)
  set(ZEPHRIN_PC_NAME zephrin)
  set(ZEPHRIN_PC_VERSION ${PROJECT_VERSION})
  set(ZEPHRIN_PC_CFLAGS "-I\${includedir} -pthread")
  set(ZEPHRIN_PC_EXTRA "")
  if(line STREQUAL 50)
    set(ZEPHRIN_PC_NAME zephrin50)
    set(ZEPHRIN_PC_VERSION 5.0.0)
    set(ZEPHRIN_PC_EXTRA "includedir50=${ZEPHRIN_PC_50_INCLUDEDIR}\n")
    set(ZEPHRIN_PC_CFLAGS "-I\${includedir50} -I\${includedir} -DZEPHRIN_RELEASE_50=1 -pthread")
  endif()
  string(JOIN " " ZEPHRIN_PC_LIBS -L\${libdir} -Wl,-rpath,\${libdir} -lzephrin${line} -lkovqv -pthread
         ${ZEPHRIN_SANITIZER_LINK})
  configure_file(cmake/zephrin.pc.in ${PROJECT_BINARY_DIR}/${ZEPHRIN_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${ZEPHRIN_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# ---- Debian package: `cpack -G DEB` in a build folder packs what `cmake --install` puts in
# place, under /usr.
set(CPACK_PACKAGE_NAME libzephrin)
set(CPACK_PACKAGE_VENDOR "libzephrin developers")
set(CPACK_PACKAGE_CONTACT "libzephrin developers <libzephrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Kit for integration adapters: typed self-describing data over a message bus")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Shipped without debugging sections, as Debian packages are.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The run-time dependencies come from the libraries' own needs (dpkg-shlibdeps); the
# headers and the package files need the compiler's tools only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bus layer starts a local daemon on demand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nats-server")
include(CPack)
