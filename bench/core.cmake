# Core benchmarks: every bench/bench_<name>.cpp whose name is not one of the
# library benchmarks is its own executable, driven by the in-memory engine.
file(GLOB ZV_CORE_BENCH_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bench_*.cpp)
foreach(f ${ZV_CORE_BENCH_FILES})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE zv_test_support zv_core_source benchmark::benchmark zv_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endforeach()
