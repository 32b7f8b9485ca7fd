# Runs in CPack on the staged trees, one per package, before they are packed,
# and does what Debian's tools would: strips the binaries as dh_strip does (no
# symbol tables, no .comment or .note sections), makes shared objects 0644 as
# dh_fixperms does, and compresses the manual page and the changelogs with
# gzip -9n (no name, no time stamp, so that a rebuild gives the same bytes).
# It also links the LADSPA plugin into /usr/lib/<multiarch>/ladspa, where
# Debian's sox looks for plugins (packaging/CMakeLists.txt), and adds each
# package's lintian overrides, each with its reason.
file(GLOB staged_prefixes LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*/usr)
if(NOT staged_prefixes)
  message(FATAL_ERROR "nothing staged under ${CPACK_TEMPORARY_DIRECTORY}/*/usr")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: failed")
  endif()
endfunction()

foreach(staged_prefix ${staged_prefixes})
  file(GLOB programs ${staged_prefix}/bin/*)
  file(GLOB_RECURSE libraries ${staged_prefix}/lib/*.so ${staged_prefix}/lib/*.so.*)
  foreach(file ${programs})
    run(strip --remove-section=.comment --remove-section=.note ${file})
  endforeach()
  foreach(file ${libraries})
    if(IS_SYMLINK ${file})
      continue()
    endif()
    run(strip --strip-unneeded --remove-section=.comment --remove-section=.note ${file})
    file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()

  file(GLOB_RECURSE to_compress ${staged_prefix}/share/man/*.[1-9] ${staged_prefix}/share/doc/*/changelog)
  foreach(file ${to_compress})
    run(gzip -9nf ${file})
  endforeach()

  set(ladspa_plugin ${staged_prefix}/lib/ladspa/ombrel-ladspa.so)
  if(EXISTS ${ladspa_plugin} AND CPACK_OMBREL_MULTIARCH)
    file(MAKE_DIRECTORY ${staged_prefix}/lib/${CPACK_OMBREL_MULTIARCH}/ladspa)
    file(CREATE_LINK ../../ladspa/ombrel-ladspa.so
         ${staged_prefix}/lib/${CPACK_OMBREL_MULTIARCH}/ladspa/ombrel-ladspa.so SYMBOLIC)
  endif()

  # The package's overrides, named after the package whose documentation
  # folder the tree holds.
  file(GLOB doc_folders LIST_DIRECTORIES true ${staged_prefix}/share/doc/*)
  foreach(folder ${doc_folders})
    get_filename_component(package ${folder} NAME)
    set(overrides ${CPACK_OMBREL_SOURCE_DIR}/lintian-overrides/${package})
    if(EXISTS ${overrides})
      file(READ ${overrides} text)
      file(WRITE ${staged_prefix}/share/lintian/overrides/${package} "${text}")
    endif()
  endforeach()
endforeach()
