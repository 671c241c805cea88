# The i386 build (preset release-i386) builds only the Half-Life 1 plug-in,
# the simulated Half-Life 1 server and their tests.
#
# MariaDB's i386 development package cannot be installed beside the amd64
# one: scripts/install_deps.sh --i386 unpacks it into ZV_MARIADB_I386_ROOT, and
# the client library itself comes from libmariadb3:i386. PCRE2's i386 package
# installs normally; its static library is not position-independent, so the
# plug-in links the shared one. A server's host therefore needs
# libmariadb3:i386 and libpcre2-8-0:i386.
#
# Test programs run through qemu-i386 where the kernel cannot run i386 code:
# a tiny i386 program is tried at configure time. ZV_EMULATOR (or the
# environment variable ZV_I386_EMULATOR) names an emulator to use anyway.
if(NOT ZV_HL1_ONLY)
  return()
endif()

set(ZV_MARIADB_I386_ROOT "${CMAKE_SOURCE_DIR}/build/deps-i386/mariadb" CACHE PATH
  "Folder the i386 MariaDB development package is unpacked into")
find_path(ZV_MARIADB_I386_INCLUDE mysql.h PATHS "${ZV_MARIADB_I386_ROOT}/usr/include/mariadb" NO_DEFAULT_PATH)
find_library(ZV_MARIADB_I386_LIBRARY NAMES libmariadb.so.3 PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
if(NOT ZV_MARIADB_I386_INCLUDE OR NOT ZV_MARIADB_I386_LIBRARY)
  message(FATAL_ERROR "The i386 MariaDB client is missing: run scripts/install_deps.sh --i386 "
    "(headers in ${ZV_MARIADB_I386_ROOT}, libmariadb3:i386)")
endif()
add_library(PkgConfig::MARIADB INTERFACE IMPORTED)
set_target_properties(PkgConfig::MARIADB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${ZV_MARIADB_I386_INCLUDE}"
  INTERFACE_LINK_LIBRARIES "${ZV_MARIADB_I386_LIBRARY}")

set(ZV_EMULATOR "$ENV{ZV_I386_EMULATOR}" CACHE STRING
  "Emulator that runs the i386 test programs (empty: qemu-i386 only where the kernel cannot run them)")
if(ZV_EMULATOR STREQUAL "")
  set(probe_dir "${CMAKE_BINARY_DIR}/i386-probe")
  file(WRITE "${probe_dir}/probe.c" "int main(void) { return 0; }\n")
  try_compile(probe_built "${probe_dir}/build" SOURCES "${probe_dir}/probe.c"
    COPY_FILE "${probe_dir}/probe")
  set(probe_ran 1)
  if(probe_built)
    execute_process(COMMAND "${probe_dir}/probe" RESULT_VARIABLE probe_ran OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT probe_ran EQUAL 0)
    find_program(ZV_QEMU_I386 qemu-i386)
    if(NOT ZV_QEMU_I386)
      message(FATAL_ERROR "This kernel cannot run i386 programs and qemu-i386 is missing (package qemu-user)")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ZV_QEMU_I386}")
    message(STATUS "i386 programs run through ${ZV_QEMU_I386}")
  endif()
else()
  find_program(ZV_EMULATOR_PROGRAM "${ZV_EMULATOR}")
  if(NOT ZV_EMULATOR_PROGRAM)
    message(FATAL_ERROR "The emulator ${ZV_EMULATOR} is missing")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZV_EMULATOR_PROGRAM}")
  message(STATUS "i386 programs run through ${ZV_EMULATOR_PROGRAM}")
endif()
