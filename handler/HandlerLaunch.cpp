/*
 * Derives from the database rows and the survey settings what a handler needs to start its
 * sounder: the start parameters, read in a fixed order with a failure kind and a message number,
 * the two command lines and their launch options, the settings group, the survey name and the
 * raw-data path settings. None of the functions keeps state between calls.
 */
#include "HandlerLaunch.h"

#include <SurveyData.h>

namespace handler_launch {

StartParams ReadStartParams(CDBoperations& db, uint16_t type, uint16_t serial) {
    StartParams read;
    auto drz = std::make_unique<DrzProcParams>();
    // A failed DRZ read returns at once with drz still null, so the XDRZ read is never tried.
    if (db.getDrzProcParams(type, serial, *drz) != 0) {
        read.failure = StartParams::Failure::Drz;
        read.message = vocab::kMsgDrzParamsUnread;
        return read;
    }
    read.drz = std::move(drz);
    auto xdrz = std::make_unique<XdrzProcParams>();
    if (db.getXdrzProcParams(type, serial, *xdrz) != 0) {
        read.failure = StartParams::Failure::Xdrz;
        read.message = vocab::kMsgXdrzParamsUnread;
        return read;
    }
    read.xdrz = std::move(xdrz);
    DrzAllParams all;
    // The rows read here land in a local that is dropped; only the success of the read counts, and
    // its failure leaves drz and xdrz set.
    if (db.getDrzAllParams(read.drz->processname, all) != 0) {
        read.failure = StartParams::Failure::DrzAll;
        read.message = vocab::kMsgDrzAllUnread;
    }
    return read;
}

std::string DrzCommandLine(const DrzProcParams& drz) {
    return std::string(drz.drz_path) + " -name " + drz.processname + " " + drz.drz_argument_str +
           " -soundertype 4";
}

std::string XdrzCommandLine(const XdrzProcParams& xdrz) {
    return std::string(xdrz.xdrz_path) + " -name " + xdrz.processname + " " +
           xdrz.xdrz_argument_str;
}

platform::LaunchOptions DistributionOptions() {
    platform::LaunchOptions options;
    options.inheritEnvironment = true;
    options.ownSession = true;  // no console window
    options.highPriority = true;
    return options;
}

std::string GroupOf(const std::string& drzProcessName) {
    // Example: "DRZ_EM1" gives "EM1", while a name of four characters or fewer gives an empty
    // group.
    return drzProcessName.size() > 4 ? drzProcessName.substr(4) : std::string();
}

std::string SurveyNameOf(const std::string& group, bool mayWriteBack) {
    CSurveyData survey;
    if (mayWriteBack) {
        survey.loadSurvey(group);
    } else {
        survey.readSurvey(group);
    }
    return rawdata::CutTo(survey.getCurrentSurvey(), rawdata::kSurveyNameChars);
}

rawdata::PathSettings CurrentPathSettings() {
    CSurveyData::RawPathSettings read = CSurveyData::readRawPathSettings();
    rawdata::PathSettings settings;
    settings.root = std::move(read.root);
    settings.locationStructure = std::move(read.locationStructure);
    settings.fileNameStructure = std::move(read.fileNameStructure);
    settings.vesselName = std::move(read.vesselName);
    return settings;
}

}  // namespace handler_launch
