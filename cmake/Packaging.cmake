# What a desktop needs besides the programs: menu and autostart entries, icons, manual pages;
# and the Debian package built from all of it (cpack -G DEB).

set(TOVRIN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(TARGET TovrinUpdater)
    install(FILES ${TOVRIN_PACKAGING_DIR}/TovrinUpdater.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # What software centres show: description, screenshots, releases.
    install(FILES ${TOVRIN_PACKAGING_DIR}/TovrinUpdater.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
            RENAME invalid.quillmoor.TovrinUpdater.metainfo.xml)
    # The program is meant to be left running: it starts with the session. Desktops read
    # autostart entries from /etc/xdg, so a /usr prefix (the package's, staged or not) puts the
    # entry in the etc beside usr rather than below it; any other prefix keeps it inside.
    install(CODE "set(tovrin_autostart_entry \"${TOVRIN_PACKAGING_DIR}/TovrinUpdater-autostart.desktop\")")
    install(CODE [[
        if(CMAKE_INSTALL_PREFIX MATCHES "(^|/)usr/?$")
            get_filename_component(etc_dir "${CMAKE_INSTALL_PREFIX}/../etc" ABSOLUTE)
        else()
            set(etc_dir "${CMAKE_INSTALL_PREFIX}/etc")
        endif()
        file(INSTALL "${tovrin_autostart_entry}" DESTINATION "${etc_dir}/xdg/autostart"
             RENAME TovrinUpdater.desktop)
    ]])
    # The icon group "AAA", as rendered for the program itself, and its drawing.
    set(art_dir ${PROJECT_BINARY_DIR}/updater/resources/art)
    foreach(size 16x16 32x32 48x48)
        install(FILES ${art_dir}/aaa-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
                RENAME TovrinUpdater.png)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/updater/resources/svg/aaa.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME TovrinUpdater.svg)
endif()

# Manual pages go in compressed (gzip -n: the same bytes at every build), with the package's
# copyright and changelog beside the other documentation.
find_program(TOVRIN_GZIP gzip REQUIRED)
set(tovrin_docs_dir ${PROJECT_BINARY_DIR}/packaging-docs)
set(tovrin_compressed)
function(tovrin_compress source name)
    set(output ${tovrin_docs_dir}/${name}.gz)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${tovrin_docs_dir}
                       COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${TOVRIN_GZIP} ${source}
                               ${output}
                       DEPENDS ${source} VERBATIM)
    set(tovrin_compressed ${tovrin_compressed} ${output} PARENT_SCOPE)
endfunction()
foreach(program TovrinUpdater KerrowRmv TovrinUpdateServer)
    if(TARGET ${program})
        tovrin_compress(${PROJECT_SOURCE_DIR}/docs/man/${program}.1 ${program}.1)
        install(FILES ${tovrin_docs_dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()
tovrin_compress(${TOVRIN_PACKAGING_DIR}/changelog changelog)
add_custom_target(tovrin_packaging_docs ALL DEPENDS ${tovrin_compressed})
install(FILES ${TOVRIN_PACKAGING_DIR}/copyright ${tovrin_docs_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrin-updater)

set(CPACK_PACKAGE_NAME tovrin-updater)
set(CPACK_PACKAGE_VENDOR "Quillmoor Devices Ltd")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a Tovrin safety-camera unit's alert database up to date")
# Lines of the extended description stay within 80 columns (lintian).
set(CPACK_PACKAGE_DESCRIPTION
    "TovrinUpdater waits in the tray; when a Tovrin is plugged in it fetches the
unit's new database from the update server, writes it onto the unit and
ejects it. KerrowRmv ejects a removable drive; TovrinUpdateServer is a
stand-in update server.")
set(CPACK_PACKAGE_CONTACT "Quillmoor Devices Ltd <support@quillmoor.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' own packages, as dpkg-shlibdeps finds them; udisks2 does the ejecting on a
# desktop, but a machine that only serves units does without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2")
# The autostart entry is in /etc: a local edit survives an upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TOVRIN_PACKAGING_DIR}/postinst ${TOVRIN_PACKAGING_DIR}/postrm ${TOVRIN_PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
