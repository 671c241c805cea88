// The database worker: the one thread of a plug-in that talks to the
// database on behalf of the engine thread, the timer thread and the link
// threads.
//
// - Nobody who holds the core mutex, and nothing on the engine thread, waits
//   for the database. Callers queue their database work here and return.
// - The worker never takes the core mutex. What its work has for the engine
//   or the managers goes back through zv::runOnEngineThread; those calls run
//   at the engine thread's next frame, in order, under the core mutex.
// - Rows (the inserts that record sanctions, votes and reports) are written
//   in the order they were queued. The values of a row are taken when it is
//   queued; its statements are built on the worker's connection, so that
//   every text goes through that connection's escaping.
// - A row the database cannot take now (no connection, connection lost,
//   database switched off by the failure counter) stays queued, in order,
//   and is written once the database answers again: after the next
//   successful connect of any work, a new row, or the probe at map start.
//   At most kMaxQueuedRows rows wait; beyond that the oldest is dropped and
//   written to the error log, a block of its own per row (and one server log
//   line per overflow). A row the server refuses (a server error) is logged
//   and counted like any failed statement, and not retried.
// - Tasks (the map-start reload, the ban synchronisation) run once each, in
//   queue order, after the rows queued before them could be written or held.
// - The worker starts with the first queued work (nothing runs at load; when
//   the system cannot start a thread, that is logged once and the work waits
//   in the queue for the next work queued, at the latest the next map
//   start's probe) and stops when the plug-in is unloaded (the Source
//   plug-in's Unload) or its managers are deleted, whichever comes first:
//   zv::dbStopWorker waits a bounded time for what is queued, then drops the
//   rest, writing each dropped row to the error log. The thread ends the
//   client library's per-thread state as it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <mysql.h>

#include "StringEx.h"

namespace zv {

// Rows allowed to wait for the database.
constexpr std::size_t kMaxQueuedRows = 10000;
// What zv_DestroyManagers waits for the queue at unload.
constexpr std::chrono::milliseconds kWorkerStopWait{2000};

// One statement of a row, built on the connection that runs it (null: for
// the error log, escaped without a connection).
using DbStatement = std::function<StringEx(MYSQL* connection)>;

// One action's rows: its statements, run in order on one connection, and
// the server log line written (once) when no connection can be opened for
// it (null: nothing is logged).
struct DbRow {
  std::vector<DbStatement> statements;
  const char* failureLine = nullptr;
};

// Queues a row (from any thread; never waits for the database).
void dbQueueRow(DbRow row);

// Queues a task for the worker thread (from any thread). The task opens its
// own connection and hands its results to the engine thread.
void dbQueueTask(const char* what, std::function<void()> task);

// Map start: when the failure counter switched the database off, one
// connect is tried and switches it on again when the database answers;
// then the rows waiting for the database are tried again.
void dbMapStart();

// Allows work again after dbStopWorker (zv_CreateManagers).
void dbOpenWorker();
// Waits up to `wait` for the queued work, then drops what is left (each row
// logged) and ends the thread. Never under the core mutex.
void dbStopWorker(std::chrono::milliseconds wait = kWorkerStopWait);

// ---- Tests and diagnostics ------------------------------------------------
// Waits until the worker has nothing it can do now: no task left and every
// row written or waiting for the database. False when the time ran out.
bool dbWaitIdle(std::chrono::milliseconds timeout);
// Rows queued and not written yet (waiting ones included).
std::size_t dbQueuedRows();

}  // namespace zv
