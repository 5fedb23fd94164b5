# The Windows version resource (VERSIONINFO) of the shipped binaries, from the one project version
# and the names below, so that Explorer's file properties, filter tools and crash reports show
# which build a user has.
#
#   mjpgdec_add_version_resource(<target> DESCRIPTION <text>)
#       Generates <target>-version.rc in the current build folder and adds it to the target:
#       file and product version = PROJECT_VERSION (a fourth field of 0), OriginalFilename and
#       InternalName from the target's output file name, FILETYPE from the target type.

set(MJPGDEC_PRODUCT_NAME "mjpgdec")
set(MJPGDEC_COMPANY_NAME "the mjpgdec authors")
set(MJPGDEC_COPYRIGHT "Copyright (c) 2026 the mjpgdec authors")

# tools/package names the zip after this; written only when it changes, so nothing rebuilds.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/mjpgdec-version.txt CONTENT "${PROJECT_VERSION}\n")

set(MJPGDEC_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(mjpgdec_add_version_resource target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DESCRIPTION" "")
    if(NOT ARG_DESCRIPTION OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "mjpgdec_add_version_resource(${target} DESCRIPTION <text>)")
    endif()

    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(MJPGDEC_RC_FILETYPE VFT_APP)
        set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        set(MJPGDEC_RC_FILETYPE VFT_DLL)
        set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    else()
        message(FATAL_ERROR "mjpgdec_add_version_resource: ${target} is a ${type}")
    endif()
    # The name the file is built under (OUTPUT_NAME, PREFIX and SUFFIX as set on the target).
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    get_target_property(prefix ${target} PREFIX)
    if(prefix STREQUAL "prefix-NOTFOUND")
        set(prefix "")
    endif()
    get_target_property(target_suffix ${target} SUFFIX)
    if(target_suffix)
        set(suffix ${target_suffix})
    endif()
    set(MJPGDEC_RC_ORIGINAL_FILENAME "${prefix}${name}${suffix}")
    set(MJPGDEC_RC_INTERNAL_NAME "${name}")
    set(MJPGDEC_RC_DESCRIPTION "${ARG_DESCRIPTION}")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(MJPGDEC_RC_${part} "${PROJECT_VERSION_${part}}")
        if(MJPGDEC_RC_${part} STREQUAL "")
            set(MJPGDEC_RC_${part} 0)
        endif()
    endforeach()

    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${MJPGDEC_VERSION_RC_TEMPLATE} ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
