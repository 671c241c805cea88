#include "Hl1Fixture.h"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace zv {

// The test database's client-library start. The core has its own; this one
// serves the test programs that only load the plug-in.
__attribute__((weak)) void dbLibraryInit() {
  static std::once_flag once;
  std::call_once(once, []() { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace zv

namespace hl1test {

const std::string& scratchDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_hl1_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    std::filesystem::create_directories(std::filesystem::path(pattern) / "cstrike");
    return pattern;
  }();
  return dir;
}

std::string gameDir() { return scratchDir() + "/cstrike"; }

hlsim::HlServer& server() {
  static std::unique_ptr<hlsim::HlServer> instance;
  if (!instance) {
    if (chdir(scratchDir().c_str()) != 0) throw std::runtime_error("cannot enter the scratch directory");
    instance = std::make_unique<hlsim::HlServer>(ZV_HL1_PLUGIN_PATH);
  }
  return *instance;
}

void addStaff(TestDatabase& db, int id, const std::string& name, const std::string& steamId, int userlevel) {
  const std::string sid = std::to_string(id);
  db.exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + sid + ", '" + db.escape(name) + "', 'auth" + sid +
          "')");
  db.exec("INSERT INTO steamids (staffid, steamid) VALUES (" + sid + ", '" + db.escape(steamId) + "')");
  const std::string group = std::to_string(id * 100 + 1);
  db.exec("INSERT INTO usergroups (id, userlevel) VALUES (" + group + ", " + std::to_string(userlevel) + ")");
  db.exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + sid + ", " + group + ", 1)");
}

void Hl1Test::SetUp() {
  server_ = &server();
  server_->setFailureHandler([](const std::string& what) { ADD_FAILURE() << "engine failure: " << what; });
  server_->clearViolations();
  server_->resetPluginCvars();
  server_->setCvar("mp_timelimit", "20");
  server_->setCvar("developer", "0");
  if (!server_->attached()) {
    ASSERT_EQ(server_->query(), 1);
    ASSERT_EQ(server_->attach(), 1);
  }
  prepare();
  if (HasFatalFailure()) return;
  if (startMapInSetUp_) startMap();
}

void Hl1Test::startMap(const std::string& map, int maxClients) {
  server_->activate(map, maxClients);
  // The reload job is due half a second after the start; the tick serves it
  // at the next whole second.
  server_->runFor(1.6f);
  server_->clearRecords();
}

void Hl1Test::TearDown() {
  if (server_ == nullptr) return;
  for (int slot = 1; slot <= hlsim::kMaxClients; ++slot) server_->disconnect(slot);
  server_->deactivate();
  if (server_->attached()) server_->detach(PT_ANYTIME, PNL_CMD_FORCED);
  server_->frames(2);
  server_->clearRecords();
}

void Hl1DbTest::prepare() {
  db_ = std::make_unique<TestDatabase>();
  db_->writePluginIni(gameDir(), extraIni());
}

void Hl1DbTest::TearDown() {
  Hl1Test::TearDown();
  std::filesystem::remove(std::filesystem::path(gameDir()) / "addons" / "zelvarin" / "zelvarin.ini");
  db_.reset();
}

}  // namespace hl1test
