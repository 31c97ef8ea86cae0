// Stack: Qt: JSON for the token file, Qt SQL (QSQLITE) for the token database "zpel.db".
#include "GetToken.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <exception>
#include <utility>

#include "FileLock.h"
#include "Paths.h"

namespace {

// A token file is a few kilobytes; anything near this size is not one.
constexpr qint64 kMaxTokenFileBytes = 16 * 1024 * 1024;

// Every diagnostic goes through qDebug as a single UTF-8 line. The "%s" format keeps any '%' in
// the text from being read as a conversion.
void debugLine(const QString& text) {
    qDebug("%s", qUtf8Printable(text));
}
// This is the qWarning counterpart of debugLine. It is used for failures a maintainer should see,
// such as lock give-ups, unreadable files and missing tokens.
void warningLine(const QString& text) {
    qWarning("%s", qUtf8Printable(text));
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Cuts a description to the length the suite keeps, without splitting a
// UTF-16 surrogate pair.
std::string clipDescription(const QString& text) {
    // The cut is made in UTF-16 units. Example: with a limit of N and a longer text whose unit N-1
    // is a high surrogate, length drops to N-1, so the pair is dropped whole instead of leaving
    // half of it.
    int length = std::min<int>(text.size(), CGetToken::kMaxDescription);
    if (length > 0 && length < text.size() && text.at(length - 1).isHighSurrogate()) --length;
    return text.left(length).toStdString();
}

// One read-only connection to the token database, private to the calling
// thread: Qt SQL connections may only be used by the thread that made them,
// and each needs a name of its own.
class TokenDatabase {
  public:
    // The name is taken before addDatabase, because Qt keys connections by name. Two live
    // TokenDatabase objects with the same name would share or replace one connection.
    explicit TokenDatabase(const QString& path) : m_name(uniqueName()) {
        m_db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        m_db.setDatabaseName(path);
        // Read-only also means a missing file is not created empty.
        m_db.setConnectOptions("QSQLITE_OPEN_READONLY");
        // A failed open is only logged. Callers must check isOpen before issuing queries.
        if (!m_db.open()) debugLine(m_db.lastError().text());
    }
    // The order matters. The member handle is reset before removeDatabase, because Qt warns and
    // leaves the connection in place while a QSqlDatabase still refers to it.
    ~TokenDatabase() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    TokenDatabase(const TokenDatabase&) = delete;
    TokenDatabase& operator=(const TokenDatabase&) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    QSqlDatabase& db() { return m_db; }

  private:
    static QString uniqueName() {
        static std::atomic<unsigned> counter{0};
        // fetch_add returns the previous count, so the first name is "ZORTokenDb-1". Because the
        // counter is atomic, threads building connections at once never get the same name.
        return QStringLiteral("ZORTokenDb-%1").arg(counter.fetch_add(1) + 1);
    }
    QString m_name;
    QSqlDatabase m_db;
};

// The last row's first column of a query with bound values; invalid when
// the statement fails or returns no row.
QVariant lastValue(QSqlDatabase& db, const QString& statement, const QVariantList& values) {
    QSqlQuery query(db);
    // Forward-only suffices because rows are only walked once. This lets the driver skip caching
    // them.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        debugLine(query.lastError().text());
        return QVariant();
    }
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) {
        debugLine(query.lastError().text());
        return QVariant();
    }
    QVariant last;
    while (query.next()) last = query.value(0);
    // An error after the loop tells a failed step apart from a normal end of rows. Both stop
    // next(), but only the first should give an invalid result.
    if (query.lastError().isValid()) {
        debugLine(query.lastError().text());
        return QVariant();
    }
    return last;
}

}  // namespace

void CGetToken::FileCloser::operator()(std::FILE* file) const {
    // Null is skipped because m_missingFile may hold nothing when fopen failed.
    if (file != nullptr) std::fclose(file);
}

CGetToken::CGetToken() : CGetToken(CTokenClock::system()) {}

CGetToken::CGetToken(CTokenClock& clock) : m_clock(clock) {
    // One retry: the whole initialisation, including building the file from the database, runs a
    // second time when the first attempt returns non-zero.
    if (initTokens() != 0) initTokens();
}

CGetToken::~CGetToken() = default;

