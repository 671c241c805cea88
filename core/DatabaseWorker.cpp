// The database worker thread: rows written in order, held while the
// database does not answer; tasks run once each. See DatabaseWorker.h.
#include "DatabaseWorker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Database.h"
#include "EngineAccess.h"
#include "Helpers.h"

namespace zv {

namespace {

// Times in a row one statement may lose the connection before it is taken
// for the cause (a statement the server drops the connection for) and
// dropped, so that it cannot block the rows behind it for good.
constexpr int kMaxLossesPerStatement = 3;

struct QueuedRow {
  DbRow row;
  std::size_t next = 0;     // statements already written (or refused)
  bool attempted = false;   // a connect was tried on its behalf
  int losses = 0;           // connections lost on statement `next`
};

struct Task {
  const char* what;
  std::function<void()> run;
};

struct Worker {
  std::mutex lock;
  std::condition_variable wake;  // work arrived, or stop
  std::condition_variable idle;  // nothing the worker can do now
  std::deque<QueuedRow> rows;
  std::deque<Task> tasks;
  bool rowInFlight = false;  // a row is out of `rows`, being written
  bool held = false;         // the rows wait for the database
  bool busy = false;
  bool overflowLogged = false;
  bool closed = false;   // stopped: new work is refused
  bool startFailed = false;  // the last start of the thread failed
  bool abandon = false;  // the thread ends after what it is doing
  std::thread thread;

  bool nothingToDo() const { return tasks.empty() && (rows.empty() || held) && !busy && !rowInFlight; }

  ~Worker() {
    std::unique_lock<std::mutex> l(lock);
    abandon = true;
    wake.notify_all();
    l.unlock();
    if (thread.joinable()) thread.join();
  }
};

Worker& worker() {
  static Worker w;
  return w;
}

// A block of the error log that holds statements never written: a heading
// line that sets the session the statements need (the plug-in's
// non-strict session and its character set), one whole line per statement,
// escaped without a connection and ending in ";", and an end line. The
// heading and the end line are SQL comments, which the client skips, so the
// block from its heading to its end line, fed to the mariadb client as a
// file, writes the rows once as it stands; the log goes on after it, so the
// end line says where to stop. Each block is complete when written: the
// rows dropped together (at unload), one row queued after unload, one row
// dropped because the queue was full (one at a time across an overflow), or
// one statement that lost its connection every time (one at a time across an
// outage). It is appended in one piece, so that no other line of the log,
// nor another block, lands inside it.
class DroppedBlock {
 public:
  explicit DroppedBlock(const char* why) : why_(why) {}

  // Statements [from, to) of a row.
  void add(const QueuedRow& queued, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      text_ += "/* Database row dropped (";
      text_ += why_;
      text_ += ") */ ";
      text_ += queued.row.statements[i](nullptr);
      text_ += ";\n";
    }
  }

  // The statements of a row not written yet.
  void add(const QueuedRow& queued) { add(queued, queued.next, queued.row.statements.size()); }

  // Appends the block to the error log, when it holds a statement.
  void write() const {
    if (text_.empty()) return;
    HLPR_WriteToErrorLog(
        "/* Database rows dropped (%s), to run by hand once, from this line to its end line */ %s; SET NAMES "
        "%s;\n%s/* End of the database rows dropped (%s) */\n",
        why_, kSessionSqlMode, kCharset, text_.c_str(), why_);
  }

 private:
  const char* why_;
  StringEx text_;
};

// The statements of the rows not written yet, as one block.
void logDroppedRows(const std::deque<QueuedRow>& rows, const char* why) {
  DroppedBlock block(why);
  for (const QueuedRow& queued : rows) block.add(queued);
  block.write();
}

// The statements of one row not written yet, as a block of its own.
void logDroppedRow(const QueuedRow& queued, const char* why) {
  DroppedBlock block(why);
  block.add(queued);
  block.write();
}

// The connect attempt that just failed was made for the oldest row that has
// not had one yet; that row's failure line is logged. True when another row
// that has not had an attempt is waiting (it gets its own attempt, as every
// action once opened its own connection).
bool blameFailedConnect() {
  Worker& w = worker();
  const char* line = nullptr;
  bool more = false;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    bool blamed = false;
    for (QueuedRow& queued : w.rows) {
      if (queued.attempted) continue;
      if (!blamed) {
        queued.attempted = true;
        line = queued.row.failureLine;
        blamed = true;
      } else {
        more = true;
        break;
      }
    }
    if (!blamed || !more) w.held = true;
  }
  if (line != nullptr) UTIL_LogPrintf("%s", line);
  return more;
}

