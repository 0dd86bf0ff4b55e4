# Run by CPack on the staged tree before it packs it.

# The programs look for the route helper under the prefix that they were
# built for; the package puts it under /usr.
if(NOT CPACK_NICFW_BUILT_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(scripts/package does that); this one is for ${CPACK_NICFW_BUILT_PREFIX}")
endif()

# Debian keeps manual pages and the changelog compressed, without a name or
# time stamp inside.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(path MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$" OR path MATCHES "/share/doc/nicfw/changelog$")
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "gzip ${path}: ${result}")
    endif()
  endif()
endforeach()