CGetToken& CGetToken::instance() {
    // This is a function-local static, so C++ makes its first construction thread-safe. Later
    // calls return the same object.
    static CGetToken store;
    return store;
}

std::string CGetToken::tokenFilePath() {
    return platform::DataFolder() + "PELTokens.json";
}
// Beside the token file, not in the temporary folder: every process that
// shares the token file must take the same lock, whatever its TMPDIR.
std::string CGetToken::lockFilePath() {
    return platform::DataFolder() + "token.lck";
}
std::string CGetToken::missingTokenFilePath() {
    return platform::TempFolder() + "missingtokens.txt";
}
std::string CGetToken::tokenDatabasePath() {
    return platform::DataFolder() + "zpel.db";
}

int CGetToken::initTokens() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The append-mode file is opened only once per object. It is set under the mutex because
        // recordMissing reads the pointer from other threads.
        if (!m_missingFile) m_missingFile.reset(std::fopen(missingTokenFilePath().c_str(), "a"));
    }
    // Only a missing token file sends the load to the database. An existing file, even an
    // unreadable one, goes straight to readJson.
    if (!QFileInfo::exists(fromStd(tokenFilePath()))) {
        TokenDatabase database(fromStd(tokenDatabasePath()));
        // The connection is read-only, so a missing zpel.db is not created empty here; the open
        // fails and initialisation returns -1.
        if (!database.isOpen()) return -1;
        if (tokens().empty()) {
            debugLine("Init tokens. Empty list");
            // The return value is the size of the whole table after the merge. Zero therefore
            // means neither the database nor earlier content supplied any token.
            if (loadTokensFromDatabase(database.db()) == 0) {
                warningLine("No tokens in database");
                return -1;
            }
        }
        // The result of saveJson is not checked. readJson below decides success, and it fails when
        // no file was written.
        saveJson();
    }
    // This returns 0 only when the file yielded at least one token. An empty or unreadable file
    // gives -1.
    return readJson() ? 0 : -1;
}

int CGetToken::loadTokensFromDatabase(QSqlDatabase& db) {
    struct Source {
        int type;
        const char* statement;
    };
    static const Source sources[] = {
        {TokenRecord::kFloat,
         "select value_id, token, float_values.value from token_value inner join float_values "
         "on token_value.value_id = float_values.id"},
        {TokenRecord::kInteger,
         "select value_id, token, integer_values.value from token_value inner join "
         "integer_values on token_value.value_id = integer_values.id"},
        {TokenRecord::kText,
         "select value_id, token, varchar_values.value from token_value inner join "
         "varchar_values on token_value.value_id = varchar_values.id"},
    };
    // Read first, then merge under the lock: no database work while holding it.
    std::vector<std::pair<std::string, TokenRecord>> read;
    for (const Source& source : sources) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // A failing query is logged and skipped. The other value tables are still read, so one bad
        // table costs only its own tokens.
        if (!query.exec(QString::fromLatin1(source.statement))) {
            debugLine(query.lastError().text());
            continue;
        }
        while (query.next()) {
            const QString name = query.value(1).toString();
            TokenRecord record;
            record.type = source.type;
            const QVariant value = query.value(2);
            switch (source.type) {
                case TokenRecord::kFloat:
                    // Stored single-precision; held as double.
                    record.floatValue = static_cast<double>(value.toFloat());
                    break;
                case TokenRecord::kInteger:
                    record.intValue = value.toInt();
                    break;
                default:
                    record.textValue = value.toString().toLocal8Bit().toStdString();
                    break;
            }
            std::string description;
            // Each token costs up to three further statements for its description. A token without
            // one keeps the empty default description.
            if (getTokenDescription(db, name, kDescriptionLanguage, description))
                record.description = std::move(description);
            read.emplace_back(name.toStdString(), std::move(record));
        }
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    // A name found in several value tables ends with the entry read last. Sources run float,
    // integer, then text, so a text value replaces the others.
    for (auto& entry : read) m_tokens[entry.first] = std::move(entry.second);
    return static_cast<int>(m_tokens.size());
}

