#pragma once
// The words the suite's programs share: the signal numbers the machines
// post and take, the sentence numbers behind them, the fixed sentences, the
// loopback address every datagram goes to, the sounder key with the ports
// derived from it, and the numbers of the operator messages. The
// controller, the handler, zorctl and the simulated peers all speak these,
// so each has exactly one spelling here; the printable names of the
// numbers are in SignalNames.cpp.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "FsmSignal.h"

namespace vocab {

// ---- signal numbers -----------------------------------------------------------

// Sentence n arrives as signal 50000 + n; a remote "R" datagram of type t
// as 51100 + t.
constexpr int32_t kSentenceBase = 50000;
constexpr int32_t kRemoteBase = 51100;
constexpr int32_t SentenceSignal(int32_t sentence) {
    return kSentenceBase + sentence;
}

// The signals of the controller's and the handlers' tables, by their names
// in the signal name table.
enum Signal : int32_t {
    ZQPEL_1 = 50001,
    ZQPEL_5 = 50005,
    ZQPEL_6 = 50006,
    ZQPEL_7 = 50007,
    ZQPEL_13 = 50013,
    ZQPEL_18 = 50018,
    ZQPEL_19 = 50019,
    ZQPEL_20 = 50020,
    ZQPEL_21 = 50021,
    ZQPEL_22 = 50022,
    ZQPEL_24 = 50024,
    ZQPEL_25 = 50025,
    ZQPEL_31 = 50031,
    ZQPEL_32 = 50032,
    ZQPEL_38 = 50038,
    ZQPEL_39 = 50039,
    ZQPEL_60 = 50060,
    ZQPEL_61 = 50061,
    ZQPEL_62 = 50062,
    ZQPEL_66 = 50066,
    ZQPEL_71 = 50071,
    ZQPEL_72 = 50072,
    ZQPEL_76 = 50076,
    ZQPEL_77 = 50077,
    ZQPEL_78 = 50078,
    ZQPEL_80 = 50080,
    ZQPEL_81 = 50081,
    ZQPEL_85 = 50085,
    ZQPEL_87 = 50087,
    ZQPEL_95 = 50095,
    ZQPEL_96 = 50096,
    ZQPEL_100 = 50100,
    ZQPEL_150 = 50150,
    ZQPEL_151 = 50151,
    ZQPEL_152 = 50152,
    ZQPEL_155 = 50155,
    ZQPEL_156 = 50156,
    ZQPEL_157 = 50157,
    ZQPEL_160 = 50160,
    ZQPEL_161 = 50161,
    ZQPEL_162 = 50162,
    ZQPEL_170 = 50170,
    ZQPEL_171 = 50171,
    ZQPEL_172 = 50172,
    ZQPEL_176 = 50176,
    ZQPEL_177 = 50177,
    ZQPEL_178 = 50178,
    ZQPEL_179 = 50179,
    ZQPEL_180 = 50180,
    ZQPEL_181 = 50181,
    ZQPEL_355 = 50355,
    ZQPEL_471 = 50471,
    ZQPEL_473 = 50473,
    ZQPEL_474 = 50474,
    ZQPEL_475 = 50475,
    ZQPEL_702 = 50702,
    ZQPEL_756 = 50756,
    ZQPEL_762 = 50762,
    R20 = 51120,
    DB_READ_COMPL = 52002,
    STARTED_OK = 54002,
    INIT_COMPL = 54003,
    INIT_TIMEOUT = 54004,
    TERMINATED = 54005,
    INIT_PARAM = 54008,
    START_COMPL = 54010,
    TERM_EXPIRED = 54013,
    FINISH_TERM = 54014,
    SSV_START_COMPL = 54022,
    TIDE_START_TIMEOUT = 54036,
    TERM_TIDE_EXPIRED = 54037,
    TIDE_START_COMPL = 54038,
    KEEL_START_TIMEOUT = 54039,
    TERM_KEEL_EXPIRED = 54040,
    KEEL_START_COMPL = 54041,
    LOGGER_START_TIMEOUT = 54045,
    TERM_LOGGER_EXPIRED = 54045,
    LOGGER_START_COMPL = 54046,
    BARO_START_TIMEOUT = 54047,
    TERM_BARO_EXPIRED = 54048,
    BARO_START_COMPL = 54049,
    GEODI_START_TIMEOUT = 54050,
    TERM_GEODI_EXPIRED = 54051,
    GEODI_START_COMPL = 54052,
    NMEA_APB = 58011,
    NMEA_XTE = 58012,
    TIDE = 59100,
};

// ---- fixed sentences ----------------------------------------------------------

// The end: received from the GUI or the tray, passed on to every process
// that is asked to quit.
constexpr std::string_view kQuitSentence{"$ZQPEL,24,\n\r"};
// The greeting: survey settings changed (or first known).
constexpr std::string_view kSurveyChangedSentence{"$ZQPEL,6,\n\r"};
// Pinging stops.
constexpr std::string_view kStopPingSentence{"$ZQPEL,7,\n\r"};
// A logger is running.
constexpr std::string_view kLoggerRunningSentence{"$ZQPEL,15,\n\r"};
// The answer to the alive query (sentence 100).
constexpr std::string_view kAliveAnswerSentence{"$ZQPEL,101,\n\r"};

// ---- addresses ----------------------------------------------------------------

// Every datagram of the suite stays on this host.
constexpr std::string_view kLoopbackHost{"127.0.0.1"};

// "127.0.0.1:<port>", the address text a send takes.
inline std::string LoopbackAddress(uint16_t port) {
    return std::string(kLoopbackHost) + ":" + std::to_string(port);
}

// ---- operator messages --------------------------------------------------------

enum Message : int {
    kMsgKeelRestart = 428,       // the keel bridge did not restart
    kMsgTideRestart = 429,       // the tide bridge did not restart
    kMsgMissingHandler = 431,    // no handler for the sounder a sentence names
    kMsgGarbled = 433,           // a sentence whose sounder cannot be read
    kMsgBridgeCreate = 447,      // a bridge could not be created
    kMsgDrzParamsUnread = 455,   // DRZ process parameters not read
    kMsgXdrzParamsUnread = 456,  // XDRZ process parameters not read
    kMsgDrzAllUnread = 461,      // DRZ parameters not read
    kMsgDrzNotCreated = 466,     // the DRZ process could not be created
    kMsgXdrzNotCreated = 467,    // the XDRZ process could not be created
    kMsgApplanixCreate = 559,    // APPLANIX_CTRL could not be created
    kMsgApplanixRead = 560,      // APPLANIX_CTRL's parameters not read
    kMsgSrhCreate = 572,         // the SRH logger could not be created
    kMsgSrhRead = 573,           // the SRH logger's parameters not read
    kMsgRtcmCreate = 574,        // the RTCM logger could not be created
    kMsgRtcmRead = 575,          // the RTCM logger's parameters not read
    kMsgPortClosed = 581,        // a DRZ port closed
    kMsgPortClosedWhy = 582,     // a DRZ port closed, with the reason
};

}  // namespace vocab

