# Read by cpack once per generator: the Debian package installs under /usr; the other
# archives keep the layout of `cmake --install` at their top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
