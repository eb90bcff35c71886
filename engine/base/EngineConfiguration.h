// Which configuration of the engine a build is. The engine's sources build
// twice: the current engine, and with VEK_OLDER_ENGINE=1 the older one, which
// is still delivered. Where the older configuration behaves differently the
// code branches on k_bOlderEngine with if constexpr, so both paths compile
// in both builds; only what the older build has none of at all (a function
// of the current engine alone) is left out with #if !VEK_OLDER_ENGINE.
#pragma once

#ifndef VEK_OLDER_ENGINE
#define VEK_OLDER_ENGINE 0
#endif

namespace engine {

inline constexpr bool k_bOlderEngine = VEK_OLDER_ENGINE != 0;

}  // namespace engine
