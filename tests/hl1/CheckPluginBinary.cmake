# Checks the built plug-in library as a server loads it:
#   cmake -DPLUGIN=zelvarin_mm.so -DWORD_BYTES=4|8 -DGLIBC_MINIMUM=2.35 -DEXPORTS=exports.map
#         -P CheckPluginBinary.cmake
# - an ELF shared object of the build's word size (ELF32 on Intel 80386 for
#   the i386 build, ELF64 on x86-64 otherwise);
# - no shared C++ runtime among its needed libraries (a server's folder
#   holds an old libstdc++.so.6 that the loader would find first);
# - no glibc symbol version newer than GLIBC_MINIMUM, the oldest glibc the
#   library is said to run with (objdump -T), and no private one;
# - exactly the entry points of the export map as its defined dynamic
#   functions.
foreach(var PLUGIN WORD_BYTES GLIBC_MINIMUM EXPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not given")
  endif()
endforeach()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run(header readelf -h "${PLUGIN}")
if(WORD_BYTES EQUAL 4)
  set(class ELF32)
  set(machine "Intel 80386")
else()
  set(class ELF64)
  set(machine "X86-64")
endif()
if(NOT header MATCHES "Class: +${class}")
  message(FATAL_ERROR "${PLUGIN} is not ${class}:\n${header}")
endif()
if(NOT header MATCHES "Machine: +[^\n]*${machine}")
  message(FATAL_ERROR "${PLUGIN} is not built for ${machine}:\n${header}")
endif()
if(NOT header MATCHES "Type: +DYN")
  message(FATAL_ERROR "${PLUGIN} is not a shared object:\n${header}")
endif()

run(dynamic readelf -d "${PLUGIN}")
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(lib ${needed})
  if(lib MATCHES "libstdc\\+\\+|libgcc_s")
    message(FATAL_ERROR "${PLUGIN} needs the shared C++ runtime: ${lib}")
  endif()
endforeach()
message(STATUS "needed: ${needed}")

# The glibc symbol versions of the symbols it takes from the C library.
run(dynamicSymbols objdump -T "${PLUGIN}")
string(REPLACE "\n" ";" lines "${dynamicSymbols}")
set(newest "")
set(tooNew "")
foreach(line ${lines})
  if(NOT line MATCHES "GLIBC_([^ )]+)")
    continue()
  endif()
  set(version "${CMAKE_MATCH_1}")
  string(REGEX REPLACE ".* " "" symbol "${line}")
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$" OR version VERSION_GREATER GLIBC_MINIMUM)
    list(APPEND tooNew "${symbol} (GLIBC_${version})")
  elseif(newest STREQUAL "" OR version VERSION_GREATER newest)
    set(newest "${version}")
  endif()
endforeach()
if(tooNew)
  message(FATAL_ERROR "${PLUGIN} needs more than glibc ${GLIBC_MINIMUM}: ${tooNew}")
endif()
message(STATUS "newest glibc version needed: ${newest} (at most ${GLIBC_MINIMUM})")

# The entry points the export map names.
file(READ "${EXPORTS}" map)
string(REGEX REPLACE "local:.*" "" map "${map}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*;" names "${map}")
set(expected "")
foreach(name ${names})
  string(REPLACE ";" "" name "${name}")
  list(APPEND expected "${name}")
endforeach()
list(SORT expected)

# Defined dynamic functions: value not 0, type FUNC, section index not UND.
run(symbols readelf --dyn-syms -W "${PLUGIN}")
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ FUNC +GLOBAL +DEFAULT +[0-9]+ ([A-Za-z_][A-Za-z0-9_@.]*)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${PLUGIN} exports [${exported}], expected [${expected}]")
endif()
message(STATUS "${PLUGIN}: ${class} ${machine}, exports ${exported}")
