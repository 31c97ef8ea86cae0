// main() for the tests of the operator surface: a widgets application object,
// made after the environment is set so that the start-up under test reaches
// no real suite (its own temporary folder, data folder and an ODBC set-up
// without data sources), and gone before Qt's own globals are.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "Environment.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("zor-surface-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "ProgramData");
    fs::create_directories(scratch / "runtime");
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    platform::SetEnv("TMPDIR", scratch.string());
    platform::SetEnv("ProgramData", (scratch / "ProgramData").string());
    platform::SetEnv("ODBCINI", (scratch / "odbc.ini").string());
    platform::SetEnv("ODBCSYSINI", scratch.string());
    platform::SetEnv("XDG_RUNTIME_DIR", (scratch / "runtime").string());
    platform::UnsetEnv("ZOR_LOGNAME");
    int result = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName("zor");  // the window's title, as in the process
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return result;
}
