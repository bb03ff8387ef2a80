# Install rules and the Debian package.
#
# What gets installed, below the prefix (/usr/local for `make install`, /usr
# in the package):
#   bin/sunavella-fm                                    the player (the UI is inside it)
#   share/applications/<identifier>.desktop             the launcher entry
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/<identifier>.png
#   share/icons/hicolor/scalable/apps/<identifier>.svg
#   share/metainfo/<identifier>.metainfo.xml            the AppStream description
# The launcher entry has the same file name as the autostart entry the player
# writes for start at login, so desktops treat both as the one application.

include(GNUInstallDirs)

# The rest of the identity, from the same station.json the host reads.
string(JSON PACKAGE_NAME GET "${station}" packageName)
string(JSON PACKAGE_DESCRIPTION GET "${station}" description)
set(PACKAGE_PRODUCT_NAME ${STATION_PRODUCT_NAME})
set(PACKAGE_TAGLINE ${STATION_TAGLINE})
# The description reads "<name> — <what it is>"; the part after the dash is
# the one-line summary that launchers and software centres show under the name.
string(REGEX REPLACE "^.* — " "" PACKAGE_SUMMARY "${PACKAGE_DESCRIPTION}")
set(PACKAGE_EXECUTABLE sunavella-fm)
# The release date of this version; reproducible builds set SOURCE_DATE_EPOCH,
# which string(TIMESTAMP) follows.
string(TIMESTAMP PACKAGE_RELEASE_DATE "%Y-%m-%d" UTC)

# Text put into XML element content.
function(xml_escaped out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
xml_escaped(PACKAGE_PRODUCT_NAME_XML "${PACKAGE_PRODUCT_NAME}")
xml_escaped(PACKAGE_SUMMARY_XML "${PACKAGE_SUMMARY}")
xml_escaped(PACKAGE_TAGLINE_XML "${PACKAGE_TAGLINE}")

set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(DESKTOP_ENTRY ${PACKAGING_OUT}/${STATION_IDENTIFIER}.desktop)
set(METAINFO ${PACKAGING_OUT}/${STATION_IDENTIFIER}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in ${DESKTOP_ENTRY} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in ${METAINFO} @ONLY)

install(TARGETS sunavella-fm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${ICON_DIR}/${file} DESTINATION ${HICOLOR}/${size}/apps
          RENAME ${STATION_IDENTIFIER}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.svg DESTINATION ${HICOLOR}/scalable/apps
        RENAME ${STATION_IDENTIFIER}.svg)

# --- The Debian package (cpack -G DEB in the build directory) -------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${STATION_VERSION})
set(CPACK_PACKAGE_VENDOR ${PACKAGE_PRODUCT_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${STATION_WEBSITE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_PRODUCT_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Plays the live stream of ${PACKAGE_PRODUCT_NAME}, a Buddhist internet radio\n\
station that broadcasts around the clock, and shows what is on air, the\n\
programme schedule and the play history. A mini player and a tray icon\n\
control playback while the main window is hidden.")
# The libraries the executable links come from dpkg-shlibdeps. What it loads
# at run time besides them: GStreamer's MP3 decoder and audio sinks for the
# stream, gdk-pixbuf's SVG loader for the covers, and xdg-open for outside
# addresses.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, librsvg2-common, xdg-utils")
# Covers in WebP are shown where gdk-pixbuf has a loader for them. A stream in
# AAC (the station may switch its format through the remote configuration)
# plays where GStreamer has a decoder for it: avdec_aac of the libav plugins
# (its parser, aacparse, comes with the good plugins). A live HLS stream plays
# where GStreamer has its HLS and MPEG-TS demuxers: the bad plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "webp-pixbuf-loader, gstreamer1.0-libav, gstreamer1.0-plugins-bad")

include(CPack)
