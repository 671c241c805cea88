/*
 * Holds one message's recipient indices in insertion order, without duplicates, and answers the
 * engine's count and per-slot reads from that list.
 */
#include "MRecipientFilter.h"

#include <algorithm>

#include "SourceGlobals.h"

int MRecipientFilter::GetRecipientIndex(int slot) const {
  // A slot outside 0..count-1 yields -1 instead of reading past the list.
  if (slot < 0 || slot >= GetRecipientCount()) return -1;
  return recipients[static_cast<size_t>(slot)];
}

void MRecipientFilter::AddRecipient(int index) {
  if (std::find(recipients.begin(), recipients.end(), index) == recipients.end()) recipients.push_back(index);
}

void MRecipientFilter::AddAllPlayers(int max) {
  recipients.clear();
  // Without the engine the list stays empty, so the message reaches no one.
  if (engine == nullptr) return;
  for (int i = 1; i <= max; ++i) {
    edict_t* e = engine->PEntityOfEntIndex(i);
    if (e != nullptr && !e->IsFree()) recipients.push_back(i);
  }
}
