// The tests' own start of the MySQL client library for TestDatabase (the
// plug-in under test starts its own copy inside its library).
#include <mysql.h>

#include <mutex>

namespace zv {

void dbLibraryInit() {
  static std::once_flag once;
  std::call_once(once, []() { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace zv
