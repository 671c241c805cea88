# Half-Life 1 plug-in benchmarks, on the simulated Metamod server:
#   bench_hl1         the loaded zelvarin_mm library (console ban, frame hook,
#                     message hooks, TraceLine, a say line)
#   bench_hl1_access  the engine access functions most called per tick, with
#                     the plug-in linked into the program
#   bench_engine_stall_hl1  the engine thread's waits in the loaded library
#                     during a map-start reload (prints its own figures)
if(TARGET zv_hl1_support AND TARGET zv_mm_inprocess)
  add_executable(bench_hl1 ${CMAKE_CURRENT_LIST_DIR}/hl1/bench_hl1.cpp)
  target_link_libraries(bench_hl1 PRIVATE zv_hl1_support benchmark::benchmark zv_warnings)
  add_executable(bench_hl1_access ${CMAKE_CURRENT_LIST_DIR}/hl1/bench_hl1_access.cpp)
  target_link_libraries(bench_hl1_access PRIVATE zv_mm_inprocess zv_hl1_support benchmark::benchmark zv_warnings)
  add_executable(bench_engine_stall_hl1 ${CMAKE_CURRENT_LIST_DIR}/hl1/bench_engine_stall_hl1.cpp)
  target_link_libraries(bench_engine_stall_hl1 PRIVATE zv_hl1_support zv_warnings)
  target_include_directories(bench_engine_stall_hl1 PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
