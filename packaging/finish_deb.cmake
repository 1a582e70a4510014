# Run by cpack after it built the Debian package: adds the files only the package holds
# (its changelog, its lintian overrides), lists them in md5sums, and sets Installed-Size
# to what the files take as dpkg counts them (a regular file rounded up to whole KiB,
# 1 KiB for each directory or link); cpack's own figure counts the targets of the links
# in bin/ and the sizes of directory entries, so it doubles the size.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(COPY "${CPACK_QMT_DEBIAN_CHANGELOG}" DESTINATION "${tree}/usr/share/doc/prtrec")
  file(MAKE_DIRECTORY "${tree}/usr/share/lintian/overrides")
  configure_file("${CPACK_QMT_LINTIAN_OVERRIDES}" "${tree}/usr/share/lintian/overrides/prtrec" COPYONLY)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(SORT entries)
  set(kib 0)
  set(md5sums "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${tree}/${entry}" OR IS_DIRECTORY "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      file(MD5 "${tree}/${entry}" sum)
      string(APPEND md5sums "${sum}  ${entry}\n")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
