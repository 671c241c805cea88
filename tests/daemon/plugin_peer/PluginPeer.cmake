# daemon_plugin_peer: a game server in a process of its own for the daemon's
# tests and benchmarks (see PluginPeerMain.cpp). Included wherever it is
# needed; defined once.
if(NOT TARGET daemon_plugin_peer AND TARGET zv_test_support)
  add_executable(daemon_plugin_peer ${CMAKE_CURRENT_LIST_DIR}/PluginPeerMain.cpp)
  target_link_libraries(daemon_plugin_peer PRIVATE zv_test_support zv_core_source zv_warnings)
endif()
