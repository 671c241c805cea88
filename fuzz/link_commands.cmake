# The link packet handler: decrypted packet texts fed to an authenticated
# ContentSession in front of the in-memory test engine; every engine command
# that comes out must have one of the shapes the link commands may produce.
if(NOT TARGET zv_test_support)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
endif()
zv_add_fuzzer(fuzz_link_commands ${CMAKE_CURRENT_LIST_DIR}/fuzz_link_commands.cpp)
target_link_libraries(fuzz_link_commands PRIVATE zv_test_support zv_core_source zv_warnings)
