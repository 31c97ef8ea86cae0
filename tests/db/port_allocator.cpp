// Helper of the port allocation tests: logs in to the suite database of the
// calling test (its environment names the data source), prints "ready",
// waits until the go file exists so that several copies allocate together,
// then allocates ports and prints each on its own line.
//
//   port_allocator <count> <go file>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "DBoperations.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: port_allocator <count> <go file>\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    const std::filesystem::path go = argv[2];

    CDBoperations db("ZOR");
    if (db.connectDatabase("ZPELDB", "peluser", "tolbex4", nullptr) != 0 ||
        db.SqliteHandle() == nullptr) {
        std::printf("error\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Bounded: a test that never gives the word must not leave this behind.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ignored;
    while (!std::filesystem::exists(go, ignored)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "port_allocator: no go file %s\n", argv[2]);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (long i = 0; i < count; ++i) {
        int port = 0;
        db.allocateSounderPort(port);
        std::printf("%d\n", port);
    }
    return 0;
}
