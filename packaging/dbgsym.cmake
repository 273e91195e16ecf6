# Run by cpack once the package is made: builds its debug-symbols package,
# pebblejoiner-dbgsym, beside it, as Debian's own packages carry theirs: each
# program's debugging information (kept in PROGRAM.debug when it was
# stripped) under /usr/lib/debug/.build-id, where gdb finds it by the
# program's build ID, and the documentation a link to the package's own.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(deb MATCHES "/pebblejoiner_[^/]*\\.deb$")
    get_filename_component(out ${deb} DIRECTORY)
  endif()
endforeach()
if(NOT out)
  message(FATAL_ERROR "dbgsym: no pebblejoiner package among ${CPACK_PACKAGE_FILES}")
endif()
# The package is still being made in a folder of cpack's own, from which it
# is copied to where it was asked for: the debug symbols go there at once.
if(CPACK_PACKAGE_DIRECTORY)
  set(out ${CPACK_PACKAGE_DIRECTORY})
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(root ${out}/dbgsym-root)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/DEBIAN ${root}/usr/share/doc)
file(CREATE_LINK pebblejoiner ${root}/usr/share/doc/pebblejoiner-dbgsym SYMBOLIC)
set(ids)
set(md5sums)
foreach(program IN LISTS CPACK_PEBBLE_DEBUG_PROGRAMS)
  execute_process(COMMAND env LC_ALL=C readelf -n ${program} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "dbgsym: ${program} has no build ID")
  endif()
  set(where usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  list(APPEND ids ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
  get_filename_component(dir ${root}/${where} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CPACK_PEBBLE_OBJCOPY} --compress-debug-sections ${program}.debug ${root}/${where}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD ${root}/${where} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 ${root}/${where} sum)
  string(APPEND md5sums "${sum}  ${where}\n")
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
execute_process(COMMAND du -sk --apparent-size ${root}/usr OUTPUT_VARIABLE size)
string(REGEX MATCH "^[0-9]+" size "${size}")
list(JOIN ids " " ids)
file(WRITE ${root}/DEBIAN/control
"Package: pebblejoiner-dbgsym
Source: pebblejoiner
Version: ${CPACK_PEBBLE_DEBIAN_VERSION}
Architecture: ${arch}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${size}
Depends: pebblejoiner (= ${CPACK_PEBBLE_DEBIAN_VERSION})
Section: debug
Priority: optional
Auto-Built-Package: debug-symbols
Build-Ids: ${ids}
Description: debug symbols for pebblejoiner
")
execute_process(COMMAND dpkg-deb --root-owner-group --build -Zxz ${root}
                        ${out}/pebblejoiner-dbgsym_${CPACK_PEBBLE_DEBIAN_VERSION}_${arch}.deb
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${root})
# Said as cpack says it of the package itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
                "CPack: - package: ${out}/pebblejoiner-dbgsym_${CPACK_PEBBLE_DEBIAN_VERSION}_${arch}.deb generated.")
