# Fails when the program defines a function or object that the plug-in's own
# static libraries (dialog/, generators/) define: that code was linked in.
#   cmake -DNM=nm -DPROGRAM=genesor "-DPLUGIN_LIBRARIES=a.a;b.a" -P ProgramLinksNoPluginCode.cmake
function(defined_symbols file strong_only out)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${file}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm could not read ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # "name type value size": strong global text, data and read-only data
    # symbols. Weak and inline definitions (host headers, templates) are shared
    # by design, and local ones are each file's own (the standard library's
    # headers give every file some).
    if(strong_only)
      set(pattern "^([^ ]+) [TDBR] ")
    else()
      set(pattern "^([^ ]+) [A-Za-z] ")
    endif()
    if(line MATCHES "${pattern}")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

defined_symbols(${PROGRAM} OFF program)
set(found "")
foreach(library IN LISTS PLUGIN_LIBRARIES)
  defined_symbols(${library} ON plugin)
  foreach(name IN LISTS plugin)
    list(FIND program "${name}" at)
    if(at GREATER -1)
      list(APPEND found "${name}")
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "the program holds code of the plug-in's folders:\n  ${shown}")
endif()
message(STATUS "the program holds no code of dialog/ or generators/")
