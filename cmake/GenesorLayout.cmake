# Where things go, installed and in the build tree.
#
# The host libraries have generic names (libCore.so), so they stay out of the
# system's library path: installed, they live in a private folder that the
# program and the plug-ins reach through their run path. Plug-ins have a folder
# of their own below it, so that the host tries only plug-ins.
#
#   bin/genesor                          run path $ORIGIN/../lib/genesor
#   lib/genesor/libCore.so.1, ...        run path $ORIGIN
#   lib/genesor/plugins/*.so             run path $ORIGIN/..
#
# In the build tree the libraries stay in build/lib and the plug-in goes to
# build/lib/genesor/plugins: the program finds the plug-ins at the same place
# relative to itself in both trees.

set(GENESOR_INSTALL_PRIVATE_LIBDIR lib/genesor CACHE STRING
  "Private folder of the host libraries, relative to the prefix")
set(GENESOR_INSTALL_PLUGINDIR ${GENESOR_INSTALL_PRIVATE_LIBDIR}/plugins)
foreach(dir IN ITEMS CMAKE_INSTALL_BINDIR GENESOR_INSTALL_PRIVATE_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, so that the installed tree can be moved")
  endif()
endforeach()

# Seen from the program's folder, the same in both trees.
file(RELATIVE_PATH GENESOR_PLUGIN_FOLDER /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${GENESOR_INSTALL_PLUGINDIR})
file(RELATIVE_PATH genesor_bin_to_private_libdir /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${GENESOR_INSTALL_PRIVATE_LIBDIR})
set(GENESOR_PROGRAM_INSTALL_RPATH "$ORIGIN/${genesor_bin_to_private_libdir}")
cmake_path(ABSOLUTE_PATH GENESOR_PLUGIN_FOLDER BASE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  NORMALIZE OUTPUT_VARIABLE GENESOR_PLUGIN_OUTPUT_DIRECTORY)

# The host libraries' soname number. Plug-ins compile the inline code of the
# installed headers (the surfel record, addSurfel, the surfel setters, the
# recorder hook) into themselves, so that code is part of the plug-in ABI:
# any change to it, to a class layout or to an exported function raises this
# number, and plug-ins built for another number refuse to load.
set(GENESOR_SOVERSION 1)
