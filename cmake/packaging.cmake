# The Debian package: `cpack -G DEB` in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr.
# One package holds everything that `cmake --install` puts in place: the library (static, or shared
# with -DBUILD_SHARED_LIBS=ON), its headers, CMake package and pkg-config file, the setup tool
# with its launcher and manual page.
set(CPACK_PACKAGE_NAME velquorra)
set(CPACK_PACKAGE_VENDOR "The Velquorra developers")
set(CPACK_PACKAGE_CONTACT "The Velquorra developers <developers@velquorra.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velquorra node library and setup tool")
set(CPACK_PACKAGE_DESCRIPTION
    "The node library of Velquorra, a peer-to-peer network for encrypted, replicated file storage: \
its node database, RSA identity, encryption, owned-data insertion, peer and replica bookkeeping, \
exchange policy, address files and reports; and velquorra-setup, which prepares a node's folder.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velquorra.net")
# The runtime libraries of the setup tool and of a shared library, as dpkg-shlibdeps finds them;
# and, for programs that link the static library or use the CMake and pkg-config files, the
# development packages of the libraries beneath it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libsqlite3-dev, libssl-dev (>= 3.0), libarchive-dev (>= 3.3), zlib1g-dev, libpcre2-dev (>= 10.34), \
libspdlog-dev (>= 1:1.10), pkg-config")

include(CPack)
