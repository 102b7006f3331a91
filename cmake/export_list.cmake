# Reading an export list: one entry a line, '#' starts a comment, blank
# lines are skipped.  Used by the build (the version script) and by the
# export check, so both read the list alike.
function(kdio_read_export_list file out)
  file(STRINGS ${file} lines)
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(NOT line STREQUAL "")
      list(APPEND entries "${line}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# True in out when name is one of the entries of list (as regular
# expressions).
function(kdio_matches_any name list out)
  foreach(p IN LISTS list)
    if(name MATCHES "${p}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()
