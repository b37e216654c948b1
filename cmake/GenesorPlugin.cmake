# genesor_add_plugin(NAME [SOURCES] source...): a Genesor plug-in, the MODULE
# library libNAME.so that the program loads at run time. Part of the installed
# CMake package (find_package(Genesor) includes it).
#
# The target is C++20, built with hidden visibility (only what carries
# GENESOR_PLUGIN_EXPORT is seen by the host), linked with every symbol
# resolved at load time (-z now) and none left undefined (-z defs: a missing
# definition is a link error, not a library the host skips), against
# Genesor::Core and Qt6::Widgets, with AUTOMOC on. It also compiles
# PluginInterface.cpp, which defines PluginInterface's out-of-line members:
# every plug-in library must define them once, and this is that definition.
#
# `cmake --install BUILD` puts the plug-in into the per-user folder,
# $XDG_DATA_HOME/genesor/plugins (~/.local/share/genesor/plugins);
# `cmake --install BUILD --prefix PREFIX`, a DESTDIR, or a CMAKE_INSTALL_PREFIX
# set at configure time put it into PREFIX/lib/genesor/plugins instead, the
# folder that a Genesor installed into PREFIX searches. The folder of the
# Debian package (prefix /usr) is refused: it belongs to dpkg.

set(_genesor_plugin_kit_dir ${CMAKE_CURRENT_LIST_DIR})

# The prefix CMake chose by itself on the first configure, remembered so that
# later runs still know that no one asked for it.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(GENESOR_DEFAULT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL
    "The install prefix that CMake chose, not the user")
endif()

function(genesor_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(sources ${arg_SOURCES} ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "genesor_add_plugin(${name}): no sources; write genesor_add_plugin(${name} SOURCES file.cpp ...)")
  endif()
  add_library(${name} MODULE ${sources} ${_genesor_plugin_kit_dir}/PluginInterface.cpp)
  target_link_libraries(${name} PRIVATE Genesor::Core Qt6::Widgets)
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_options(${name} PRIVATE LINKER:-z,now LINKER:-z,defs)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC ON)

  set(per_user FALSE)
  if(DEFINED GENESOR_DEFAULT_INSTALL_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL GENESOR_DEFAULT_INSTALL_PREFIX)
    set(per_user TRUE)
  endif()
  # Decided when installing: --prefix and DESTDIR are known only then.
  install(CODE "
    set(genesor_plugin_file \"$<TARGET_FILE:${name}>\")
    set(genesor_plugin_per_user ${per_user})
    set(genesor_plugin_configured_prefix \"${CMAKE_INSTALL_PREFIX}\")
    set(genesor_plugin_dir_in_prefix \"${Genesor_PLUGIN_DIR_IN_PREFIX}\")
    include(\"${_genesor_plugin_kit_dir}/GenesorInstallPlugin.cmake\")")
endfunction()
