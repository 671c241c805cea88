// A TCP proxy between the code under test and the private MariaDB server,
// for tests of a slow, silent or stopped database.
//
// The code under test always connects on the client library's default port
// (MYSQL_TCP_PORT, the private server's port), so the proxy listens on that
// port at a loopback address of its own (127.x.y.z, chosen free): a test
// points the plug-in INI file's Ip at address(). Towards the server the
// proxy connects from 127.0.0.1, as the tests' database user requires.
//
// Modes (switchable at any time, in force when the switch returns, which
// throws std::runtime_error when the proxy thread did not put the mode in
// force within 10 seconds; the proxy starts in forward mode):
//   forward  bytes from the client reach the server after the delay; the
//            server's bytes go back at once (so every request waits the
//            delay once)
//   silent   connections are accepted and never answered
//   refuse   nothing listens (connects are refused) and open connections
//            are closed
// Cutting live connections (in forward mode): client requests that hold a
// text are counted (matches()); the ones whose number is in the cut set make
// the proxy close that connection instead of passing the request on, so the
// statement never reaches the server and the client sees its connection
// lost in the middle of the request.
// One thread serves every connection; the destructor stops it (by joining).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

class DbProxy {
 public:
  DbProxy();
  ~DbProxy();
  DbProxy(const DbProxy&) = delete;
  DbProxy& operator=(const DbProxy&) = delete;

  // The loopback address the proxy listens on (at the server's port).
  const std::string& address() const;

  void setDelay(std::chrono::milliseconds delay);
  void forward();
  void silent();
  void refuse();

  // From now on requests holding `needle` are counted, starting at 1; the
  // ones numbered in `cuts` cut their connection.
  void cutOn(const std::string& needle, std::set<int> cuts);
  // Requests that held the needle so far (cut ones included).
  int matches() const;

  // Connections accepted so far.
  int accepted() const;
  // Chunks received from clients and not forwarded yet (held by the delay,
  // or swallowed in silent mode and counted here until the client leaves).
  std::size_t held() const;

  // The plug-in INI file text of the Mysql section through the proxy, for
  // the database of the given name.
  std::string pluginIni(const std::string& database) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
