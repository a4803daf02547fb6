# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian packages, one folder per
# component, before it packs them. It adds what Debian wants of every package and what
# `cmake --install` leaves out, with or without --component:
#   - /usr/share/doc/<package>/copyright, the license in Debian's machine-readable format;
#   - /usr/share/doc/<package>/changelog.Debian.gz;
#   - manual pages compressed.
# Everything compressed is compressed with `gzip -9n` (no name, no time stamp), as Debian wants.

function(velquorra_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER "${component}" component_variable)
  set(velquorra_deb_package "${CPACK_DEBIAN_${component_variable}_PACKAGE_NAME}")
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${staged}")
    message(FATAL_ERROR "the package ${velquorra_deb_package} has no staged files in ${staged}")
  endif()

  set(doc_dir "${staged}/share/doc/${velquorra_deb_package}")
  file(MAKE_DIRECTORY "${doc_dir}")
  file(COPY_FILE "${CPACK_VELQUORRA_DEBIAN_DIR}/copyright" "${doc_dir}/copyright")
  configure_file("${CPACK_VELQUORRA_DEBIAN_DIR}/changelog.in" "${doc_dir}/changelog.Debian" @ONLY)
  velquorra_gzip("${doc_dir}/changelog.Debian")

  file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${staged}/share/man/*")
  list(FILTER staged_files INCLUDE REGEX "/man[1-9]/[^/]+\\.[1-9]$")
  foreach(page IN LISTS staged_files)
    velquorra_gzip("${page}")
  endforeach()
endforeach()
