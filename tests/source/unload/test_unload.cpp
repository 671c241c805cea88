// What an unloaded plug-in leaves behind in the server process: nothing.
//
// This program links no database client of its own (unlike the other Source
// tests), so the client library comes and goes with the plug-in library, as
// on a server whose only user of it is the plug-in. In the sanitizer build
// the leak check at exit then sees anything the plug-in or the client library
// left behind: state of a thread that outlived the unload, or the client
// library's initialisation.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "SourceServer.h"
#include "ProcessCounts.h"

namespace {

using zv_test::ThreadBaseline;

// A port of 127.0.0.2 that is free now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("127.0.0.2");
  socklen_t len = sizeof(addr);
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// The plug-in INI file: the private test database when its variables are set,
// else an address where nothing answers (the worker still starts and tries),
// and a link listener on a loopback address of its own.
std::string pluginIni() {
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr && *v != '\0' ? v : fallback);
  };
  return "[Mysql]\nUsername = " + env("ZV_TEST_MYSQL_USER", "nobody") +
         "\nPassword = " + env("ZV_TEST_MYSQL_PASSWORD", "none") +
         "\nIp = " + env("ZV_TEST_MYSQL_HOST", "127.0.0.1") +
         "\nDatabase = zv_unload_test\n"
         "[Ircbot]\nEnabled = 1\nIp = 127.0.0.2\nPort = " + std::to_string(freePort()) +
         "\nKey = unload-test-key\nChallenge = unload-test\n";
}

// Loads the plug-in, plays a map long enough for the timer thread to tick,
// starts the database worker (the ban synchronisation of "zv_reload") and
// unloads it: the engine may dlclose the library right after Unload, so no
// thread of the plug-in may still run then.
void playOneLoad(zvsim::SourceServer& sv, const ThreadBaseline& threads) {
  std::string why;
  ASSERT_TRUE(sv.load(ZV_PLUGIN_PATH, &why)) << why;
  sv.writeGameFile("addons/zelvarin/zelvarin.ini", pluginIni());
  sv.changeLevel("de_dust", 16);
  sv.runFor(1.5f);
  sv.serverCommand("zv_reload");
  sv.frame();
  // The timer thread, the link's accept thread and the database worker run
  // now.
  ASSERT_GE(threads.started(), 3);

  sv.unload(false);
  EXPECT_EQ(threads.startedOnceAt(0), 0) << "a thread of the plug-in outlived Unload";
}

TEST(SourceUnload, NoThreadOfThePluginOutlivesUnloadAndReloadingLeavesNothing) {
  zvsim::SourceServer sv;
  const ThreadBaseline threads;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("load " + std::to_string(round + 1));
    playOneLoad(sv, threads);
    if (HasFatalFailure()) return;
    // The library goes away now, the client library with it.
    sv.unload(true);
  }
  EXPECT_TRUE(sv.violations().empty());
}

}  // namespace