// Writes the queued rows in order over one connection, until none is left,
// the database does not answer (the rows are held) or the worker stops.
void writeRows() {
  Worker& w = worker();
  MYSQL* connection = nullptr;
  bool open = false;
  for (;;) {
    if (!open) {
      if (connection != nullptr) mysql_close(connection);
      connection = nullptr;
      {
        std::lock_guard<std::mutex> guard(w.lock);
        if (w.abandon || w.rows.empty()) break;
      }
      open = UTIL_OpenSQL(connection);
      if (!open) {
        if (blameFailedConnect()) continue;
        break;
      }
    }

    QueuedRow current;
    {
      std::lock_guard<std::mutex> guard(w.lock);
      if (w.abandon || w.rows.empty()) break;
      current = std::move(w.rows.front());
      w.rows.pop_front();
      w.rowInFlight = true;
    }

    bool keep = false;
    while (current.next < current.row.statements.size()) {
      // Switched off (by this row's last failure, or before): the rest of
      // the row waits, from the statement not written yet.
      if (sqlDisabled()) {
        open = false;
        keep = true;
        break;
      }
      if (UTIL_ExecuteQuery(connection, current.row.statements[current.next](connection))) {
        ++current.next;
        current.losses = 0;
        continue;
      }
      const unsigned int error = mysql_errno(connection);
      if (error != 0 && !sqlConnectionError(error)) {
        // The server refused the statement: logged and counted, not retried.
        ++current.next;
        current.losses = 0;
        continue;
      }
      // The connection is gone: the statement goes again on a new one,
      // before everything behind it, unless it lost the connection every
      // time. Nothing more is sent down this one.
      open = false;
      const bool notSent = error == 0 && sqlDisabled();
      if (!notSent && ++current.losses >= kMaxLossesPerStatement) {
        DroppedBlock block("the connection was lost on it every time");
        block.add(current, current.next, current.next + 1);
        block.write();
        ++current.next;
        current.losses = 0;
      }
      keep = current.next < current.row.statements.size();
      break;
    }

    std::lock_guard<std::mutex> guard(w.lock);
    w.rowInFlight = false;
    if (keep) {
      w.rows.push_front(std::move(current));
    } else if (w.rows.size() < kMaxQueuedRows) {
      w.overflowLogged = false;
    }
    if (sqlDisabled()) {
      w.held = true;
      break;
    }
  }
  if (connection != nullptr) mysql_close(connection);
}

void runTask(Task& task) {
  try {
    task.run();
  } catch (const std::exception& e) {
    UTIL_LogPrintf("[ZELVARIN] Database work (%s) failed: %s\n", task.what, e.what());
  } catch (...) {
    UTIL_LogPrintf("[ZELVARIN] Database work (%s) failed.\n", task.what);
  }
}

void workerMain() {
  Worker& w = worker();
  std::unique_lock<std::mutex> l(w.lock);
  for (;;) {
    if (w.abandon) break;
    if (!w.rows.empty() && !w.held) {
      w.busy = true;
      l.unlock();
      writeRows();
      l.lock();
      w.busy = false;
      continue;
    }
    if (!w.tasks.empty()) {
      Task task = std::move(w.tasks.front());
      w.tasks.pop_front();
      w.busy = true;
      const unsigned long connectsBefore = sqlConnectsMade();
      l.unlock();
      runTask(task);
      task = Task{};  // its captures go here, on the worker
      l.lock();
      w.busy = false;
      // The task reached the database: the held rows are tried again.
      if (w.held && sqlConnectsMade() != connectsBefore) w.held = false;
      continue;
    }
    w.idle.notify_all();
    w.wake.wait(l);
  }
  w.idle.notify_all();
  l.unlock();
  // The client library's state of this thread goes with it.
  mysql_thread_end();
}

// Starts the thread when it does not run. Called with the lock held. When
// the system cannot start a thread the work stays queued and the next work
// queued (at the latest the probe of the next map start) tries again; the
// reason is returned once per run of failures, for the caller to log outside
// the lock.
std::string startLocked(Worker& w) {
  if (w.thread.joinable()) return std::string();
  w.abandon = false;
  try {
    w.thread = std::thread(workerMain);
  } catch (const std::system_error& e) {
    if (w.startFailed) return std::string();
    w.startFailed = true;
    return e.what();
  }
  w.startFailed = false;
  return std::string();
}

