#pragma once
// `zorctl messages`: the operator messages ZOR logged (arrivedMessages,
// with the texts of arrivedMessagesString), as the operator GUI lists them.

#include <DBconnection.h>
#include <DBoperations.h>

#include <optional>
#include <string>
#include <vector>

namespace zorctl {

struct OperatorMessage {
    long long id = 0;
    int dateYYYYMMDD = 0;  // UTC, as logged
    int millisecSinceMidnight = 0;
    int number = 0;
    std::string text;  // the logged text, else the catalogue's text of the number
};

// A point in time as the database stamps it (UTC date, milliseconds).
struct MessageStamp {
    int dateYYYYMMDD = 0;
    int millisecSinceMidnight = 0;
};

struct MessageQuery {
    long long afterId = 0;              // only messages logged after this row
    std::optional<MessageStamp> since;  // only messages at or after this time
    int language = 3;                   // of the texts
};

// The messages of the query, oldest first, read on the connection; the
// catalogue of `db` (logged in) gives the text of a message logged without
// one. Empty optional when the read fails.
std::optional<std::vector<OperatorMessage>> ReadMessages(CDBconnection& connection,
                                                         CDBoperations& db,
                                                         const MessageQuery& query);

// "YYYY-MM-DD HH:MM[:SS]" or "HH:MM[:SS]" (today) in local time, or
// "YYYY-MM-DDTHH:MM[:SS]": the stamp it is in UTC. Empty optional, with
// `error` set, for any other text.
std::optional<MessageStamp> ParseSince(const std::string& text, std::string& error);

// The stamp in local time: "YYYY-MM-DD HH:MM:SS.mmm".
std::string LocalTimeText(const MessageStamp& stamp);

// One line: local time, number, text (escaped: the text is data).
std::string FormatMessage(const OperatorMessage& message);
// One JSON object on one line.
std::string MessageJson(const OperatorMessage& message);

}  // namespace zorctl
