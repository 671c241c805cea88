/*
 * Builds two colour conversion tables from the screen gamma, texture gamma, brightness and
 * overbright settings, and converts values through them. Before set-up, both conversions fall back
 * to plain linear scaling by 255. All state sits in one function-local static reached through
 * state().
 */
#include "mathlib.h"

#include <algorithm>
#include <cmath>

namespace {

// Steps of the linear-to-screen table.
constexpr int kLinearSteps = 1024;

struct MathLibState {
  bool initialised = false;
  float textureToLinear[256] = {};
  unsigned char linearToScreen[kLinearSteps] = {};
};

// The static is created on first use, so every function here shares the same tables.
MathLibState& state() {
  static MathLibState s;
  return s;
}

}  // namespace

void MathLib_Init(float gamma, float texGamma, float brightness, int overbright) {
  MathLibState& s = state();
  const float screenGamma = gamma > 0.1f ? gamma : 0.1f;
  const float textureGamma = texGamma > 0.1f ? texGamma : 0.1f;
  // Overbright values below 1 count as 1, so light is never scaled down.
  const float over = overbright >= 1 ? static_cast<float>(overbright) : 1.0f;
  // Brightness above 0 flattens the screen curve, as a brighter monitor
  // setting would.
  const float exponent = 1.0f / screenGamma * (1.0f - std::min(std::max(brightness, 0.0f), 0.9f));
  for (int i = 0; i < 256; ++i) {
    s.textureToLinear[i] = std::pow(static_cast<float>(i) / 255.0f, textureGamma);
  }
  for (int i = 0; i < kLinearSteps; ++i) {
    // Light above 1 / overbright saturates the screen.
    const float linear = std::min(1.0f, static_cast<float>(i) / (kLinearSteps - 1) * over);
    s.linearToScreen[i] = static_cast<unsigned char>(std::lround(255.0f * std::pow(linear, exponent)));
  }
  s.initialised = true;
}

bool MathLib_Initialized() { return state().initialised; }

float TextureToLinear(int c) {
  c = std::min(std::max(c, 0), 255);
  // The clamp keeps the index within 0..255 in both branches.
  return state().initialised ? state().textureToLinear[c] : static_cast<float>(c) / 255.0f;
}

int LinearToScreenGamma(float f) {
  const float clamped = std::min(std::max(f, 0.0f), 1.0f);
  if (!state().initialised) return static_cast<int>(std::lround(clamped * 255.0f));
  // The index truncates, so f=0.5 gives 511.5, which reads step 511.
  return state().linearToScreen[static_cast<int>(clamped * (kLinearSteps - 1))];
}
