#pragma once

namespace lumiplot {

// The cores this process may run on, at least one: its processor affinity, as taskset or a
// container's cpuset narrows it, not every core of the machine.
unsigned usable_cores();

}  // namespace lumiplot
