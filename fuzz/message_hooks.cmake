# The Half-Life 1 plug-in's user-message hooks and parsers: the plug-in linked
# in and attached to the simulated Metamod server, fed the game's messages in
# any layout (seeds: Counter-Strike's own).
if(TARGET zv_mm_inprocess)
  zv_add_fuzzer(fuzz_message_hooks ${CMAKE_CURRENT_LIST_DIR}/fuzz_message_hooks.cpp
    ${CMAKE_SOURCE_DIR}/sim/hl1/HlServer.cpp)
  # The engine's printf-like functions hand their format on.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/sim/hl1/HlServer.cpp PROPERTIES COMPILE_OPTIONS -Wno-format-nonliteral)
  target_include_directories(fuzz_message_hooks PRIVATE ${CMAKE_SOURCE_DIR}/sim/hl1)
  target_link_libraries(fuzz_message_hooks PRIVATE zv_mm_inprocess ${CMAKE_DL_LIBS} zv_warnings)
endif()
