# What test_wrapper needs besides its sources: the host program, two application
# libraries, the Java test classes (compiled with the JDK's javac) and the fuzz replay
# of the host's properties reader.
add_library(wrapper_applib MODULE ${CMAKE_CURRENT_LIST_DIR}/testlib/AppLibrary.cpp)
add_library(wrapper_applib_nostop MODULE ${CMAKE_CURRENT_LIST_DIR}/testlib/AppLibrary.cpp)
target_compile_definitions(wrapper_applib_nostop PRIVATE APPLIB_WITHOUT_STOP)
foreach(lib wrapper_applib wrapper_applib_nostop)
  target_link_libraries(${lib} PRIVATE Threads::Threads)
  zephrin_warnings(${lib})
endforeach()

set(WRAPPER_JAVA_CLASSES ${CMAKE_CURRENT_BINARY_DIR}/wrapper-java)
set(WRAPPER_JAVA_SOURCE ${CMAKE_CURRENT_LIST_DIR}/java/svcwrap/test/EchoApp.java)
add_custom_command(
  OUTPUT ${WRAPPER_JAVA_CLASSES}/svcwrap/test/EchoApp.class
  COMMAND ${ZEPHRIN_JAVA_HOME}/bin/javac -d ${WRAPPER_JAVA_CLASSES} ${WRAPPER_JAVA_SOURCE}
  DEPENDS ${WRAPPER_JAVA_SOURCE}
  COMMENT "Compiling the wrapper's Java test classes")
add_custom_target(wrapper_java_classes DEPENDS ${WRAPPER_JAVA_CLASSES}/svcwrap/test/EchoApp.class)

add_dependencies(test_wrapper svchost wrapper_applib wrapper_applib_nostop wrapper_java_classes)
target_compile_definitions(test_wrapper PRIVATE
  SVCHOST_PATH="$<TARGET_FILE:svchost>"
  WRAPPER_APPLIB_PATH="$<TARGET_FILE:wrapper_applib>"
  WRAPPER_APPLIB_NOSTOP_PATH="$<TARGET_FILE:wrapper_applib_nostop>"
  WRAPPER_JAVA_CLASSES="${WRAPPER_JAVA_CLASSES}"
  WRAPPER_JAVA_HOME="${ZEPHRIN_JAVA_HOME}")

# The properties reader of the host program reads files it is given.
set(WRAPPER_FUZZ_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/tests/platform/kovqv/fuzz/FuzzReplayMain.cpp)
add_executable(svchost_fuzz_replay_properties
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/SimplePropertiesFuzz.cpp ${WRAPPER_FUZZ_REPLAY_MAIN})
target_link_libraries(svchost_fuzz_replay_properties PRIVATE svchost_support)
zephrin_warnings(svchost_fuzz_replay_properties)
add_test(NAME WrapperFuzz.PropertiesCorpus
         COMMAND svchost_fuzz_replay_properties ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/properties)
set_tests_properties(WrapperFuzz.PropertiesCorpus PROPERTIES LABELS wrapper)
