# The installed layout (`cmake --install`) and the Debian package (`cpack`).
#
#   bin/pictoralynx, bin/pictoralynx-cli
#   <libdir>/pictoralynx/dcrawlib.so        the RAW plug-in, found relative to the executable
#   <libdir>/pictoralynx/pictoralynx-avi    the video helper program, found the same way
#   share/pictoralynx/Languages/*.lng (the user guides, share/pictoralynx/Pictoralynx_*.html,
#   are installed by shell/app where they are generated)
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1,
#   share/bash-completion/completions, share/doc/pictoralynx

set(PX_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS pictoralynx-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET pictoralynx)
  install(TARGETS pictoralynx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET dcrawlib)
  install(TARGETS dcrawlib LIBRARY DESTINATION ${PX_INSTALL_PLUGINDIR})
endif()
if(TARGET pictoralynx-avi)
  install(TARGETS pictoralynx-avi RUNTIME DESTINATION ${PX_INSTALL_PLUGINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Languages DESTINATION ${PX_INSTALL_DATADIR} FILES_MATCHING PATTERN "*.lng")

install(FILES ${PX_PACKAGING}/pictoralynx.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PX_PACKAGING}/org.example.pictoralynx.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PX_PACKAGING}/icons/pictoralynx.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PX_PACKAGING}/icons/pictoralynx-256.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME pictoralynx.png)
install(FILES ${PX_PACKAGING}/completion/pictoralynx-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Man pages go out compressed, as Debian expects.
find_program(PX_GZIP gzip REQUIRED)
set(px_man_pages)
foreach(page pictoralynx.1 pictoralynx-cli.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${PX_GZIP} -9nc ${PX_PACKAGING}/man/${page} > ${CMAKE_BINARY_DIR}/packaging/${page}.gz
    DEPENDS ${PX_PACKAGING}/man/${page} VERBATIM)
  list(APPEND px_man_pages ${CMAKE_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(px_man_pages ALL DEPENDS ${px_man_pages})
install(FILES ${px_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/THIRD_PARTY.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pictoralynx)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pictoralynx RENAME copyright)

# ---- Debian package --------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictoralynx)
set(CPACK_PACKAGE_VENDOR "The Pictoralynx developers")
set(CPACK_PACKAGE_CONTACT "The Pictoralynx developers <developers@pictoralynx.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image browser, viewer, editor and batch converter")
set(CPACK_PACKAGE_DESCRIPTION "Pictoralynx walks the folders of the machine in a browser window, shows
the images of a folder as a list or as thumbnails and opens them in a zoomable viewer.
The command-line tool pictoralynx-cli converts whole sets of files between formats.
It reads and writes BMP, JPEG, PNG, GIF, TIFF, PCX, TGA, PNM, WBMP, ICO, JPEG 2000 and
PSD with its own codecs, and reads DICOM, camera RAW, Windows metafiles and AVI frames.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pictoralynx.example.org/")
# Library dependencies come from dpkg-shlibdeps over the installed binaries. Qt loads its
# window-system plug-ins at run time, so no linked library names them: that one is listed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's own dialogs in the user's language; without them they stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
