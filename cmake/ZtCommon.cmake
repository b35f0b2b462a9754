# Flags and helpers shared by every target.

option(ZT_TSAN "Build with ThreadSanitizer (host; the threaded tests)" OFF)
option(ZT_FUZZ "Build the fuzz targets for libFuzzer (host, clang; with ASan and UBSan)" OFF)

# Debug configuration: assertion reports and trace copies to the debugger.
add_compile_definitions($<$<CONFIG:Debug>:_DEBUG> $<$<NOT:$<CONFIG:Debug>>:NDEBUG>)

# -ffp-contract=off: the coefficient engine's words must round exactly as
# written; fused multiply-adds would change them.
add_compile_options(-Wall -Wextra -ffp-contract=off)

if(ZT_WINDOWS)
  # SSE arithmetic rounds single and double precision exactly as the host
  # does; x87 excess precision would change coefficient words.
  add_compile_options(-msse2 -mfpmath=sse)
  add_link_options(-static-libgcc -static-libstdc++)
else()
  # The test builds (Debug) are the product's debug configuration, so tests
  # see every assertion report; the demo and benchmark build is the release one.
  if(ZT_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(ZT_TSAN)
    # ThreadSanitizer for the threaded tests (build kind host-tsan); not
    # combinable with ZT_SANITIZE.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
  if(ZT_FUZZ)
    # libFuzzer's coverage in every library; the fuzz targets alone link
    # libFuzzer's main (zt_add_fuzz in tests/fuzz).
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# JNI headers: OpenJDK's jni.h; on the windows build our own 32-bit
# Windows jni_md.h stands beside it instead of the JDK's Linux one.
function(zt_find_jni_headers)
  if(NOT ZT_JDK_INCLUDE)
    get_filename_component(_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
    get_filename_component(_jdk_bin "${_javac_real}" DIRECTORY)
    get_filename_component(_jdk "${_jdk_bin}" DIRECTORY)
    set(ZT_JDK_HOME "${_jdk}" CACHE PATH "JDK home")
    set(ZT_JDK_INCLUDE "${_jdk}/include" CACHE PATH "Directory of OpenJDK's jni.h")
  endif()
  if(NOT EXISTS "${ZT_JDK_INCLUDE}/jni.h")
    message(FATAL_ERROR "jni.h not found under ${ZT_JDK_INCLUDE}")
  endif()
  if(ZT_WINDOWS)
    set(ZT_JNI_INCLUDES "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../platform/jni" "${ZT_JDK_INCLUDE}" PARENT_SCOPE)
  else()
    set(ZT_JNI_INCLUDES "${ZT_JDK_INCLUDE}" "${ZT_JDK_INCLUDE}/linux" PARENT_SCOPE)
  endif()
endfunction()

# zt_add_gtest(name SOURCES... LIBS... [ENV...] [RESOURCE_LOCK lock]
#              [ONE_PROCESS]): one GoogleTest executable per area. CTest
# lists each of its cases as <name>.<Suite>.<Case> and runs each in a
# process of its own, so `ctest -R` picks one. The cases are listed when
# CTest runs (PRE_TEST), so the build never runs a test program. Every case
# gets the program's environment and time-out and, when given, the lock
# that keeps it from running beside other holders of the same lock.
# ONE_PROCESS: the cases build on each other's state, in order, in one
# process; the program is then one CTest entry, <name>.
include(GoogleTest)
function(zt_add_gtest name)
  cmake_parse_arguments(T "ONE_PROCESS" "RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Failed checks of the test-support code become test failures.
  if(TARGET zt_test_checks_gtest)
    target_link_libraries(${name} PRIVATE zt_test_checks_gtest)
  endif()
  set(_env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1")
  if(T_ENV)
    set(_env ${T_ENV})
  endif()
  if(T_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
    if(T_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    return()
  endif()
  # NO_PRETTY_*: names as GoogleTest prints them (no parameter values, which
  # may hold addresses), so they are stable and match --gtest_filter.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_LIST ${name}_TESTS
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       NO_PRETTY_TYPES NO_PRETTY_VALUES)
  set(_props "ENVIRONMENT \"${_env}\" TIMEOUT 300")
  if(T_RESOURCE_LOCK)
    string(APPEND _props " RESOURCE_LOCK ${T_RESOURCE_LOCK}")
  endif()
  # gtest_discover_tests would flatten a list-valued property (the
  # environment), so the properties are set by a script of their own that
  # CTest reads after the list of cases.
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${_script}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# zt_write_jni_def(file libname prefix name:size...): a module-definition
# file that exports each stdcall native under the name the 32-bit JVM looks
# up first, "_" + JNI name + "@" + argument bytes. (mingw's dllexport alone
# gives the name without the leading underscore.)
function(zt_write_jni_def file libname prefix)
  set(_text "LIBRARY \"${libname}\"\nEXPORTS\n")
  foreach(entry ${ARGN})
    string(REPLACE ":" ";" _parts "${entry}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _size)
    string(APPEND _text "  _${prefix}${_name}@${_size} = ${prefix}${_name}@${_size}\n")
  endforeach()
  file(WRITE "${file}" "${_text}")
endfunction()

# zt_hide_symbols(target...): on the host the targets' code is compiled with
# hidden visibility, so a shared library built from it exports only what
# JNIEXPORT marks (the natives). The windows build names its exports in a
# module-definition file instead.
function(zt_hide_symbols)
  if(NOT ZT_WINDOWS)
    set_target_properties(${ARGN} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# zt_jni_library(target): a JNI library exports its natives and nothing
# else. Its own code is hidden; on the host a version script
# (jni-exports.map) also keeps local what hidden visibility cannot reach:
# instantiations of standard-library templates, and whatever a static
# library linked in was compiled with.
function(zt_jni_library target)
  zt_hide_symbols(${target})
  if(NOT ZT_WINDOWS)
    set(_map "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/jni-exports.map")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${_map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_map}")
  endif()
endfunction()
