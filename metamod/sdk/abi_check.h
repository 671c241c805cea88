// Checks of the binary layout of the interfaces we do not own. The Half-Life 1
// dedicated server is a 32-bit i386 process; the same declarations are also
// compiled for x86-64 (tests, sanitizers), where pointers are 8 bytes wide and
// every field after a pointer moves. Each check names both expected values
// and the build picks the one of its word size, so a field or slot that moves
// fails the build on either.
#pragma once

#include <cstddef>

#define ZV_ABI_EXPECT(i386, x86_64) (sizeof(void*) == 4 ? static_cast<std::size_t>(i386) : static_cast<std::size_t>(x86_64))

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "a 32-bit or 64-bit build");

// The size of a record.
#define ZV_ABI_SIZE(type, i386, x86_64) \
  static_assert(sizeof(type) == ZV_ABI_EXPECT(i386, x86_64), "size of " #type)

// The byte offset of one field of a record.
#define ZV_ABI_FIELD(type, field, i386, x86_64) \
  static_assert(offsetof(type, field) == ZV_ABI_EXPECT(i386, x86_64), "offset of " #type "::" #field)
