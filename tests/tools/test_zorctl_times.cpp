// The times of `zorctl messages`: --since in local time against the UTC
// stamps ZOR logs, and a stamp shown in local time, across a date line and
// summer time.
#include <Environment.h>
#include <UtcClock.h>
#include <ZorctlMessages.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The cases are written for the zone Europe/Oslo (UTC+1, summer UTC+2).
class LocalZone : public testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("TZ");
        if (previous != nullptr) m_previous = previous;
        m_had = previous != nullptr;
#ifdef _WIN32
        // A Windows program has the system's zone, which a test cannot change
        // (under Wine: the host zone Wine was started in, TZ in the test's
        // environment); the C run-time would read TZ itself, and the name of
        // a zone not at all.
        platform::UnsetEnv("TZ");
#else
        platform::SetEnv("TZ", "Europe/Oslo");
#endif
        ::tzset();
    }
    void TearDown() override {
        if (m_had) {
            platform::SetEnv("TZ", m_previous);
        } else {
            platform::UnsetEnv("TZ");
        }
        ::tzset();
    }

  private:
    std::string m_previous;
    bool m_had = false;
};

TEST_F(LocalZone, SinceIsLocalTimeTurnedIntoTheLoggedUtcStamp) {
    const struct {
        const char* text;
        int date;
        int ms;
    } cases[] = {
        {"2026-12-13 08:00", 20261213, 7 * 3600 * 1000},                       // winter: UTC+1
        {"2026-12-13T08:00:05", 20261213, (7 * 3600 + 5) * 1000},              // ISO form
        {"2026-07-01 00:30:15", 20260630, (22 * 3600 + 30 * 60 + 15) * 1000},  // summer, day before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto stamp = zorctl::ParseSince(c.text, error);
        ASSERT_TRUE(stamp.has_value()) << error;
        EXPECT_EQ(stamp->dateYYYYMMDD, c.date);
        EXPECT_EQ(stamp->millisecSinceMidnight, c.ms);
        // And back: the logged stamp shown as the local time given.
        std::string shown = zorctl::LocalTimeText(*stamp);
        EXPECT_EQ(shown.substr(0, 16),
                  std::string(c.text).substr(0, 10) + " " + std::string(c.text).substr(11, 5));
    }
    EXPECT_EQ(zorctl::LocalTimeText({20261213, 7 * 3600 * 1000 + 123}), "2026-12-13 08:00:00.123");
}

TEST_F(LocalZone, AClockTimeAloneIsToday) {
    std::string error;
    const auto stamp = zorctl::ParseSince("06:00", error);
    ASSERT_TRUE(stamp.has_value()) << error;
    const std::string shown = zorctl::LocalTimeText(*stamp);
    const std::time_t now = std::time(nullptr);
    const std::optional<std::tm> local = platform::LocalCalendar(now);
    ASSERT_TRUE(local.has_value());
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &*local);
    EXPECT_EQ(shown, std::string(today) + " 06:00:00.000");
}

TEST_F(LocalZone, AnythingElseIsRefusedWithAReason) {
    for (const char* text : {"", "yesterday", "25:00", "06:61", "2026-13-01 00:00",
                             "2026-12-13 06:00x", "06:00:00 extra", "2026-12-13"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(zorctl::ParseSince(text, error).has_value());
        EXPECT_NE(error.find("bad time"), std::string::npos) << error;
    }
}

}  // namespace
