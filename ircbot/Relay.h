// The daemon's links to the game servers.
//
// RelayNode is one link: a connecting AES endpoint that authenticates with
// the MD5 of the shared challenge, keeps the connection alive and turns every
// packet the plug-in sends back ("tag!code!payload") into a line for IRC
// through the bot. Relay is the set of nodes: it finds them by id or name,
// sends a request to one node (a dropped link is reopened first, by a thread
// of the node's own while the request waits), passes a ban from one game
// server on to all the others, and reopens or closes all links.
//
// Peers are not trusted: a packet whose tag is not printable ASCII or whose
// code is not a plain decimal number ends the link; a relayed ban must be a
// safe steam id and a number of minutes from an authenticated link; text put
// into an IRC line loses CR, LF and NUL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DaemonConfig.h"
#include "ICommunicate.h"
#include "IRelay.h"
#include "IZelvarinBot.h"
#include "KeepAliveThread.h"
#include "StringEx.h"

class LinkOpenThread;

class RelayNode : public ICommunicateClient {
 public:
  // Link packet codes (the plug-in's side answers with the same tag).
  enum Code {
    kKeepAlive = 1,
    kKeepAliveAnswer = 2,
    kCurrentMap = 6,
    kNextMap = 7,
    kKick = 8,
    kGag = 9,
    kBan = 10,
    kPlayerList = 11,
    kAuthenticate = 12,
    kRelayedBan = 13,
  };
  static constexpr int kDefaultMask = 16;
  // Requests that wait at the most for a link being opened.
  static constexpr std::size_t kMaxWaiting = 64;

  RelayNode();
  ~RelayNode() override;

  void setId(int id) { id_.store(id); }
  int getId() const { return id_.load(); }
  void setName(const StringEx& name);
  StringEx getName() const;
  void setChallenge(const StringEx& challenge);
  StringEx getChallenge() const;
  void setKickMask(int mask) { kickMask_.store(mask); }
  void setGagMask(int mask) { gagMask_.store(mask); }
  void setBanMask(int mask) { banMask_.store(mask); }
  int getKickMask() const { return kickMask_.load(); }
  int getGagMask() const { return gagMask_.load(); }
  int getBanMask() const { return banMask_.load(); }
  void setBot(IZelvarinBot* bot) { bot_.store(bot); }
  IZelvarinBot* getBot() const { return bot_.load(); }
  void setRelay(IRelay* relay) { relay_.store(relay); }
  IRelay* getRelay() const { return relay_.load(); }
  void setKeepAliveSchedule(const KeepAliveSchedule& schedule);
  KeepAliveSchedule getKeepAliveSchedule() const;

  // The mask a command code needs here (kick, gag, ban; all three together
  // for the player list; 0 for the map codes), and whether a staff level
  // holds it. A mask configured as something other than a number is never
  // held.
  int requiredMask(int code) const;
  bool permits(int code, int level) const;

  // True when the plug-in accepted the challenge on the current connection.
  bool isAuthenticated() const;

  // Queues the authentication packet ("<id>!12!<md5 of the challenge>") and
  // (re)starts the keep-alive.
  void authenticate();
  // Queues the keep-alive packet "NONE!1!NONE".
  void sendKeepAlive();
  // Closes the link and stops the keep-alive.
  void stopKeepAlive();
  bool keepAliveRunning() const;

  // Every packet of the plug-in, on the node's receive worker.
  void processMessage(StringEx text) override;
  // Queues a request of a staff command (remembered for the console line
  // that says the game server closed the link).
  void addRequest(const StringEx& request);

  // A staff command's request, from any thread; never waits for the network.
  // On a link that is up it is queued at once. Otherwise it waits on the
  // node, in order, while a thread of the node's own opens and authenticates
  // the link, and then follows the authentication packet; when the link
  // cannot be opened the waiting requests are dropped and said on the
  // console, and the next request tries again. Beyond kMaxWaiting waiting
  // requests one is dropped and said, and so is every request once the
  // link is closed for good (closeLink).
  void request(const StringEx& request);
  // On the calling thread: stops the opener under way, closes the link,
  // stops the keep-alive, opens and authenticates the link again. Requests
  // made meanwhile wait, and follow the authentication, or are dropped and
  // said when the link cannot be opened (the result is then false). A link
  // closed for good is not opened again.
  bool reopen();
  // Closes the link for good (the daemon stops): stops the opener under
  // way, drops the requests waiting for it (said on the console), closes
  // the link and stops the keep-alive. From then on no request and no
  // reopen opens the link: a request is dropped and said.
  void closeLink();
  // The opener's work (LinkOpenThread): opens and authenticates the link
  // unless it is up, then settles the waiting requests; ends at once,
  // leaving them, when stop is raised.
  void openForWaiting(const StopSignal& stop);

