/*
 * Reads ZOR's operator messages from the database and renders them with local times. Stamps are a
 * UTC date (year*10000 + month*100 + day) and milliseconds since UTC midnight. ReadMessages pages
 * through arrivedMessages by id, optionally from a stamp that ParseSince builds from a local-time
 * argument, and fills missing texts from the message catalogue. LocalTimeText turns a stamp back
 * into local time for FormatMessage and MessageJson; a caller polls again by passing the largest
 * id it has seen as afterId.
 */
#include "ZorctlMessages.h"

#include <PeerSupport.h>
#include <UtcClock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "ZorctlCheck.h"
#include "ZorctlOdbc.h"

namespace zorctl {

namespace {

constexpr long long kMillisPerDay = 24LL * 3600 * 1000;
// Rows read per poll at most; the next poll goes on from the last one.
constexpr int kMaxRows = 10000;

bool ToUtcStamp(std::tm local, MessageStamp& stamp) {
    // With tm_isdst set to -1, mktime decides daylight saving itself and reads the fields as local
    // time, normalizing out-of-range values such as second 60 into the next minute.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) return false;
    const std::optional<std::tm> calendar = platform::UtcCalendar(when);
    if (!calendar) return false;
    const std::tm& utc = *calendar;
    stamp.dateYYYYMMDD = (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
    // For example, 13:45:30 UTC gives ((13*60+45)*60+30)*1000 = 49530000.
    stamp.millisecSinceMidnight = ((utc.tm_hour * 60 + utc.tm_min) * 60 + utc.tm_sec) * 1000;
    return true;
}

}  // namespace

std::optional<std::vector<OperatorMessage>> ReadMessages(CDBconnection& connection,
                                                         CDBoperations& db,
                                                         const MessageQuery& query) {
    // The text row of a report shares the report's stamp.
    std::string sql =
        "SELECT a.id, a.dateYYYYMMDD, a.millisecSinceMidnight, a.number, s.mess FROM "
        "arrivedMessages a LEFT JOIN arrivedMessagesString s ON s.dateYYYYMMDD = a.dateYYYYMMDD "
        "AND s.millisecSinceMidnight = a.millisecSinceMidnight AND s.lang = " +
        std::to_string(query.language) + " WHERE a.id > " + std::to_string(query.afterId);
    // The filter keeps rows on a later date, or on the same date at or after the millisecond; the
    // SQL is built from integers only.
    if (query.since) {
        sql += " AND (a.dateYYYYMMDD > " + std::to_string(query.since->dateYYYYMMDD) +
               " OR (a.dateYYYYMMDD = " + std::to_string(query.since->dateYYYYMMDD) +
               " AND a.millisecSinceMidnight >= " +
               std::to_string(query.since->millisecSinceMidnight) + "))";
    }
    sql += " ORDER BY a.id LIMIT " + std::to_string(kMaxRows);
    // A failed query returns nullopt, which differs from an empty vector (no new rows).
    const auto rows = QueryText(connection, sql, 5, CDBoperations::kMessageTextChars);
    if (!rows) return std::nullopt;

    // The cache is per call: each number is looked up once, and a failed lookup is cached as empty
    // text and not retried in this call.
    std::map<int, std::string> catalogue;  // texts of messages logged without one
    std::vector<OperatorMessage> messages;
    for (const auto& row : *rows) {
        OperatorMessage m;
        // Non-numeric fields read as 0.
        m.id = std::atoll(row[0].c_str());
        m.dateYYYYMMDD = std::atoi(row[1].c_str());
        m.millisecSinceMidnight = std::atoi(row[2].c_str());
        m.number = std::atoi(row[3].c_str());
        m.text = row[4];
        // An empty or single-space text counts as missing and is filled from the catalogue.
        if (m.text.empty() || m.text == " ") {
            auto it = catalogue.find(m.number);
            if (it == catalogue.end()) {
                it = catalogue
                         .emplace(
                             m.number,
                             db.getMessageText(m.number, query.language).value_or(std::string()))
                         .first;
            }
            m.text = it->second;
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

std::optional<MessageStamp> ParseSince(const std::string& text, std::string& error) {
    std::tm local{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0, end = 0;
    // The trailing %c catches extra characters, so trailing text raises the count above 7 (or
    // above 6 for the second scan), and the input is rejected.
    const int full = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day,
                                 &separator, &hour, &minute, &second, &end);
    const int withoutSeconds = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%c", &year, &month,
                                           &day, &separator, &hour, &minute, &end);
    bool dated = false;
    // Seconds are reset before trying the shorter form, because a failed full scan may have set
    // them. The separator may be a space or 'T'.
    if ((full == 7 || (second = 0, withoutSeconds == 6)) &&
        (separator == ' ' || separator == 'T')) {
        dated = true;
    } else {
        second = 0;
        const int clock = std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &end);
        const int shortClock = std::sscanf(text.c_str(), "%2d:%2d%c", &hour, &minute, &end);
        // For example, "12:30:15" gives clock 3, and "12:30" gives shortClock 2 with seconds 0.
        // "12:30:15z" gives 4 and 3 and is rejected.
        if (clock != 3 && !(second = 0, shortClock == 2)) {
            error = "bad time \"" + peer::Escape(text) +
                    "\": expected YYYY-MM-DD HH:MM[:SS] or HH:MM[:SS] (local time)";
            return std::nullopt;
        }
    }
    // Undated input leaves month and day at 0, which is allowed only when undated. Second 60 is
    // accepted and mktime carries it into the next minute.
    if (month < 0 || month > 12 || day < 0 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0 || (dated && (month < 1 || day < 1))) {
        error = "bad time \"" + peer::Escape(text) + "\": a field is out of range";
        return std::nullopt;
    }
    if (dated) {
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
    } else {
        // Time-only input takes today's local date.
        local = platform::LocalCalendar(std::time(nullptr)).value_or(std::tm{});
    }
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    MessageStamp stamp;
    if (!ToUtcStamp(local, stamp)) {
        error = "bad time \"" + peer::Escape(text) + "\"";
        return std::nullopt;
    }
    return stamp;
}

std::string LocalTimeText(const MessageStamp& stamp) {
    std::tm utc{};
    utc.tm_year = stamp.dateYYYYMMDD / 10000 - 1900;
    utc.tm_mon = stamp.dateYYYYMMDD / 100 % 100 - 1;
    utc.tm_mday = stamp.dateYYYYMMDD % 100;
    // Milliseconds are clamped to one day, so 90000000 shows as 23:59:59.999 of the stamp's own
    // date rather than of the next day.
    const long long ms =
        std::min<long long>(std::max(stamp.millisecSinceMidnight, 0), kMillisPerDay - 1);
    // Whole seconds are added to UTC midnight, and the remainder is printed as the fraction:
    // 49530250 ms gives +49530 s and ".250".
    const std::time_t when = platform::FromUtcCalendar(utc) + static_cast<std::time_t>(ms / 1000);
    // The text stays "?" when local conversion fails.
    char text[64] = "?";
    if (const std::optional<std::tm> calendar = platform::LocalCalendar(when)) {
        const std::tm& local = *calendar;
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(ms % 1000));
    }
    return text;
}

std::string FormatMessage(const OperatorMessage& m) {
    // The text is escaped here for the terminal; the number and time come from integers.
    return LocalTimeText({m.dateYYYYMMDD, m.millisecSinceMidnight}) + "  " +
           std::to_string(m.number) + "  " + peer::Escape(m.text);
}

std::string MessageJson(const OperatorMessage& m) {
    // Both the local-time text and the raw stamp fields are written, so a reader need not parse
    // the local time.
    return "{\"time\": " +
           check::JsonString(LocalTimeText({m.dateYYYYMMDD, m.millisecSinceMidnight})) +
           ", \"date\": " + std::to_string(m.dateYYYYMMDD) +
           ", \"millisecSinceMidnight\": " + std::to_string(m.millisecSinceMidnight) +
           ", \"number\": " + std::to_string(m.number) +
           ", \"text\": " + check::JsonString(m.text) + "}";
}

}  // namespace zorctl
