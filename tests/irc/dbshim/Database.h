// The test database fixture of tests/support serves the IRC tests too; they
// build it without the plug-in core, of which it needs only the one-time
// set-up of the MySQL client library.
#pragma once

#include <mysql.h>

namespace zv {
inline void dbLibraryInit() {
  static const int done = mysql_library_init(0, nullptr, nullptr);
  (void)done;
}
}  // namespace zv
