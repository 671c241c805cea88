// The maker's addresses the daemon shows: in its banner, the prefix of game
// servers' answers, the real-name field of its IRC registration and the info
// and advert texts.
#pragma once

namespace zv {

constexpr const char* kWebAddress = "www.zelvarin.net";
constexpr const char* kForumAddress = "forum.zelvarin.net";

}  // namespace zv
