# Benchmarks of the Source plug-in through the simulated server, which loads
# the built zelvarin_source library (bench/source/); bench_engine_stall_source
# prints the engine thread's waits during a map-start reload.
if(TARGET zv_sim_source AND TARGET zv_source_test_support)
  foreach(name bench_source bench_source_hooks bench_engine_stall_source)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/source/${name}.cpp)
      add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/source/${name}.cpp)
      target_link_libraries(${name} PRIVATE zv_sim_source zv_source_test_support benchmark::benchmark zv_warnings)
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/source ${CMAKE_CURRENT_LIST_DIR})
    endif()
  endforeach()
endif()
