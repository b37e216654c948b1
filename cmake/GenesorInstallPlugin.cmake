# Installs one plug-in built with genesor_add_plugin; run by `cmake --install`
# with genesor_plugin_file, genesor_plugin_per_user,
# genesor_plugin_configured_prefix and genesor_plugin_dir_in_prefix set.

# Per user unless a prefix was asked for: at configure time, with --prefix
# (CMAKE_INSTALL_PREFIX differs from the configured one) or with a DESTDIR.
if(genesor_plugin_per_user AND CMAKE_INSTALL_PREFIX STREQUAL genesor_plugin_configured_prefix
   AND "$ENV{DESTDIR}" STREQUAL "")
  set(data_home "$ENV{XDG_DATA_HOME}")
  if(NOT IS_ABSOLUTE "${data_home}")
    if("$ENV{HOME}" STREQUAL "")
      message(FATAL_ERROR "Neither XDG_DATA_HOME nor HOME is set: give a prefix with cmake --install BUILD --prefix PREFIX")
    endif()
    set(data_home "$ENV{HOME}/.local/share")
  endif()
  set(destination "${data_home}/genesor/plugins")
else()
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE) # /usr/ and /usr/. are /usr too
  if("$ENV{DESTDIR}" STREQUAL "" AND prefix STREQUAL "/usr")
    message(FATAL_ERROR "/usr/${genesor_plugin_dir_in_prefix} belongs to the genesor package: install the plug-in "
      "per user (cmake --install BUILD, with no prefix) or into a prefix of your own named in GENESOR_PLUGIN_PATH")
  endif()
  set(destination "${CMAKE_INSTALL_PREFIX}/${genesor_plugin_dir_in_prefix}")
endif()
file(INSTALL DESTINATION "${destination}" TYPE MODULE FILES "${genesor_plugin_file}")
