#pragma once
// What a handler reads and starts for its sounder, as functions of the
// database rows: the reads of the start (with the message number each
// failure raises), the DRZ and XDRZ command lines and how they are created,
// and the raw-data path settings. The handler's jobs use them, and so can a
// look at a suite before ZOR runs on it, without starting anything.

#include <DBoperations.h>
#include <DbRecords.h>
#include <Process.h>
#include <SuiteVocabulary.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "RawDataPaths.h"

namespace handler_launch {

// The reads of a handler's start, in its order; the first failure ends them.
struct StartParams {
    enum class Failure { None, Drz, Xdrz, DrzAll };
    std::unique_ptr<DrzProcParams> drz;    // set when its read succeeded
    std::unique_ptr<XdrzProcParams> xdrz;  // set when its read succeeded
    Failure failure = Failure::None;
    int message = 0;  // the number the failure raises; 0 without one
};
StartParams ReadStartParams(CDBoperations& db, uint16_t type, uint16_t serial);

std::string DrzCommandLine(const DrzProcParams& drz);
std::string XdrzCommandLine(const XdrzProcParams& xdrz);
// Both distribution processes: ZOR's environment, no console window, high
// priority.
platform::LaunchOptions DistributionOptions();

// The survey-settings group of a sounder: its DRZ process name without the
// first four characters (empty for a shorter name).
std::string GroupOf(const std::string& drzProcessName);
// The survey name the handler uses for the group (read without writing the
// settings back when `mayWriteBack` is false).
std::string SurveyNameOf(const std::string& group, bool mayWriteBack);
// The raw-data path settings as the survey settings give them now.
rawdata::PathSettings CurrentPathSettings();

}  // namespace handler_launch
