cmake_minimum_required(VERSION 3.25)
# Builds the Debian package from BUILD_DIR into WORK and checks its control data: the library
# packages as dependencies, and the files a desktop and a server need.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS)
    message(STATUS "dpkg-dev is not installed: no package to check")
    return()
endif()
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND cpack -G DEB -B "${WORK}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages "${WORK}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one package, found: ${packages}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --field ${packages} Package Depends Recommends
                OUTPUT_VARIABLE control RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb cannot read ${packages}")
endif()
foreach(want "Package: tovrin-updater" "libqt6widgets6" "libqt6core6" "libqt6dbus6" "libcurl4"
             "libssl3" "libxxhash0" "libsqlite3-0" "libc6" "qt6-qpa-plugins" "Recommends: udisks2")
    string(FIND "${control}" "${want}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package's control data lacks ${want}:\n${control}")
    endif()
endforeach()
# Nothing from the build machine's development packages.
if(control MATCHES "-dev[ ,(]|-dev$")
    message(FATAL_ERROR "the package depends on a development package:\n${control}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --contents ${packages} OUTPUT_VARIABLE contents)
foreach(want ./usr/bin/TovrinUpdater ./usr/bin/KerrowRmv ./usr/bin/TovrinUpdateServer
             ./etc/xdg/autostart/TovrinUpdater.desktop
             ./usr/share/applications/TovrinUpdater.desktop
             ./usr/lib/systemd/system/TovrinUpdateServer.service
             ./usr/share/man/man1/TovrinUpdater.1.gz
             ./usr/share/doc/tovrin-updater/copyright
             ./usr/share/metainfo/invalid.quillmoor.TovrinUpdater.metainfo.xml)
    string(FIND "${contents}" " ${want}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package lacks ${want}:\n${contents}")
    endif()
endforeach()
execute_process(COMMAND "${DPKG_DEB}" --ctrl-tarfile ${packages} COMMAND tar -xO ./conffiles
                OUTPUT_VARIABLE conffiles)
if(NOT conffiles STREQUAL "/etc/xdg/autostart/TovrinUpdater.desktop\n")
    message(FATAL_ERROR "conffiles: ${conffiles}")
endif()

# lintian finds no error; each warning it gives is one docs/packaging.md lists with its reason.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian is missing: apt-get install lintian")
endif()
execute_process(COMMAND "${LINTIAN}" --no-cfg --fail-on none ${packages}
                RESULT_VARIABLE result OUTPUT_VARIABLE findings ERROR_VARIABLE lintian_errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian did not run (${result}):\n${lintian_errors}")
endif()
file(READ "${DOCS}" kept)
string(REPLACE "\n" ";" findings_lines "${findings}")
foreach(line IN LISTS findings_lines)
    if(line MATCHES "^E: ")
        message(FATAL_ERROR "lintian error:\n${findings}")
    endif()
    if(line MATCHES "^W: [^:]+: ([a-z0-9-]+)")
        string(FIND "${kept}" "`${CMAKE_MATCH_1}`" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "lintian warning ${CMAKE_MATCH_1} is not in ${DOCS}:\n${findings}")
        endif()
    endif()
endforeach()
message(STATUS "lintian:\n${findings}")

file(REMOVE_RECURSE "${WORK}")
message(STATUS "package checked")
