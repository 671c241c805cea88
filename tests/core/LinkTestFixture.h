// The core's own link listener (the one the managers are created with, whose
// sessions are ContentSessions) listening on a loopback port, on top of a
// core test fixture, and daemon stand-ins that connect to it. A watchdog
// bounds the whole test: a link that hangs (closing the listener and its
// sessions at the end, above all) is reported with its step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "ListenServer.h"
#include "StepWatchdog.h"

template <class Base>
class LinkFixture : public Base {
 protected:
  static constexpr const char* kKey = "link key text";
  static constexpr const char* kChallenge = "the challenge";

  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    watchdog_.step("opening the link listener");
    ListenServer* listener = nullptr;
    {
      zv::CoreLock lock;
      listener = ls;
    }
    ASSERT_NE(listener, nullptr);
    listener->setIP("127.0.0.1");
    listener->setKey(kKey);
    listener->setChallenge(kChallenge);
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
      port_ = linktest::FreePort();
      listener->setPort(port_);
      connected = listener->connectServer();
    }
    ASSERT_TRUE(connected);
    watchdog_.step("the test's own steps");
  }

  void TearDown() override {
    watchdog_.step("closing the link listener and its sessions, deleting the managers");
    Base::TearDown();
  }

  // A daemon stand-in, connected and (when asked) authenticated.
  std::unique_ptr<linktest::Peer> connectClient(bool authenticate = true) {
    auto client = std::make_unique<linktest::Peer>(kKey);
    EXPECT_TRUE(client->connect(port_));
    if (authenticate) {
      client->send("1!12!" + linktest::Md5Hex(kChallenge));
      EXPECT_EQ(client->next(), "1!12!~VALID~");
    }
    return client;
  }

  StepWatchdog watchdog_{std::chrono::seconds(60)};
  int port_ = 0;
};
