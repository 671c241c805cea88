// The recipients of one user message of the plug-in: built on the stack,
// filled, handed to the engine and dropped when the message ends. Never
// reliable, never an init message.
#pragma once

#include <vector>

#include "irecipientfilter.h"

class MRecipientFilter : public IRecipientFilter {
 public:
  MRecipientFilter() = default;
  ~MRecipientFilter() override = default;

  bool IsReliable() const override { return reliable; }
  bool IsInitMessage() const override { return initMessage; }
  int GetRecipientCount() const override { return static_cast<int>(recipients.size()); }
  int GetRecipientIndex(int slot) const override;

  // Appends the index unless it is in the list already.
  void AddRecipient(int index);
  // Replaces the list by every index 1..max whose entity exists and is not
  // marked free, in ascending order.
  void AddAllPlayers(int max);

 private:
  bool reliable = false;
  bool initMessage = false;
  std::vector<int> recipients;
};
