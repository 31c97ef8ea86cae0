#pragma once
// The well-known UDP ports of the suite's processes.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// The port of a process socket name ("ZOR_CMD" is 4001, ...). Names match
// exactly, letter case and length included; any other name gives 0.
uint16_t PortOf(std::string_view name);

// The port the operator GUI listens on; it has no entry in the table.
constexpr uint16_t kGuiPort = 4002;

// The watchdog's port and the grid server's HTTP (TCP) port.
constexpr uint16_t kWatchdogPort = 33455;
constexpr uint16_t kGridServerPort = 9091;

// Every entry of the table, name and port, in table order.
std::vector<std::pair<std::string_view, uint16_t>> PortTableEntries();
