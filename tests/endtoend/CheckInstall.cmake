cmake_minimum_required(VERSION 3.25)
# Installs the build into STAGE and compares the files there with the expected list.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/KerrowRmv
    bin/TovrinUpdateServer
    bin/TovrinUpdater
    etc/xdg/autostart/TovrinUpdater.desktop
    lib/systemd/system/TovrinUpdateServer.service
    share/applications/TovrinUpdater.desktop
    share/icons/hicolor/16x16/apps/TovrinUpdater.png
    share/icons/hicolor/32x32/apps/TovrinUpdater.png
    share/icons/hicolor/48x48/apps/TovrinUpdater.png
    share/icons/hicolor/scalable/apps/TovrinUpdater.svg
    share/doc/tovrin-updater/changelog.gz
    share/doc/tovrin-updater/copyright
    share/man/man1/KerrowRmv.1.gz
    share/man/man1/TovrinUpdateServer.1.gz
    share/man/man1/TovrinUpdater.1.gz
    share/metainfo/invalid.quillmoor.TovrinUpdater.metainfo.xml)
file(GLOB_RECURSE found RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found_lines "${found}")
    string(REPLACE ";" "\n  " expected_lines "${expected}")
    message(FATAL_ERROR "installed:\n  ${found_lines}\nexpected:\n  ${expected_lines}")
endif()

foreach(program TovrinUpdater TovrinUpdateServer KerrowRmv)
    execute_process(COMMAND test -x "${STAGE}/bin/${program}" RESULT_VARIABLE not_executable)
    if(not_executable)
        message(FATAL_ERROR "${program} is not executable")
    endif()
endforeach()

# The entries start the installed program by name and show its icon.
foreach(entry share/applications/TovrinUpdater.desktop etc/xdg/autostart/TovrinUpdater.desktop)
    file(STRINGS "${STAGE}/${entry}" lines)
    foreach(want "Exec=TovrinUpdater" "Icon=TovrinUpdater" "Type=Application")
        if(NOT want IN_LIST lines)
            message(FATAL_ERROR "${entry} lacks ${want}")
        endif()
    endforeach()
endforeach()

# The desktop's own validators accept the entries and the AppStream data (./run installs them).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
    message(FATAL_ERROR "desktop-file-validate or appstreamcli is missing: "
                        "apt-get install desktop-file-utils appstream")
endif()
foreach(entry share/applications/TovrinUpdater.desktop etc/xdg/autostart/TovrinUpdater.desktop)
    execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${STAGE}/${entry}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # It prints hints and warnings too; a clean entry prints nothing.
    if(NOT result EQUAL 0 OR NOT output STREQUAL "")
        message(FATAL_ERROR "desktop-file-validate ${entry}:\n${output}")
    endif()
endforeach()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --no-color
                        "${STAGE}/share/metainfo/invalid.quillmoor.TovrinUpdater.metainfo.xml"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "appstreamcli validate:\n${output}")
endif()

# The server's unit starts the installed binary.
file(READ "${STAGE}/lib/systemd/system/TovrinUpdateServer.service" unit)
if(NOT unit MATCHES "ExecStart=[^\n]*/bin/TovrinUpdateServer ")
    message(FATAL_ERROR "the service does not start the installed server:\n${unit}")
endif()

# Icons are real pictures of their size.
file(READ "${STAGE}/share/icons/hicolor/32x32/apps/TovrinUpdater.png" header LIMIT 24 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d4948445200000020" OR
   NOT header MATCHES "00000020$")
    message(FATAL_ERROR "the 32x32 icon is not a 32x32 PNG: ${header}")
endif()
message(STATUS "installed tree is complete: ${STAGE}")
