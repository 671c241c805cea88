// Zelvarin's own minimal stand-in for the Source engine API: the engine's
// uniform random stream.
#pragma once

#define VENGINE_SERVER_RANDOM_INTERFACE_VERSION "VEngineRandom001"

class IUniformRandomStream {
 public:
  virtual ~IUniformRandomStream() = default;
  virtual void SetSeed(int seed) = 0;
  virtual float RandomFloat(float low, float high) = 0;
  // A number from low to high, both included.
  virtual int RandomInt(int low, int high) = 0;
};
