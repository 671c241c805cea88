# Link benchmark: round trips and throughput through the real listener on
# loopback. The client's socket helpers come from the test link peer.
add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/link_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/link/LinkTestPeer.cpp ${CMAKE_SOURCE_DIR}/tests/support/link/LinkOracle.cpp)
target_include_directories(bench_link PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/link)
target_link_libraries(bench_link PRIVATE zv_common OpenSSL::Crypto zv_warnings)