void logStartFailure(const std::string& why) {
  if (why.empty()) return;
  UTIL_LogPrintf("[ZELVARIN] The database worker could not be started (%s); its work waits for the next try.\n",
                 why.c_str());
}

}  // namespace

void dbQueueRow(DbRow row) {
  Worker& w = worker();
  QueuedRow queued;
  queued.row = std::move(row);
  bool closed = false;
  bool dropped = false;
  bool overflow = false;  // the first row dropped since the queue was last below its bound
  std::string startFailure;
  QueuedRow oldest;  // dropped: logged and freed outside the lock
  {
    std::lock_guard<std::mutex> guard(w.lock);
    closed = w.closed;
    if (!closed) {
      if (w.rows.size() + (w.rowInFlight ? 1 : 0) >= kMaxQueuedRows && !w.rows.empty()) {
        oldest = std::move(w.rows.front());
        w.rows.pop_front();
        dropped = true;
        overflow = !w.overflowLogged;
        w.overflowLogged = true;
      }
      w.rows.push_back(std::move(queued));
      w.held = false;  // a new row: its own connect attempt
      startFailure = startLocked(w);
      w.wake.notify_all();
    }
  }
  logStartFailure(startFailure);
  if (closed) {
    logDroppedRow(queued, "queued after unload");
    return;
  }
  if (dropped) logDroppedRow(oldest, "the database queue was full");
  if (overflow) {
    UTIL_LogPrintf(
        "[ZELVARIN] Database queue full (%zu rows wait for the database): the oldest rows are dropped, each to the "
        "error log as SQL to run by hand.\n",
        kMaxQueuedRows);
  }
}

void dbQueueTask(const char* what, std::function<void()> task) {
  Worker& w = worker();
  bool closed = false;
  std::string startFailure;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    closed = w.closed;
    if (!closed) {
      w.tasks.push_back(Task{what, std::move(task)});
      startFailure = startLocked(w);
      w.wake.notify_all();
    }
  }
  logStartFailure(startFailure);
  if (closed) UTIL_LogPrintf("[ZELVARIN] Database work (%s) dropped: the plug-in is unloading.\n", what);
}

void dbMapStart() {
  dbQueueTask("map-start probe", [] {
    probeSwitchedOffDatabase();
    Worker& w = worker();
    std::lock_guard<std::mutex> guard(w.lock);
    w.held = false;
  });
}

void dbOpenWorker() {
  Worker& w = worker();
  std::lock_guard<std::mutex> guard(w.lock);
  w.closed = false;
}

void dbStopWorker(std::chrono::milliseconds wait) {
  Worker& w = worker();
  std::deque<QueuedRow> rows;
  std::deque<Task> tasks;
  std::thread thread;
  {
    std::unique_lock<std::mutex> l(w.lock);
    w.closed = true;
    if (w.thread.joinable()) {
      w.wake.notify_all();
      w.idle.wait_for(l, wait, [&w] { return w.nothingToDo(); });
      w.abandon = true;
      w.wake.notify_all();
      thread = std::move(w.thread);
    }
  }
  // The row being written when the time ran out is finished or put back.
  if (thread.joinable()) thread.join();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    rows.swap(w.rows);
    tasks.swap(w.tasks);
    w.held = false;
    w.rowInFlight = false;
    w.overflowLogged = false;
    w.abandon = false;
  }
  logDroppedRows(rows, "unload");
  for (const Task& task : tasks) UTIL_LogPrintf("[ZELVARIN] Database work (%s) dropped at unload.\n", task.what);
  if (!rows.empty()) {
    UTIL_LogPrintf("[ZELVARIN] %zu database rows could not be written before unload; they are in the error log.\n",
                   rows.size());
  }
}

bool dbWaitIdle(std::chrono::milliseconds timeout) {
  Worker& w = worker();
  std::unique_lock<std::mutex> l(w.lock);
  return w.idle.wait_for(l, timeout, [&w] { return w.nothingToDo(); });
}

std::size_t dbQueuedRows() {
  Worker& w = worker();
  std::lock_guard<std::mutex> guard(w.lock);
  return w.rows.size() + (w.rowInFlight ? 1 : 0);
}

}  // namespace zv
