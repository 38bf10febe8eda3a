# The installed tree: the program keeps its own folder layout (modules,
# libraries and help beside the executable, found through $ORIGIN and
# /proc/self/exe) under lib/velorin; bin/ holds links to its programs.
#
#   bin/velorin                     -> ../lib/velorin/velorin
#   lib/velorin/                    the program, libraries, modules, help/
#   share/applications/velorin.desktop
#   share/icons/hicolor/<size>/apps/velorin.png (and scalable/velorin.svg)

set(VELORIN_PRIVATE_DIR lib/velorin)
set(VELORIN_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/velorin/app/desktop)

foreach(target velorin velorin-cli brantel velorin_com velorin_media velorin_platform)
  if(TARGET ${target})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${VELORIN_PRIVATE_DIR}
      LIBRARY DESTINATION ${VELORIN_PRIVATE_DIR})
  endif()
endforeach()
foreach(module dravik rmsp qtalt)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${VELORIN_PRIVATE_DIR})
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/velorin/app/help/ DESTINATION ${VELORIN_PRIVATE_DIR}/help)

# Marks the copy as installed: settings go to each user's own config folder.
file(WRITE ${CMAKE_BINARY_DIR}/install-files/installed
  "Velorin keeps the settings of an installed copy in $XDG_CONFIG_HOME/velorin/config.ini.\n")
install(FILES ${CMAKE_BINARY_DIR}/install-files/installed DESTINATION ${VELORIN_PRIVATE_DIR})

# Relative links, so the tree works wherever it is unpacked (DESTDIR, CPack).
foreach(program velorin velorin-cli)
  if(TARGET ${program})
    file(CREATE_LINK ../${VELORIN_PRIVATE_DIR}/${program} ${CMAKE_BINARY_DIR}/install-files/${program} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/install-files/${program} DESTINATION bin)
  endif()
endforeach()

if(TARGET velorin)
  install(FILES ${VELORIN_DESKTOP_DIR}/velorin.desktop DESTINATION share/applications)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${VELORIN_DESKTOP_DIR}/icons/velorin-${size}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME velorin.png)
  endforeach()
  install(FILES ${VELORIN_DESKTOP_DIR}/icons/velorin.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

# A Debian package of the same tree: cpack -G DEB in the build folder, once
# it is built. Packaging (and the install target) packs what is built and
# never starts a build of its own, which could relink programs under tests
# that run beside it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velorin")
set(CPACK_PACKAGE_CONTACT "Velorin developers <dev@velorin.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch video converter for PSP, iPod, iPhone, phones and players")
set(CPACK_PACKAGE_DESCRIPTION "Velorin converts a list of video and audio files, each trimmed as chosen, \
into files that play on the target device (PSP, iPod, iPhone, 3GP phones, Zune, PDA, MP3/WMA songs, AVI, \
MPEG-4, MPEG-2, DVD VOB, WMV, SWF, MOV), with PSP thumbnails and a copy onto a connected PSP.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velorin.example.org")
# The libraries it links, and libavfilter, which the media library opens
# when a picture needs filtering, by their Debian 12 package names (the
# private libraries and modules ship inside the package).
set(VELORIN_DEB_DEPENDS
  "libc6 (>= 2.34)" "libstdc++6 (>= 12)" "libgcc-s1"
  "libqt6core6 (>= 6.4)" "libqt6gui6 (>= 6.4)" "libqt6widgets6 (>= 6.4)"
  "libavformat59 (>= 7:5.1)" "libavcodec59 (>= 7:5.1)" "libavutil57 (>= 7:5.1)"
  "libswscale6 (>= 7:5.1)" "libswresample4 (>= 7:5.1)" "libavfilter8 (>= 7:5.1)" "libopencore-amrnb0"
  "libqt6multimedia6 (>= 6.4)" "libqt6svg6 (>= 6.4)")
list(JOIN VELORIN_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