  // The keep-alive's bookkeeping (KeepAliveThread).
  // The oldest unanswered keep-alive counts.
  void noteKeepAliveSent(std::uint64_t tick) {
    std::uint64_t none = 0;
    keepAliveSentAt_.compare_exchange_strong(none, tick + 1);
  }
  bool keepAliveOverdue(std::uint64_t tick, int timeoutTicks) const;

 private:
  void reply(const StringEx& tag, StringEx text);
  // Says on the console that the game server closed the link.
  void onPeerClosed() override;
  void relayBan(const StringEx& payload, std::uint64_t connection);
  void dropAndClose(const char* what);
  // Requests wait from beginHold to endHold (a reopen or close on the
  // calling thread); beginHold stops the opener under way and waits for it.
  // Held for good, the link takes no request any more.
  void beginHold(bool forGood);
  // The count of waiting requests dropped (see settleWaiting) when this
  // was the last hold; a link closed for good drops them all.
  std::size_t endHold(bool opened);
  // Under waitingMutex_: the waiting requests queued in order (opened) or
  // dropped; the count dropped.
  std::size_t settleWaiting(bool opened);
  // Says that the waiting requests were dropped: the link cannot be
  // reached, or is closed for good.
  void sayDropped(std::size_t dropped) const;
  void sayNotSent(const StringEx& request, const StringEx& why) const;

  std::atomic<int> id_{0};
  mutable std::mutex textMutex_;
  StringEx name_;       // under textMutex_
  StringEx challenge_;  // under textMutex_
  StringEx lastRequest_;  // under textMutex_; the last staff request queued
  std::chrono::steady_clock::time_point lastRequestAt_;  // under textMutex_
  KeepAliveSchedule schedule_;  // under textMutex_
  std::atomic<int> kickMask_{kDefaultMask};
  std::atomic<int> gagMask_{kDefaultMask};
  std::atomic<int> banMask_{kDefaultMask};
  // The connection on which the plug-in accepted the challenge (0: none).
  std::atomic<std::uint64_t> authenticatedOn_{0};
  std::atomic<IZelvarinBot*> bot_{nullptr};
  std::atomic<IRelay*> relay_{nullptr};

  // Keep-alive sent at tick (stored + 1; 0 when none is outstanding).
  std::atomic<std::uint64_t> keepAliveSentAt_{0};

  // Runs a reopen sequence (close, open, authenticate ...) of this node one
  // at a time.
  std::mutex reopenMutex_;
  mutable std::mutex keepAliveMutex_;
  std::unique_ptr<KeepAliveThread> keepAlive_;  // under keepAliveMutex_

  // Never held while the network or a thread is waited for (a finished
  // opener is joined under it: it only returns). Taken before the
  // connection's and the texts' locks.
  std::mutex waitingMutex_;
  std::deque<StringEx> waiting_;            // under waitingMutex_
  std::unique_ptr<LinkOpenThread> opener_;  // under waitingMutex_; the last one started
  bool opening_ = false;                    // under waitingMutex_; opener_ works for waiting_
  int holds_ = 0;                           // under waitingMutex_; reopens and closes under way
  std::atomic<bool> closed_{false};         // set under waitingMutex_; closed for good (closeLink)
};

class Relay : public IRelay {
 public:
  Relay() = default;
  // Closes every link for good and stops every keep-alive.
  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // A new node with the next id, the name and this relay. No check for a
  // taken name (findByName first).
  RelayNode* add(const StringEx& name);
  RelayNode* findByName(const StringEx& name) const;
  RelayNode* findById(int id) const;
  int size() const;
  RelayNode* getItem(int index) const;

  bool broadcast(int excludedId, StringEx message) override;
  // Queues the message on node id (RelayNode::request: when its link is
  // down the message waits while the node's own thread reopens and
  // authenticates it). Never waits for the network. False when no node has
  // the id.
  bool send(int id, const StringEx& message);
  // Closes, stops the keep-alive, reopens and (when open) authenticates the
  // node at index (RelayNode::reopen); every node in order.
  void reconnect(int index);
  void reconnectAll();
  // Closes every link for good (at quit and at the relay's end) and stops
  // every keep-alive and opener (RelayNode::closeLink): from then on no
  // request or reconnect opens a link.
  void closeAll();

  // A node set up from one server section (name, address, masks, key,
  // challenge, AES channel, the bot); nullptr when the name is taken.
  RelayNode* configure(const daemonconfig::ServerSettings& settings, IZelvarinBot* bot);
  // Every server section of the file: configured, opened and, when open,
  // authenticated. Returns the N of the first missing or incomplete section.
  int loadServers(const StringEx& path, IZelvarinBot* bot);

  // The schedule given to nodes created from now on.
  void setKeepAliveSchedule(const KeepAliveSchedule& schedule);

 private:
  std::vector<RelayNode*> nodes() const;

  mutable std::mutex mutex_;
  int counter_ = 0;
  std::unordered_map<StringEx, RelayNode*, StringHasher> byName_;
  std::unordered_map<int, RelayNode*> byId_;
  std::vector<std::unique_ptr<RelayNode>> list_;
  KeepAliveSchedule schedule_;
};