// The description is found through a chain of three lookups: the token's description_id, then that
// id's entry for the language, then the text. Any missing link returns false and leaves
// description untouched.
bool CGetToken::getTokenDescription(QSqlDatabase& db, const QString& name, int language,
                                    std::string& description) {
    // Values are bound, never pasted into the statement text.
    const QVariant tokenDescription =
        lastValue(db, "select description_id from token_value where token=upper(?)", {name});
    // isValid fails for a statement error or no row; isNull fails for a NULL column. Either stops
    // the chain.
    if (!tokenDescription.isValid() || tokenDescription.isNull()) return false;
    const QVariant languageDescription =
        lastValue(db, "select description_id from descriptions_language where id=? and language=?",
                  {tokenDescription.toInt(), language});
    if (!languageDescription.isValid() || languageDescription.isNull()) return false;
    const QVariant text = lastValue(db, "select description from descriptions where id=?",
                                    {languageDescription.toInt()});
    if (!text.isValid() || text.isNull()) return false;
    description = clipDescription(text.toString());
    return true;
}

namespace {

// Takes the suite's token lock: bytes 0 to 255 of the lock file, tried
// without waiting, kLockTries times kLockPause apart. The lock lasts as long
// as `lock` stays open.
bool takeTokenLock(platform::FileLock& lock, CTokenClock& clock) {
    // Failing to open the lock file gives up at once, with no retries.
    if (!lock.Open(CGetToken::lockFilePath())) {
        warningLine("Error creating handle to new file.");
        return false;
    }
    for (int attempt = 1;; ++attempt) {
        // Only the first 256 bytes are locked. Every process must use the same range for the lock
        // to exclude one another.
        if (lock.TryLock(0, 256) == platform::FileLock::Status::Locked) {
            debugLine("File lock secured");
            return true;
        }
        debugLine("File lock failed. Sleep some");
        // The check sits before the pause, so kLockTries attempts make only kLockTries - 1 pauses
        // and none after the last failure.
        if (attempt >= CGetToken::kLockTries) break;
        clock.sleepFor(CGetToken::kLockPause);
    }
    warningLine(
        QStringLiteral("File lock failed. Giving up after %1 tries").arg(CGetToken::kLockTries));
    // Closing on give-up leaves `lock` unopened for the caller.
    lock.Close();
    return false;
}

}  // namespace

namespace {

// The token table of a token file's JSON object ("tokens": an array of
// {Name, Type, Value, Descr}).
void ParseTokens(const QJsonDocument& document, TokenTable& table) {
    // The table is cleared first, so a document without a "tokens" array yields an empty table.
    table.clear();
    const QJsonArray entries = document.object().value("tokens").toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        // Entries that are not objects, or are empty objects, are skipped rather than stored under
        // an empty name.
        if (object.isEmpty()) continue;
        TokenRecord record;
        record.description = clipDescription(object.value("Descr").toString());
        // A missing Type reads as 0. An unknown type keeps the record's default value and is still
        // stored.
        record.type = object.value("Type").toInt();
        const QString value = object.value("Value").toString();
        switch (record.type) {
            case TokenRecord::kFloat:
                record.floatValue = value.toDouble();
                break;
            case TokenRecord::kInteger:
                // Values are stored as JSON strings. A string that is not a base-10 integer gives
                // 0.
                record.intValue = value.toInt(nullptr, 10);
                break;
            case TokenRecord::kText:
                record.textValue = value.toLocal8Bit().toStdString();
                break;
            default:
                break;
        }
        // A duplicate Name replaces the earlier entry: the last one in the array wins.
        table[object.value("Name").toString().toStdString()] = std::move(record);
    }
}

}  // namespace

