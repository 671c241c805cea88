# Toolchain of the i386 build (preset release-i386): the Half-Life 1 plug-in
# as a real dedicated server loads it, a 32-bit i386 shared object, built with
# the multilib compiler on an x86-64 Debian machine against the i386
# libraries (dpkg --add-architecture i386; scripts/install_deps.sh).
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Libraries, package files and CMake package configurations of i386.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
