// The priority background work runs at. A leaf header: the platform layer takes it too.
#pragma once

namespace dustpail {

// The priority background work runs at (jobs, the worker pool's threads, slow readings done
// inside a command): `utility` (nice 10 and the lowest best-effort I/O priority), or `normal`,
// the priority of the thread that starts it.
enum class Background { utility, normal };

}  // namespace dustpail
