// What the C++ runtime carried inside the deliverable (-static-libstdc++)
// needs of the C library, kept within older C libraries than the build
// machine's.
//
// The runtime's std::random_device can draw from the C library's
// arc4random, which glibc has only since 2.36; the runtime's part that holds
// it comes in with its exception classes, which any use of std::string or a
// container brings. The plug-in never makes a random_device, but the
// reference alone would make the library need glibc 2.36. The library is linked with --wrap=arc4random, so
// the runtime's calls come here instead: 32 random bits from the kernel
// (getrandom, glibc 2.25), as arc4random gives them.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) uint32_t __wrap_arc4random(void) {
  uint32_t value = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof(value)) {
    const ssize_t n = getrandom(out + got, sizeof(value) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // arc4random cannot fail either: it ends the process.
      std::abort();
    }
  }
  return value;
}