CGetToken::ReadResult CGetToken::readTokenFile(TokenTable& table) {
    platform::FileLock lock;
    // The token lock is held until `lock` goes out of scope at return. Writers taking the same
    // lock cannot replace the file mid-read.
    if (!takeTokenLock(lock, m_clock)) return ReadResult::Failed;
    debugLine("Read json file");
    try {
        const QString path = fromStd(tokenFilePath());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            warningLine("Couldn't open file.");
            return ReadResult::Failed;
        }
        // The size is checked before reading, and the read below is capped at the same limit, so
        // an oversized file is never loaded into memory.
        if (file.size() > kMaxTokenFileBytes) {
            warningLine(QStringLiteral("CGetToken - token file larger than %1 bytes, not read")
                            .arg(kMaxTokenFileBytes));
            return ReadResult::Failed;
        }
        const QByteArray content = file.read(kMaxTokenFileBytes);
        file.close();
        const QJsonDocument document = QJsonDocument::fromJson(content);
        if (!document.isObject()) {
            warningLine("CGetToken - isObject is false");
            // Set the file aside rather than delete it: a hand-edited file
            // with one stray comma must not be lost.
            const QString stamp = m_clock.localNow().toString("yyyyMMdd_hhmmss");
            // The stamp names the set-aside copy. If it is taken, suffixes -2 upward are tried, at
            // most up to -999.
            QString aside = path + ".corrupt-" + stamp;
            for (int n = 2; QFileInfo::exists(aside) && n < 1000; ++n)
                aside = path + ".corrupt-" + stamp + "-" + QString::number(n);
            if (QFile::rename(path, aside))
                warningLine("CGetToken - unreadable token file moved to " + aside);
            else
                warningLine("CGetToken - could not move the unreadable token file aside");
            return ReadResult::Failed;
        }
        ParseTokens(document, table);
        // A parsed document without tokens is reported as Empty, not Failed. keep then stores the
        // empty table.
        if (!table.empty()) {
            debugLine("CGetToken - read OK");
            return ReadResult::Read;
        }
        debugLine("token size is 0");
        return ReadResult::Empty;
    } catch (const std::exception& e) {
        debugLine(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        debugLine("Unknown exception");
    }
    return ReadResult::Failed;
}

// Failed keeps the tokens held before. Read and Empty replace them, so an empty file clears the
// in-memory table.
void CGetToken::keep(ReadResult result, TokenTable&& table) {
    if (result == ReadResult::Failed) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_tokens = std::move(table);
}

bool CGetToken::readJson() {
    TokenTable table;
    const ReadResult result = readTokenFile(table);
    keep(result, std::move(table));
    // This is true only for a non-empty parse. Empty still updates the table but counts as
    // failure.
    return result == ReadResult::Read;
}

bool CGetToken::saveJson() {
    debugLine("saveJson");
    platform::FileLock lock;
    // The lock is taken before the snapshot. This keeps any other process from rewriting the file
    // while the new content is being built.
    if (!takeTokenLock(lock, m_clock)) return false;
    const TokenTable table = tokens();
    // Checked before the file is touched: an empty table must not wipe it.
    if (table.empty()) return false;

    QJsonArray entries;
    for (const auto& [name, record] : table) {
        QString value;
        switch (record.type) {
            case TokenRecord::kFloat:
                // Floats keep six significant digits. Example: 3.14159265 is written as "3.14159",
                // so values are rounded each time they are saved.
                value = QString::number(record.floatValue, 'g', 6);
                break;
            case TokenRecord::kInteger:
                value = QString::number(record.intValue);
                break;
            case TokenRecord::kText:
                value = QString::fromLocal8Bit(record.textValue.c_str(),
                                               static_cast<int>(record.textValue.size()));
                break;
            default:
                break;
        }
        QJsonObject object;
        object.insert("Name", fromStd(name));
        object.insert("Descr", fromStd(record.description));
        object.insert("Type", record.type);
        object.insert("Value", value);
        entries.append(object);
    }
    QJsonObject root;
    root.insert("version", "1");
    root.insert("lastsave", m_clock.localNow().toString("yyyyMMdd_hhmmss"));
    root.insert("tokens", entries);

    // Written to a temporary file and renamed over the old one, so that a
    // failed write leaves the previous token file whole.
    QSaveFile file(fromStd(tokenFilePath()));
    if (!file.open(QIODevice::WriteOnly)) {
        warningLine("Couldn't open save file.");
        return false;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // commit renames the temporary file over the token file. On failure the temporary file is
    // discarded and the old file stays.
    if (!file.commit()) {
        warningLine("Couldn't write save file.");
        return false;
    }
    return true;
}

void CGetToken::recordMissing(const char* what, const std::string& name) {
    std::FILE* file;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only the pointer is read under the mutex. The write below runs outside it, so logging
        // does not block token lookups.
        file = m_missingFile.get();  // set once, kept for the object's life
    }
    if (file == nullptr) return;
    const std::string line = std::string(what) + " missing token " + name + "\n";
    std::fputs(line.c_str(), file);
    // The flush makes each line reach the file at once rather than wait in the buffer.
    std::fflush(file);
}

