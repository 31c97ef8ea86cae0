/*
 * Finds and applies the log4cplus configuration. The data folder's file wins over the working
 * directory's, and only a regular file that opens for reading counts. With neither, a note goes to
 * standard error and a built-in property set sends root logging at INFO to standard error with the
 * LogTrace logger off. With a file, the custom appender type is registered before parsing, because
 * the file may name it.
 */
#include "Logging.h"

#include <log4cplus/configurator.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Paths.h"
#include "TraceFileAppender.h"

namespace {

bool IsReadableFile(const std::string& path) {
    std::error_code error;
    // The error_code overload returns false for a missing or inaccessible path instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream probe(path);
    return probe.good();
}

// Without a configuration the loggers still have somewhere to go (and
// log4cplus no complaint to make): the process's own loggers to standard
// error. The trace's console copy is the trace log's own echo, so LogTrace
// stays quiet here.
void ConfigureFallbackLogging() {
    std::istringstream properties(
        "log4cplus.rootLogger=INFO, STDERR\n"
        "log4cplus.logger.LogTrace=OFF\n"
        "log4cplus.appender.STDERR=log4cplus::ConsoleAppender\n"
        "log4cplus.appender.STDERR.logToStdErr=true\n"
        "log4cplus.appender.STDERR.layout=log4cplus::PatternLayout\n"
        "log4cplus.appender.STDERR.layout.ConversionPattern=%-5p %c - %m%n\n");
    log4cplus::PropertyConfigurator configurator(properties);
    configurator.configure();
}

}  // namespace

QString GetDataFolder() {
    return QString::fromStdString(platform::DataFolder());
}

std::string LogConfigurationPath() {
    // DataFolder() already ends in '/', so the name is appended directly.
    const std::string inDataFolder = platform::DataFolder() + kLogConfigurationName;
    if (IsReadableFile(inDataFolder)) return inDataFolder;
    if (IsReadableFile(kLogConfigurationName)) return kLogConfigurationName;
    return {};
}

std::string ConfigureLogging() {
    const std::string path = LogConfigurationPath();
    if (path.empty()) {
        std::fprintf(stderr,
                     "ZOR: no %s in %s or the working directory; the ZOR, ZORCtrl and ZORH logs "
                     "go to standard error\n",
                     kLogConfigurationName, platform::DataFolder().c_str());
        ConfigureFallbackLogging();
        // Empty here: callers read an empty result as "no file".
        return path;
    }
    RegisterTraceFileAppender();
    try {
        // A file the configurator rejects is reported below, and its path is still returned.
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(path));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ZOR: logging configuration %s rejected: %s\n", path.c_str(),
                     error.what());
    }
    return path;
}
