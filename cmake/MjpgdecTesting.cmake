# Test helpers shared by every layer.
#
#   mjpgdec_add_gtest(NAME <name> SOURCES <files...> [LIBRARIES <libs...>]
#                     [LABELS <labels...>] [TIMEOUT <seconds>] [NO_MAIN])
#       One GoogleTest executable linked with gtest_main (NO_MAIN: it has its own main), registered as ONE ctest entry (not one
#       per test case: each Wine start costs about a second). The test runs in its build folder
#       and is compiled with MJPGDEC_TEST_DATA_DIR, the absolute path of tests/data (no trailing
#       slash; join with "/"), valid natively and under Wine.
#
#   mjpgdec_add_fuzzer(NAME <name> SOURCES <files...> [LIBRARIES <libs...>])
#       A libFuzzer executable; only built when MJPGDEC_FUZZ is ON, otherwise ignored.
#
# GoogleTest is built from Debian's sources in /usr/src/googletest for every configuration, native
# and mingw-w64 alike: the packaged libgtest is native only, and one source keeps them identical.

# The same absolute Unix path serves the Windows build: Wine resolves a rooted path that names an
# existing Unix file through drive Z: (checked with fopen, CreateFileA, std::ifstream and
# std::filesystem, with the current directory on Z: and on C:).
set(MJPGDEC_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

if(MJPGDEC_BUILD_TESTS AND NOT TARGET GTest::gtest_main)
    set(MJPGDEC_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest source tree (Debian package googletest)")
    if(NOT EXISTS ${MJPGDEC_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${MJPGDEC_GOOGLETEST_SOURCE_DIR}; "
            "run tools/setup (package googletest) or set MJPGDEC_GOOGLETEST_SOURCE_DIR")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # MSVC only: link the same CRT as our targets (/MD) instead of GoogleTest's /MT default.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    # EXCLUDE_FROM_ALL: only what a test links is built (gmock costs nothing unless used).
    # SYSTEM: its headers are system headers to our targets, so -Wall -Wextra stays about our code.
    add_subdirectory(${MJPGDEC_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest
        EXCLUDE_FROM_ALL SYSTEM)
    foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
        if(TARGET ${target})
            # Its own warning set is for its own developers; keep our build log about our code.
            target_compile_options(${target} PRIVATE -w)
            if(NOT TARGET GTest::${target})
                add_library(GTest::${target} ALIAS ${target})
            endif()
        endif()
    endforeach()
endif()

function(mjpgdec_add_gtest)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "NO_MAIN" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS")
    if(NOT ARG_NAME OR NOT ARG_SOURCES)
        message(FATAL_ERROR "mjpgdec_add_gtest: NAME and SOURCES are required")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "mjpgdec_add_gtest(${ARG_NAME}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT MJPGDEC_BUILD_TESTS)
        return()
    endif()

    add_executable(${ARG_NAME} ${ARG_SOURCES})
    if(ARG_NO_MAIN)
        target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest)
    else()
        target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
    endif()
    target_compile_definitions(${ARG_NAME} PRIVATE
        MJPGDEC_TEST_DATA_DIR="${MJPGDEC_TEST_DATA_DIR}")

    # Naming the target (not its file) lets CMake put CMAKE_CROSSCOMPILING_EMULATOR in front,
    # so the Windows build runs it through cmake/wine-run.
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(labels ${ARG_LABELS})
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND labels wine)
    endif()
    if(labels)
        set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${labels}")
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        # Used by cmake/wine-run when MJPGDEC_WINEPREFIX is not set (ctest run by hand): one
        # private prefix per build folder, made on first use.
        set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT
            "MJPGDEC_BUILD_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
    endif()
endfunction()

function(mjpgdec_add_fuzzer)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "SOURCES;LIBRARIES")
    if(NOT ARG_NAME OR NOT ARG_SOURCES)
        message(FATAL_ERROR "mjpgdec_add_fuzzer: NAME and SOURCES are required")
    endif()
    if(NOT MJPGDEC_FUZZ)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES})
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()