// ---- the sounder key ------------------------------------------------------------

// A sounder: type and serial number, ordered by type, then serial.
struct CSounderKey {
    uint16_t type = 0;
    uint16_t serial = 0;
    bool operator<(const CSounderKey& o) const {
        return type != o.type ? type < o.type : serial < o.serial;
    }
    bool operator==(const CSounderKey& o) const { return type == o.type && serial == o.serial; }
};

namespace vocab {

// INIT_PARAM carries the key in its user data: the type in bytes 0-1 and
// the serial in bytes 2-3 (host order), every other byte zero.
inline void PackSounderKey(CFsmSignal& signal, CSounderKey key) {
    std::memset(signal.userData, 0, sizeof signal.userData);
    std::memcpy(signal.userData, &key.type, sizeof key.type);
    std::memcpy(signal.userData + sizeof key.type, &key.serial, sizeof key.serial);
}

inline CSounderKey UnpackSounderKey(const CFsmSignal& signal) {
    CSounderKey key;
    std::memcpy(&key.type, signal.userData, sizeof key.type);
    std::memcpy(&key.serial, signal.userData + sizeof key.type, sizeof key.serial);
    return key;
}

// ---- the ports of a sounder -----------------------------------------------------

enum class SounderPortKind : uint16_t {
    Drz = 1,      // the DRZ process's receive port
    Xdrz = 2,     // the XDRZ process's receive port
    Handler = 3,  // the handler's own receive port
};

// (P + serial + kind) modulo 65536, with the base P of the sounder type:
// 12000 for 1602 and 1603, 14000 for 1605, 15000 for 1604, else
// 10 * type + 10000 (modulo 65536). Sounders whose serial numbers differ by
// 1 or 2 share ports; the rule makes no exception for them.
constexpr uint16_t SounderPort(uint16_t type, uint16_t serial, SounderPortKind kind) {
    uint16_t base = 0;
    switch (type) {
        case 1602:
        case 1603:
            base = 12000;
            break;
        case 1605:
            base = 14000;
            break;
        case 1604:
            base = 15000;
            break;
        default:
            base = static_cast<uint16_t>(10u * type + 10000u);
            break;
    }
    return static_cast<uint16_t>(base + serial + static_cast<uint16_t>(kind));
}

}  // namespace vocab
