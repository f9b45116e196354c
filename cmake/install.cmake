# What `cmake --install` puts under the prefix, and the Debian package that
# CPack builds from it: the programs, their manual pages, the settings
# page and one example settings file per backend. Included at the end of the
# top CMakeLists.txt, after every program target is defined.
include(GNUInstallDirs)

foreach(program moltterm moltmon moltlog kvxcfg kvxswitch_daemon)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The resident switch as a system service (Debian's place for units). Its
# ExecStart names the program where this install puts it, which cpack's
# prefix (/usr) or --prefix decides only when the install runs.
install(CODE "
  set(MOLT_INSTALLED_KVXSWITCH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kvxswitch\")
  configure_file(\"${PROJECT_SOURCE_DIR}/src/switch/fronts/daemon/kvxswitch.service.in\"
                 \"${PROJECT_BINARY_DIR}/kvxswitch.service\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/kvxswitch.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/man/kvxswitch.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES
  ${PROJECT_SOURCE_DIR}/man/moltterm.1
  ${PROJECT_SOURCE_DIR}/man/moltmon.1
  ${PROJECT_SOURCE_DIR}/man/moltlog.1
  ${PROJECT_SOURCE_DIR}/man/kvxcfg.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/kvxswitch.toml.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# share/doc/moltterm, whatever the project is called in a build of a fork.
set(MOLT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/moltterm)
file(GLOB MOLT_EXAMPLE_SETTINGS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/kvxswitch-*.toml)
install(FILES ${MOLT_EXAMPLE_SETTINGS} DESTINATION ${MOLT_DOC_DIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${MOLT_DOC_DIR})

# The Debian package. It installs under /usr whatever CMAKE_INSTALL_PREFIX says.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moltterm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "moltterm maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen packet-radio terminal and AX.25 frame monitor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "full-screen packet-radio terminal and AX.25 frame monitor
 moltterm talks to far stations line by line through a packet switch,
 decodes every frame heard or sent on the radio ports (AX.25, NET/ROM,
 NODES, IP) and keeps a session log. The switch is built in: a simulator
 for practice, an AGW client for a software TNC, or KISS over TCP or a
 serial port. moltmon decodes captured frames the same way; moltlog shows
 and follows a session log safely; kvxcfg writes the switch configuration
 file.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
# adduser for the service's user (postinst); with shlibdeps the libraries
# are added to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link. dpkg-shlibdeps, where it is installed,
# reads them from the binaries with the lowest versions they need (libgcc-s1
# too); without it the package names them unversioned.
find_program(MOLT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MOLT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6, libtomlplusplus3, libpcap0.8, libcrypt1")
endif()
# The package makes the service's user and folder, and starts nothing.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
