# Daemon link benchmark: requests through Relay::send to the plug-in's own
# listener and ContentSession, which run on the in-memory engine in a process
# of their own (daemon_plugin_peer); a game server whose address drops packets
# is the link test peer's silent port.
if(TARGET zv_ircbot AND TARGET zv_test_support AND TARGET zv_daemon_link_peer)
  include(${CMAKE_SOURCE_DIR}/tests/daemon/plugin_peer/PluginPeer.cmake)
  add_executable(bench_daemon_link ${CMAKE_CURRENT_LIST_DIR}/daemon_link_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/daemon/support/ChildProcess.cpp)
  target_include_directories(bench_daemon_link PRIVATE ${CMAKE_SOURCE_DIR}/tests/daemon/support)
  target_link_libraries(bench_daemon_link PRIVATE zv_ircbot zv_daemon_link_peer zv_warnings)
  add_dependencies(bench_daemon_link daemon_plugin_peer)
  target_compile_definitions(bench_daemon_link PRIVATE ZV_PLUGIN_PEER_PATH="$<TARGET_FILE:daemon_plugin_peer>")
endif()
