# The Debian packages: `cpack -G DEB` in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr.
# Each install() names one of three components, and each component is one package:
#
#   runtime      libvelquorra-node0      the shared library and its SONAME link
#   development  libvelquorra-node-dev   headers, the static library or the .so link, the CMake
#                                        package, the pkg-config file
#   tool         velquorra-tools         the launcher velquorra-setup, the setup tool in libexec,
#                                        the operator command velquorra, their manual pages
#
# A shared build (-DBUILD_SHARED_LIBS=ON) makes all three. A static build has no runtime library to
# ship: it makes the -dev package with libvelquorra-node.a and the tools linked statically.
set(CPACK_PACKAGE_NAME velquorra)
set(CPACK_PACKAGE_VENDOR "The Velquorra developers")
set(CPACK_PACKAGE_CONTACT "The Velquorra developers <developers@velquorra.net>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velquorra.net")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE ${velquorra_license})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(velquorra_runtime_package libvelquorra-node${PROJECT_VERSION_MAJOR})
set(velquorra_development_package libvelquorra-node-dev)
set(velquorra_tool_package velquorra-tools)
if(velquorra_static_library)
  set(velquorra_packaged_components development tool)
else()
  set(velquorra_packaged_components runtime development tool)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${velquorra_packaged_components})
# The packaging revision: 0.1.0-1 is the first package of release 0.1.0.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(velquorra_deb_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${CPACK_PACKAGE_HOMEPAGE_URL})
# Each package's summary is the first line of its own description; CPack would put this shared
# one in front of every package's otherwise.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# Debian shows descriptions as they are written: lines of at most 80 characters.
set(velquorra_about "Velquorra is a peer-to-peer network for encrypted, replicated file storage.")
set(velquorra_library_about "${velquorra_about}
The node library is what a node runs on: its node database, RSA identity,
encryption, owned-data insertion, peer and replica bookkeeping, exchange
policy, address files and reports.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${velquorra_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Velquorra node library
${velquorra_library_about}

This package contains the shared library.")
# ldconfig runs once after dpkg has unpacked all packages that ask for it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# DEBIAN/shlibs: programs built against this package depend on this very version, because the
# library is not yet kept binary compatible between releases of one major version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

# The development packages of the libraries beneath the node library: the pkg-config file names
# them in any build (Requires or Requires.private, which pkg-config reads too), and the CMake
# package of a static library finds them, PCRE2 through pkg-config.
set(velquorra_development_depends
    "libsqlite3-dev, libssl-dev (>= 3.0), libarchive-dev (>= 3.3), zlib1g-dev, libpcre2-dev (>= 10.34), \
libspdlog-dev (>= 1:1.10)")
if(velquorra_static_library)
  string(APPEND velquorra_development_depends ", pkg-config")
  set(velquorra_library_note "the static library")
else()
  string(PREPEND velquorra_development_depends "${velquorra_runtime_package} (= ${velquorra_deb_version}), ")
  set(velquorra_library_note "the link to the shared library")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${velquorra_development_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${velquorra_development_depends})
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Velquorra node library - development files
${velquorra_library_about}

This package contains the C++20 headers, ${velquorra_library_note},
the CMake package (find_package(velquorra), target velquorra::node) and the
pkg-config file velquorra-node.pc.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${velquorra_tool_package})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
if(NOT velquorra_static_library)
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${velquorra_runtime_package} (= ${velquorra_deb_version})")
endif()
set(CPACK_DEBIAN_TOOL_DESCRIPTION "Velquorra node tools
${velquorra_about}
This package contains velquorra-setup, which prepares a node's folder (its
database, key pair and address files) with the setup tool kept in
/usr/libexec/velquorra.")
if(TARGET velquorra)
  string(APPEND CPACK_DEBIAN_TOOL_DESCRIPTION "
It also contains velquorra, the command an operator runs on a node's folder.")
endif()

# dpkg-shlibdeps finds the node library that the tools link in the build tree; the dependency on
# its package is the one above.
get_target_property(velquorra_node_binary_dir velquorra_node BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${velquorra_node_binary_dir})

# Each package's copyright file and Debian change log, and its manual pages compressed: added to
# the staged files when CPack packs them (cmake/debian/stage-package-files.cmake), so that
# `cmake --install` installs nothing of them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/stage-package-files.cmake)
set(CPACK_VELQUORRA_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_VELQUORRA_DEB_VERSION ${velquorra_deb_version})
set(CPACK_VELQUORRA_PROJECT_VERSION ${PROJECT_VERSION})
string(TIMESTAMP CPACK_VELQUORRA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

include(CPack)
