// Ban and gag synchronisation between the engine's ban list and the shared
// banned and gagged tables.
#pragma once

#include <mysql.h>

// The whole synchronisation over its own connection; runs at the end of the
// map-start reload and on the server command zv_reload. Queues it for the
// database worker and returns at once (DatabaseWorker.h).
void zv_Reload();

// Its steps, in this order, on one connection. updateAndDoTempBans is true
// when it wrote the ban file (first run only), which the run then executes.
bool updateAndDoTempBans(MYSQL* connection);
void doUnbans(MYSQL* connection);
void doRemove(MYSQL* connection);
void updateAndDoTempGags(MYSQL* connection);
void doGagRemove(MYSQL* connection);

namespace zv {

// The synchronisation itself, on the calling thread: the database worker's
// side of zv_Reload (and the end of the map-start reload, on the worker).
// Never under the core mutex.
void runBanSyncNow();

// Called after each selection of rows to apply (bans, unbans) and before
// those rows are marked as dealt with; null removes it. Tests use it to
// change the table in between, as another server may.
void setSyncSelectHookForTests(void (*hook)());

}  // namespace zv
