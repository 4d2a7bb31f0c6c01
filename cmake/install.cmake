# What `cmake --install` puts on a desktop, and the Debian and RPM packages CPack makes of it.
include(GNUInstallDirs)

set(vs_app_id com.velmora.sync)
set(vs_data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS velmora-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vs_data}/${vs_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vs_data}/${vs_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(pair "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${vs_app_id}.png)
endforeach()

# udev and the session's autostart read only fixed system folders, whatever the prefix.
set(VELMORA_UDEV_RULES_DIR /usr/lib/udev/rules.d CACHE PATH "Where the rule for the pad's ports goes")
set(VELMORA_AUTOSTART_DIR /etc/xdg/autostart CACHE PATH "Where the start-at-login entry goes")
install(FILES ${vs_data}/70-velmora-sync.rules DESTINATION ${VELMORA_UDEV_RULES_DIR})
install(FILES ${vs_data}/${vs_app_id}.autostart.desktop DESTINATION ${VELMORA_AUTOSTART_DIR}
        RENAME ${vs_app_id}.desktop)

# Manual pages are read compressed; made at configure time like the changelog below.
set(vs_man ${CMAKE_BINARY_DIR}/packaging/velmora-sync.1.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vs_data}/velmora-sync.1)
find_program(VS_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND ${VS_GZIP} -9nc ${vs_data}/velmora-sync.1 OUTPUT_FILE ${vs_man} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${vs_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian wants its copyright and a compressed changelog beside every package.
set(vs_doc ${CMAKE_INSTALL_DATADIR}/doc/velmora-sync)
set(vs_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
# Made at configure time so that installing never depends on which targets were built.
execute_process(COMMAND ${VS_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${vs_changelog} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${vs_changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${vs_doc})

set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGE_NAME velmora-sync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion for the Velmora nine-key macropad")
set(CPACK_PACKAGE_DESCRIPTION "Finds the Velmora USB macropad, keeps the connection and turns every\nkey press into the chosen action: type a text, press a key combination or\nlaunch an application. The layout is edited in a configuration window and\nthe program lives in the tray.")
set(CPACK_PACKAGE_CONTACT "Velmora <packages@velmora.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)

# A pad already plugged in gets the rule's access at once; the same script for both formats.
set(vs_postinst ${CMAKE_BINARY_DIR}/packaging/postinst)
configure_file(${PROJECT_SOURCE_DIR}/packaging/postinst ${vs_postinst} COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Files under /etc are the administrator's to change and must survive upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${VELMORA_AUTOSTART_DIR}/${vs_app_id}.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles ${vs_postinst})

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Companion for the Velmora nine-key macropad")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The .deb has no build-id links under /usr/lib/.build-id; the RPM holds the same files.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}\n%define _build_id_links none")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# rpmbuild's own generator declares the dependencies: one per shared library soname the binary
# needs, which every RPM distribution resolves to its own package names.
set(CPACK_RPM_PACKAGE_AUTOREQ yes)
set(CPACK_RPM_PACKAGE_AUTOPROV no)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${vs_postinst})
# CPack takes every file installed to an absolute folder for a configuration file; the udev
# rule under /usr/lib is the vendor's, which an administrator overrides in /etc/udev/rules.d.
set(CPACK_RPM_USER_FILELIST
    "%config(noreplace) ${VELMORA_AUTOSTART_DIR}/${vs_app_id}.desktop"
    "%attr(0644,root,root) ${VELMORA_UDEV_RULES_DIR}/70-velmora-sync.rules"
    "%doc /usr/${vs_doc}/changelog.gz"
    "%license /usr/${vs_doc}/copyright")
# Folders the system's own packages own (filesystem, udev, hicolor-icon-theme...); owning
# them too would make the package clash with those.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/xdg /etc/xdg/autostart /usr/lib/udev /usr/lib/udev/rules.d
    /usr/share/applications /usr/share/metainfo /usr/share/man /usr/share/man/man1
    /usr/share/icons /usr/share/icons/hicolor)
foreach(size 32x32 128x128 256x256)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()
set(vs_rpm_changelog ${CMAKE_BINARY_DIR}/packaging/rpm-changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/rpm-changelog.in ${vs_rpm_changelog} @ONLY)
set(CPACK_RPM_CHANGELOG_FILE ${vs_rpm_changelog})
include(CPack)
