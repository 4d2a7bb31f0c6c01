#pragma once
// The machine's serial ports, as the platform backend provides them.
#include <filesystem>
#include <memory>

#include "device/serial_port.h"

namespace velmora {

// On Linux the ports are the entries of <sysfs_root>/class/tty, opened as <dev_root>/<name>;
// both roots are parameters so that tests can point them at a fixture tree.
std::unique_ptr<SerialPorts> make_serial_ports(std::filesystem::path sysfs_root = "/sys",
                                               std::filesystem::path dev_root = "/dev");

}  // namespace velmora
