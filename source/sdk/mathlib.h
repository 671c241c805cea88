// Zelvarin's own minimal stand-in for the Source engine API: vectors.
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
