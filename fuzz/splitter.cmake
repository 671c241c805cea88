# The receive-side message splitter of the link, fed arbitrary byte streams in
# arbitrary chunkings (plug-in flavour: 1024-byte limit). Cipher texts come
# from the test link peer's OpenSSL oracle.
zv_add_fuzzer(fuzz_splitter ${CMAKE_CURRENT_LIST_DIR}/fuzz_splitter.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/link/LinkOracle.cpp)
target_include_directories(fuzz_splitter PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/link)
target_link_libraries(fuzz_splitter PRIVATE zv_common OpenSSL::Crypto zv_warnings)
