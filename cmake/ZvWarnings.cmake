# Warnings for our own targets (not for third-party code).
add_library(zv_warnings INTERFACE)
target_compile_options(zv_warnings INTERFACE
  -Wall -Wextra -Wformat=2 -Wshadow -Wnon-virtual-dtor -Wcast-qual
  -Wno-unused-parameter)
