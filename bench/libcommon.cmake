add_executable(bench_libcommon
  ${CMAKE_CURRENT_LIST_DIR}/libcommon_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libcommon_crypto.cpp)
target_link_libraries(bench_libcommon PRIVATE zv_common OpenSSL::Crypto benchmark::benchmark zv_warnings)