int CGetToken::getTokValueInt(const std::string& name) {
    debugLine("Get token " + fromStd(name));
    // The lookup is made in the table of this request's own read, so a
    // concurrent request cannot swap the table between read and lookup.
    TokenTable table;
    const ReadResult result = readTokenFile(table);
    // A failed or empty read returns 0 without recording a missing token. The caller cannot tell
    // this apart from a stored 0.
    if (result != ReadResult::Read) {
        keep(result, std::move(table));
        return 0;
    }
    // The lookup requires type kInteger. A token of another type counts as missing.
    const std::optional<int> integer = integerToken(table, name);
    const bool found = integer.has_value();
    const int value = integer.value_or(0);
    keep(result, std::move(table));
    if (!found) {
        warningLine("CGetToken - Not found " + fromStd(name));
        recordMissing("getTokValueInt", name);
    }
    return value;
}

// This mirrors getTokValueInt. It returns an empty string on failure, on a missing name or on a
// non-text type.
std::string CGetToken::getTokValueStr(const std::string& name) {
    debugLine("Get token " + fromStd(name));
    TokenTable table;
    const ReadResult result = readTokenFile(table);
    if (result != ReadResult::Read) {
        keep(result, std::move(table));
        warningLine("CGetToken - read failed");
        return std::string();
    }
    const auto it = table.find(name);
    const bool found = it != table.end() && it->second.type == TokenRecord::kText;
    std::string value = found ? it->second.textValue : std::string();
    keep(result, std::move(table));
    if (!found) {
        warningLine("CGetToken - Not found " + fromStd(name));
        recordMissing("getTokValueStr", name);
    }
    return value;
}

TokenTable CGetToken::tokens() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The caller gets a copy made under the mutex, so it can iterate without holding the lock.
    return m_tokens;
}

// The file is examined without waiting and without changing anything. The lock is only probed, the
// file is read whether or not the lock was free, a corrupt file is not moved, and the object's
// table is not touched.
CGetToken::FileInspection CGetToken::inspectTokenFile() {
    FileInspection result;
    platform::FileLock lock;
    if (!lock.Open(lockFilePath())) {
        result.problem =
            "cannot open the lock file " + lockFilePath() + ": " + lock.LastErrorText();
    } else {
        const auto status = lock.TryLock(0, 256);
        // lockFree is true only when the lock was taken at once. That lock then stays held until
        // the function returns.
        result.lockFree = status == platform::FileLock::Status::Locked;
        if (status == platform::FileLock::Status::Failed)
            result.problem = "cannot lock " + lockFilePath() + ": " + lock.LastErrorText();
    }
    QFile file(fromStd(tokenFilePath()));
    result.present = file.exists();
    if (!result.present) return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = "cannot open " + tokenFilePath() + ": " + file.errorString().toStdString();
        return result;
    }
    if (file.size() > kMaxTokenFileBytes) {
        result.problem =
            tokenFilePath() + " is larger than " + std::to_string(kMaxTokenFileBytes) + " bytes";
        return result;
    }
    QJsonParseError error{};
    // The parse error carries a byte offset, so the report can point to where the JSON breaks.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxTokenFileBytes), &error);
    if (!document.isObject()) {
        result.problem = tokenFilePath() + " is not a JSON object" +
                         (error.error != QJsonParseError::NoError
                              ? " (" + error.errorString().toStdString() + " at byte " +
                                    std::to_string(error.offset) + ")"
                              : std::string());
        return result;
    }
    TokenTable table;
    ParseTokens(document, table);
    result.parsed = true;
    result.tokens = table;
    return result;
}

std::optional<int> CGetToken::integerToken(const TokenTable& table, const std::string& name) {
    const auto it = table.find(name);
    if (it == table.end() || it->second.type != TokenRecord::kInteger) return std::nullopt;
    return it->second.intValue;
}

int CGetToken::peekTokValueInt(const std::string& name) {
    const FileInspection file = inspectTokenFile();
    // Any problem gives 0, as does a missing name or a non-integer type. Nothing is logged and
    // nothing is recorded.
    return file.parsed ? integerToken(file.tokens, name).value_or(0) : 0;
}
