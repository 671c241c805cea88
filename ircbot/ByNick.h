// Entries kept per nick in the order they came (waiting commands, queued
// lines): when a person changes nick, hers follow her new nick.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "StringEx.h"

// Moves the entries of nick from to nick to, merged with any that nick has
// already by their order (each entry has an ascending "order": when it
// came). Returns the new nick's entries, or nullptr when from had none.
template <typename Map>
typename Map::mapped_type* moveToNick(Map& byNick, const StringEx& from, const StringEx& to) {
  if (from == to) return nullptr;
  const auto it = byNick.find(from);
  if (it == byNick.end()) return nullptr;
  typename Map::mapped_type moved = std::move(it->second);
  byNick.erase(it);
  typename Map::mapped_type& into = byNick[to];
  const std::ptrdiff_t had = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  std::inplace_merge(into.begin(), into.begin() + had, into.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
  return &into;
}
