// Zelvarin's own minimal stand-in for the Source engine API: vectors and the
// math library's colour set-up.
//
// These headers are ours. They declare only what the core's Source bodies
// and the Source plug-in use, with the names those bodies call, so that the
// core compiles and runs against the tests' in-memory engine exactly as it
// will against the real engine adapter.
#pragma once

// A point or direction in world units.
struct Vector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vector() = default;
  Vector(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  Vector operator+(const Vector& o) const { return Vector(x + o.x, y + o.y, z + o.z); }
  Vector operator-(const Vector& o) const { return Vector(x - o.x, y - o.y, z - o.z); }
  Vector& operator+=(const Vector& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vector& o) const { return !(*this == o); }
};

// Pitch, yaw and roll in degrees.
struct QAngle {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  QAngle() = default;
  QAngle(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  bool operator==(const QAngle& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const QAngle& o) const { return !(*this == o); }
};

// The math library's set-up, which every module that carries the library
// runs once before using it (a server plug-in in Load): the gamma of the
// screen and of textures, the brightness and the overbright factor from
// which it builds its colour conversion tables. The state is the module's
// own (each module links its own copy of the library).
void MathLib_Init(float gamma, float texGamma, float brightness, int overbright);
// True once MathLib_Init ran in this module.
bool MathLib_Initialized();
// A texture byte (0..255) as a linear intensity (0..1), and a linear
// intensity as a byte for the screen, by the tables of MathLib_Init (before
// it: the identity).
float TextureToLinear(int c);
int LinearToScreenGamma(float f);
