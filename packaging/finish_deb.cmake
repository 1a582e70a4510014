# Run by cpack after it built the Debian packages: adds to each the files only a package
# holds (the copyright and changelog in its doc folder, its lintian overrides), lists them
# in md5sums, and sets Installed-Size to what the files take as dpkg counts them (a
# regular file rounded up to whole KiB, 1 KiB for each directory or link); cpack's own
# figure counts the targets of the links in bin/ and the sizes of directory entries, so
# it doubles the size.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f "${deb}" Package OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)

  # The library's package runs ldconfig through its trigger, as Debian's do: cpack's own
  # maintainer scripts, which only call ldconfig, go.
  if(EXISTS "${tree}/DEBIAN/triggers")
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  endif()
  file(COPY "${CPACK_QMT_DEBIAN_CHANGELOG}" DESTINATION "${tree}/usr/share/doc/${package}")
  if(NOT EXISTS "${tree}/usr/share/doc/${package}/copyright")
    file(COPY "${CPACK_QMT_COPYRIGHT}" DESTINATION "${tree}/usr/share/doc/${package}")
  endif()
  file(MAKE_DIRECTORY "${tree}/usr/share/lintian/overrides")
  file(READ "${CPACK_QMT_LINTIAN_OVERRIDES}" overrides)
  string(REGEX REPLACE "(^|\n)prtrec:" "\\1${package}:" overrides "${overrides}")
  file(WRITE "${tree}/usr/share/lintian/overrides/${package}" "${overrides}")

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
  # A package with a synopsis of its own keeps it in place of the project's summary.
  if(NOT package STREQUAL "prtrec")
    string(REPLACE "\nDescription: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n " "\nDescription: " control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
