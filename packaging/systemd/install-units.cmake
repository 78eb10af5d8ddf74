# Run by `cmake --install` and by CPack: installs gatesync@.service, naming
# the program under this install's prefix, and gatesync@.timer into
# PREFIX/lib/systemd/system. The service is filled in under the build tree,
# in a folder of its own for each destination, so that installs run at once
# do not share a file.
set(bindir "${GATESYNC_UNIT_BINDIR}")
if(NOT IS_ABSOLUTE "${bindir}")
  set(bindir "${CMAKE_INSTALL_PREFIX}/${bindir}")
endif()
cmake_path(NORMAL_PATH bindir)
set(GATESYNC_UNIT_BINARY "${bindir}/gatesync")
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(filled "${GATESYNC_UNIT_BUILD_DIR}/${destination}")
configure_file("${GATESYNC_UNIT_SOURCE_DIR}/gatesync@.service.in" "${filled}/gatesync@.service" @ONLY)
file(INSTALL "${filled}/gatesync@.service" "${GATESYNC_UNIT_SOURCE_DIR}/gatesync@.timer"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
