// Zelvarin's own minimal stand-in for the Source engine API: the recipients
// of a user message.
#pragma once

class IRecipientFilter {
 public:
  virtual ~IRecipientFilter() = default;
  virtual bool IsReliable() const = 0;
  virtual bool IsInitMessage() const = 0;
  virtual int GetRecipientCount() const = 0;
  // Entity index of the i-th recipient; -1 outside 0..count - 1.
  virtual int GetRecipientIndex(int slot) const = 0;
};
