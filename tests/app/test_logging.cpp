// Where the process finds its logging configuration, and that the one it
// finds is applied.

#include <gtest/gtest.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "Environment.h"
#include "Logging.h"
#include "Paths.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a file deep in the data folder is written in one call. A
// failed open writes nothing and reports nothing.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A missing file reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A scratch ProgramData folder and working directory; restores both.
class LoggingSetup : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps concurrent test programs apart. remove_all clears what an earlier
        // run with the same id left behind.
        m_root = fs::temp_directory_path() / ("zor-logging-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        m_programData = m_root / "ProgramData";
        m_work = m_root / "work";
        fs::create_directories(m_programData);
        fs::create_directories(m_work);
        // The old value is saved before it is replaced, so TearDown can restore it, or unset it if
        // there was none.
        if (const char* old = std::getenv("ProgramData")) m_oldProgramData = old;
        platform::SetEnv("ProgramData", m_programData.string());
        // The working directory moves because the fallback configuration is a bare file name
        // resolved against it.
        m_oldCwd = fs::current_path();
        fs::current_path(m_work);
    }
    void TearDown() override {
        // The old directory is restored before remove_all, because Windows cannot remove the
        // current working directory.
        fs::current_path(m_oldCwd);
        if (m_oldProgramData)
            platform::SetEnv("ProgramData", *m_oldProgramData);
        else
            platform::UnsetEnv("ProgramData");
        fs::remove_all(m_root);
    }
    fs::path DataFolderFile() const {
        return m_programData / "Velmor Dezidizu" / "zpel" / kLogConfigurationName;
    }

    fs::path m_root, m_programData, m_work, m_oldCwd;
    std::optional<std::string> m_oldProgramData;
};

}  // namespace

TEST_F(LoggingSetup, DataFolderFileComesFirst) {
    WriteFile(DataFolderFile(), "# data folder\n");
    WriteFile(m_work / kLogConfigurationName, "# working directory\n");
    EXPECT_EQ(fs::path(LogConfigurationPath()), DataFolderFile());
    // The empty last element gives the expected path a trailing separator, which matches the
    // trailing slash of GetDataFolder.
    EXPECT_EQ(fs::path(GetDataFolder().toStdString()),
              m_programData / "Velmor Dezidizu" / "zpel" / "");
}

TEST_F(LoggingSetup, WorkingDirectoryFileWhenDataFolderHasNone) {
    WriteFile(m_work / kLogConfigurationName, "# working directory\n");
    // The fallback is the bare name, not an absolute path.
    EXPECT_EQ(LogConfigurationPath(), kLogConfigurationName);
    // A folder of that name in the data folder is not a configuration.
    fs::create_directories(DataFolderFile());
    EXPECT_EQ(LogConfigurationPath(), kLogConfigurationName);
}

TEST_F(LoggingSetup, NoFileAnywhereSendsTheLogsToStandardError) {
    fs::remove_all(m_programData);  // the data folder does not even exist
    testing::internal::CaptureStderr();
    // An empty result means no file was found. The WARN line of ZORCtrl must then appear on
    // standard error, while the INFO line of LogTrace must not.
    EXPECT_EQ(ConfigureLogging(), "");
    LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORCtrl")),
                   LOG4CPLUS_TEXT("a controller line"));
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace")),
                   LOG4CPLUS_TEXT("a trace line"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Resetting after the capture keeps the fallback set-up from carrying into later tests in this
    // process.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    EXPECT_NE(err.find("; the ZOR, ZORCtrl and ZORH logs go to standard error\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("WARN  ZORCtrl - a controller line\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("a trace line"), std::string::npos) << err;
}

TEST_F(LoggingSetup, ProgramDataUnsetUsesTheFallbackFolder) {
    platform::UnsetEnv("ProgramData");
#ifdef _WIN32
    const std::string programData = "C:\\ProgramData";  // the system's own when none is set
#else
    const std::string programData = "/var/lib";
#endif
    EXPECT_EQ(GetDataFolder().toStdString(), programData + "/Velmor Dezidizu/zpel/");
    const fs::path fallback =
        fs::path(programData) / "Velmor Dezidizu" / "zpel" / kLogConfigurationName;
    // A real file there would take precedence over the working-directory file and defeat the
    // expectation.
    if (fs::exists(fallback)) GTEST_SKIP() << "this machine has " << fallback;
    WriteFile(m_work / kLogConfigurationName, "# working directory\n");
    EXPECT_EQ(LogConfigurationPath(), kLogConfigurationName);
}

TEST_F(LoggingSetup, FoundConfigurationIsApplied) {
    const fs::path out = m_root / "zor-test.log";
    // A non-additive logger of its own writes to a file with the pattern "%c:%m%n", so the file
    // must hold exactly "ZORTestOnly:Start ZOR\n".
    WriteFile(DataFolderFile(),
              "log4cplus.logger.ZORTestOnly=INFO, F\n"
              "log4cplus.additivity.ZORTestOnly=false\n"
              "log4cplus.appender.F=log4cplus::FileAppender\n"
              "log4cplus.appender.F.File=" +
                  out.string() +
                  "\n"
                  "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                  "log4cplus.appender.F.layout.ConversionPattern=%c:%m%n\n");
    EXPECT_EQ(fs::path(ConfigureLogging()), DataFolderFile());
    auto logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORTestOnly"));
    LOG4CPLUS_INFO(logger, LOG4CPLUS_TEXT("Start ZOR"));
    // Detaching the appender keeps later tests' logging out of a file that TearDown deletes.
    logger.removeAllAppenders();
    EXPECT_EQ(ReadFile(out), "ZORTestOnly:Start ZOR\n");
}

TEST_F(LoggingSetup, GarbageConfigurationDoesNotStopStartUp) {
    // The file mixes unreadable lines with an appender class that does not exist. The data-folder
    // path must still be returned, and any complaints written to standard error are captured and
    // dropped.
    WriteFile(DataFolderFile(), std::string("\x01\x02=\xff\n=\n[[[\nlog4cplus.appender.X=No::Such\n"
                                            "log4cplus.logger.ZORJunk=INFO, X\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs::path(ConfigureLogging()), DataFolderFile());
    testing::internal::GetCapturedStderr();
    // Logging through the logger whose appender could not be made must not stop the process.
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ZORJunk")),
                   LOG4CPLUS_TEXT("still alive"));
}
