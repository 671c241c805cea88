# The bot's round trip: an IRC command to the channel answer, through the
# scripted IRC server of the IRC tests and a game-server stand-in that speaks
# the link through the test link peer.
if(TARGET zv_ircbot)
  add_executable(bench_bot ${CMAKE_CURRENT_LIST_DIR}/bot_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/link/LinkTestPeer.cpp ${CMAKE_SOURCE_DIR}/tests/support/link/LinkOracle.cpp)
  target_include_directories(bench_bot PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/link ${CMAKE_SOURCE_DIR}/tests/irc)
  target_link_libraries(bench_bot PRIVATE zv_ircbot benchmark::benchmark OpenSSL::Crypto zv_warnings)
  # How long staff members wait for the bot while others keep it busy, on
  # both real IRC networks (with and without the account capabilities) and
  # the private MariaDB.
  add_executable(bench_bot_flood ${CMAKE_CURRENT_LIST_DIR}/bot_flood_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/link/LinkTestPeer.cpp ${CMAKE_SOURCE_DIR}/tests/support/link/LinkOracle.cpp)
  target_include_directories(bench_bot_flood PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/link ${CMAKE_SOURCE_DIR}/tests/irc)
  target_link_libraries(bench_bot_flood PRIVATE zv_ircbot OpenSSL::Crypto zv_warnings)
  target_compile_definitions(bench_bot_flood PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
