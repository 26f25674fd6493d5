# Fuzz targets over the kit library (libzephrin54), shared by the test folders whose
# readers take outside input.
#
# zephrin_fuzz_kit_library(): the instrumented static kit and bus layer the libFuzzer
# builds link (zephrin_fuzz_kit), made once by whichever folder needs it first. Call it
# only where clang with libFuzzer was found.
function(zephrin_fuzz_kit_library)
  if(TARGET zephrin_fuzz_kit)
    return()
  endif()
  set(kovqv_dir ${CMAKE_SOURCE_DIR}/platform/kovqv)
  file(GLOB kovqv_sources CONFIGURE_DEPENDS ${kovqv_dir}/src/*.cpp ${kovqv_dir}/src/*.c)
  add_library(zephrin_fuzz_kit STATIC ${ZEPHRIN_SOURCES} ${kovqv_sources})
  target_include_directories(zephrin_fuzz_kit PUBLIC ${CMAKE_SOURCE_DIR} ${kovqv_dir}/include
                                              ${CMAKE_SOURCE_DIR}/platform/kovdlx/include
                                              PRIVATE ${kovqv_dir}/src ${CMAKE_SOURCE_DIR}/platform/common)
  target_compile_options(zephrin_fuzz_kit PRIVATE
                         -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_libraries(zephrin_fuzz_kit PUBLIC Threads::Threads ${CMAKE_DL_LIBS}
                                                PkgConfig::ICU PkgConfig::XERCES PkgConfig::CURL
                                                OpenSSL::SSL OpenSSL::Crypto)
endfunction()

# zephrin_kit_fuzz_targets(<prefix> <label> <corpus folder> <option> <option text> <entry>...)
# Each entry is "suffix|source|corpus subfolder|replay test name".
#
# <prefix>_replay_<suffix>: built by every compiler, linked to the shipped library, with
# the bus layer's replay main; CTest runs it (labelled <label>) over its checked-in
# corpus (seeds and past crash inputs).
#
# <prefix>_<suffix>: the libFuzzer engine build, with clang only (option <option>, on
# where the bus layer's libFuzzer targets are). It links one static copy of the kit and
# the bus layer, compiled with the coverage instrumentation (zephrin_fuzz_kit, made once
# for every folder); the network transport stays out (no NATS).
function(zephrin_kit_fuzz_targets prefix label corpus option text)
  set(replay_main ${CMAKE_SOURCE_DIR}/tests/platform/kovqv/fuzz/FuzzReplayMain.cpp)
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 suffix)
    list(GET entry 1 source)
    list(GET entry 2 subfolder)
    list(GET entry 3 test_name)
    add_executable(${prefix}_replay_${suffix} ${source} ${replay_main})
    target_link_libraries(${prefix}_replay_${suffix} PRIVATE zephrin54)
    zephrin_warnings(${prefix}_replay_${suffix})
    add_test(NAME ${test_name} COMMAND ${prefix}_replay_${suffix} ${corpus}/${subfolder})
    set_tests_properties(${test_name} PROPERTIES LABELS ${label})
  endforeach()

  if(DEFINED KOVQV_LIBFUZZER)
    set(libfuzzer_default ${KOVQV_LIBFUZZER})
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(libfuzzer_default ON)
  else()
    set(libfuzzer_default OFF)
  endif()
  option(${option} "${text}" ${libfuzzer_default})
  if(NOT ${option})
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT KOVQV_HAVE_LIBFUZZER)
    message(WARNING "${option} needs clang with libFuzzer (Debian: clang libclang-rt-14-dev); skipped")
    return()
  endif()

  zephrin_fuzz_kit_library()
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 suffix)
    list(GET entry 1 source)
    add_executable(${prefix}_${suffix} ${source})
    target_link_libraries(${prefix}_${suffix} PRIVATE zephrin_fuzz_kit)
    target_compile_options(${prefix}_${suffix} PRIVATE
                           -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${prefix}_${suffix} PRIVATE -fsanitize=fuzzer,address,undefined)
    zephrin_warnings(${prefix}_${suffix})
  endforeach()
endfunction()
