// 128-bit integers: room for sums, differences and products of 64-bit counters and sizes that
// must not overflow, and for the counter of the data files' cipher.
#pragma once

namespace velquorra::internal {

__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

}  // namespace velquorra::internal
