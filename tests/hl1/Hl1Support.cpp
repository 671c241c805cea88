/*
 * Builds the per-process test environment. A scratch directory with its game directory is made
 * once and removed at exit. The single simulated server is created from the plug-in library after
 * entering that directory. Staff rows are written with plain SQL.
 */
#include "Hl1Support.h"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace zv {

// The test database's client-library start. The core has its own; this one
// serves the test programs that only load the plug-in.
__attribute__((weak)) void dbLibraryInit() {
  // call_once limits mysql_library_init to one call, however many threads or tests ask for it.
  static std::once_flag once;
  std::call_once(once, []() { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace zv

namespace hl1test {

const std::string& scratchDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_hl1_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, hence the write through the string's buffer.
    // A throw leaves the static uninitialised, so a later call tries again.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    std::filesystem::create_directories(std::filesystem::path(pattern) / "cstrike");
    return pattern;
  }();
  // The exit hook is registered once, by the first call; when it runs, scratchDir() returns the
  // already built path.
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDir(), ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return dir;
}

std::string gameDir() { return scratchDir() + "/cstrike"; }

hlsim::HlServer& server(const hlsim::HlServer::Options& options) {
  static std::unique_ptr<hlsim::HlServer> instance;
  if (!instance) {
    // The directory changes before the server is built, so the server runs from the scratch
    // directory; options passed in later calls are ignored.
    if (chdir(scratchDir().c_str()) != 0) throw std::runtime_error("cannot enter the scratch directory");
    instance = std::make_unique<hlsim::HlServer>(ZV_HL1_PLUGIN_PATH, options);
  }
  return *instance;
}

void addStaff(TestDatabase& db, int id, const std::string& name, const std::string& steamId, int userlevel) {
  const std::string sid = std::to_string(id);
  db.exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + sid + ", '" + db.escape(name) + "', 'auth" + sid +
          "')");
  db.exec("INSERT INTO steamids (staffid, steamid) VALUES (" + sid + ", '" + db.escape(steamId) + "')");
  // Each member gets his own usergroup, id * 100 + 1 (id 3 gives group 301), tied to server 1
  // through the servers row.
  const std::string group = std::to_string(id * 100 + 1);
  db.exec("INSERT INTO usergroups (id, userlevel) VALUES (" + group + ", " + std::to_string(userlevel) + ")");
  db.exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + sid + ", " + group + ", 1)");
}

}  // namespace hl1test
