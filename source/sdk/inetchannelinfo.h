// Zelvarin's own minimal stand-in for the Source engine API: a client's
// network channel statistics.
#pragma once

#define FLOW_OUTGOING 0
#define FLOW_INCOMING 1

class INetChannelInfo {
 public:
  virtual ~INetChannelInfo() = default;
  // Average latency of one direction, in seconds.
  virtual float GetAvgLatency(int flow) const = 0;
  // Average packet loss of one direction, 0..1.
  virtual float GetAvgLoss(int flow) const = 0;
};
