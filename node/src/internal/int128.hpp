// 128-bit integers: room for sums, differences and products of 64-bit counters and sizes that
// must not overflow, and for the counter of the data files' cipher.
#pragma once

namespace velquorra::internal {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

}  // namespace velquorra::internal
