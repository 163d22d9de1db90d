# Run by cpack once it has built the packages (CPACK_PACKAGE_FILES). cpack's
# own archives already take their time stamps from SOURCE_DATE_EPOCH and name
# root as every member's owner, but some of their bytes still depend on the
# machine: the .deb's directories and outer members carry the umask's modes,
# and the .zip records the builder's user and group ids. Each package is
# rewritten so that its bytes depend on its contents alone, then SHA256SUMS is
# written beside them for users to check a download against, or a rebuild
# against a release. Other packages (a source package, say) are left as cpack
# made them.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|ZIP)$")
  return()
endif()
set(raw15tga_sums "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "\\.deb$")
    # dpkg-deb takes its time stamps from SOURCE_DATE_EPOCH, sorts the
    # members, names root as their owner and gives the outer members fixed
    # modes. Directories made under a strict umask are opened up first (0755,
    # files 0644 or 0755), as the modes asked for at install time would be.
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/reproducible-deb)
    file(REMOVE_RECURSE ${tree})
    execute_process(
      COMMAND sh -c "umask 022 && dpkg-deb --raw-extract \"$1\" \"$2\" && chmod -R u+rwX,go=rX \"$2\" &&
        dpkg-deb --root-owner-group -Zgzip -z9 --build \"$2\" \"$1.new\" >/dev/null" sh
        ${package} ${tree}
      RESULT_VARIABLE result)
    file(REMOVE_RECURSE ${tree})
  elseif(name MATCHES "\\.zip$")
    find_program(RAW15TGA_PYTHON NAMES python3 python)
    execute_process(
      COMMAND ${RAW15TGA_PYTHON} ${CPACK_RAW15TGA_SOURCE_DIR}/packaging/normalise_zip.py ${package} ${package}.new
      RESULT_VARIABLE result)
  else()
    message(FATAL_ERROR "No rule to make ${name} reproducible")
  endif()
  if(NOT result EQUAL 0)
    file(REMOVE ${package} ${package}.new)
    message(FATAL_ERROR "Rewriting ${name} failed (${result}); the package is removed")
  endif()
  file(RENAME ${package}.new ${package})
  file(SHA256 ${package} sum)
  string(APPEND raw15tga_sums "${sum}  ${name}\n")
endforeach()
# The packages are made in a working directory; cpack moves them to where
# they are published next.
if(CPACK_OUTPUT_FILE_PREFIX)
  set(directory ${CPACK_OUTPUT_FILE_PREFIX})
else()
  set(directory ${CPACK_PACKAGE_DIRECTORY})
endif()
file(WRITE ${directory}/SHA256SUMS "${raw15tga_sums}")
message(STATUS "SHA256SUMS beside the packages:\n${raw15tga_sums}")
