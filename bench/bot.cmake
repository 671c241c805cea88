# The bot's round trip: an IRC command to the channel answer, through the
# scripted IRC server of the IRC tests and a game-server stand-in that speaks
# the link through the test link peer.
if(TARGET zv_ircbot)
  add_executable(bench_bot ${CMAKE_CURRENT_LIST_DIR}/bot_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/link/LinkTestPeer.cpp ${CMAKE_SOURCE_DIR}/tests/support/link/LinkOracle.cpp)
  target_include_directories(bench_bot PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/link ${CMAKE_SOURCE_DIR}/tests/irc)
  target_link_libraries(bench_bot PRIVATE zv_ircbot benchmark::benchmark OpenSSL::Crypto zv_warnings)
endif()
