// zor.ini, group Network: what a file means, which files are refused and
// with which line, and how the exposure is judged.
#include <NetworkExposure.h>
#include <NetworkSettings.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace zor_settings;
using ua::sockudp::ipv4_range;
using ua::sockudp::parse_ipv4;

// Packs four octets into a host-order 32-bit address, first octet highest: Ip(192, 168, 10, 20) is
// 192<<24 | 168<<16 | 10<<8 | 20, the form parse_ipv4 returns and ipv4_range holds.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// parse_ipv4 accepts only four decimal fields of one to three digits, each 0 to 255, with nothing
// before, between or after them; any other text yields nullopt, never a partial address.
TEST(Ipv4Text, StrictDottedQuadsOnly) {
    struct Case {
        const char* text;
        std::optional<uint32_t> address;
    };
    const Case cases[] = {
        {"127.0.0.1", Ip(127, 0, 0, 1)},
        {"0.0.0.0", 0},
        {"255.255.255.255", Ip(255, 255, 255, 255)},
        {"192.168.010.020", Ip(192, 168, 10, 20)},  // leading zeros: still decimal
        {"192.168.300.1", std::nullopt},
        {"192.168.1", std::nullopt},
        {"192.168.1.1.1", std::nullopt},
        {"192.168.1.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.-3.4", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the input text to any failure, so a failing row can be told apart from
        // the other iterations.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ipv4(c.text), c.address);
    }
    EXPECT_EQ(ua::sockudp::ipv4_text(Ip(192, 168, 10, 20)), "192.168.10.20");
    EXPECT_EQ(ua::sockudp::ipv4_text(Ip(255, 0, 0, 1)), "255.0.0.1");
}

// Every file here parses without a problem. allowed_sources stays nullopt unless the Network group
// names the key, and bind_address 0 stands for the wildcard.
TEST(NetworkSettings, FilesThatAreUsed) {
    struct Case {
        const char* name;
        const char* text;
        // nullopt means the key was absent, which differs from a present but empty list; the next
        // test shows the empty list is refused.
        std::optional<std::vector<ipv4_range>> allowed;
        uint32_t bind;
    };
    const Case cases[] = {
        {"empty file", "", std::nullopt, 0},
        {"other groups only", "[General]\nAllowedSources=garbage\nfoo\n", std::nullopt, 0},
        {"group without keys", "[Network]\n; nothing yet\n# nor here\n", std::nullopt, 0},
        {"the issue's example",
         "[Network]\nAllowedSources=127.0.0.0/8, 192.168.10.20, 10.1.0.0/16\n",
         std::vector<ipv4_range>{ipv4_range::of(Ip(127, 0, 0, 0), 8),
                                 ipv4_range::of(Ip(192, 168, 10, 20), 32),
                                 ipv4_range::of(Ip(10, 1, 0, 0), 16)},
         0},
        {"bind address, CRLF, blanks and a byte-order mark",
         "\xEF\xBB\xBF[Network]\r\n  BindAddress = 127.0.0.1 \r\n", std::nullopt, Ip(127, 0, 0, 1)},
        {"quoted list, trailing comma, host bits cleared, /0",
         "[Network]\nAllowedSources=\"127.0.0.1 , 10.1.2.3/16, 0.0.0.0/0,\"\n",
         std::vector<ipv4_range>{ipv4_range::of(Ip(127, 0, 0, 1), 32),
                                 ipv4_range{Ip(10, 1, 0, 0), 0xffff0000u}, ipv4_range{0, 0}},
         0},
        {"keys after another group do not count",
         "[Network]\nBindAddress=127.0.0.1\n[Other]\nAllowedSources=x\nBindAddress=y\n",
         std::nullopt, Ip(127, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name passed to ParseNetworkSettings only labels problems; the text itself is parsed
        // and no file is opened.
        const settings_reading r = ParseNetworkSettings(c.text, "zor.ini");
        // gtest streams the message only when the assertion fails, that is when problem is set, so
        // the dereference is reached only then.
        ASSERT_FALSE(r.problem) << r.problem->text();
        ASSERT_TRUE(r.settings);
        // Comparing optionals of vectors needs both nullopt, or both lists with the same ranges in
        // the same order, so the parser keeps the file's order.
        EXPECT_EQ(r.settings->allowed_sources, c.allowed);
        EXPECT_EQ(r.settings->bind_address, c.bind);
    }
}

// A malformed file yields a problem with its 1-based line and no settings at all: one bad entry
// refuses the whole file rather than being skipped.
TEST(NetworkSettings, FilesThatStopTheStartUpNameTheirLine) {
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    const Case cases[] = {
        {"[Network]\nAllowedSources=192.168.300.1\n", 2,
         "\"192.168.300.1\" in AllowedSources is not an IPv4 address"},
        {"; zor\n\n[Network]\nAllowedSources=127.0.0.1, 10.0.0.0/33\n", 4,
         "the prefix length \"33\" of \"10.0.0.0/33\" in AllowedSources is not a number from 0 to "
         "32"},
        {"[Network]\nAllowedSources=10.0.0.0/\n", 2,
         "the prefix length \"\" of \"10.0.0.0/\" in AllowedSources is not a number from 0 to 32"},
        {"[Network]\nAllowedSources=10.0.0.0/8x\n", 2,
         "the prefix length \"8x\" of \"10.0.0.0/8x\" in AllowedSources is not a number from 0 "
         "to 32"},
        {"[Network]\nAllowedSource=127.0.0.1\n", 2,
         "unknown key \"AllowedSource\" in group [Network] (the keys are AllowedSources and "
         "BindAddress)"},
        {"[Network]\nallowedsources=127.0.0.1\n", 2,
         "unknown key \"allowedsources\" in group [Network] (the keys are AllowedSources and "
         "BindAddress)"},
        {"[network]\nAllowedSources=127.0.0.1\n", 1,
         "the group is spelt \"[network]\"; it is \"[Network]\""},
        {"[Network\nAllowedSources=127.0.0.1\n", 1, "a group header without its closing \"]\""},
        {"[Network]\nAllowedSources 127.0.0.1\n", 2,
         "no \"=\" in \"AllowedSources 127.0.0.1\" (a line is key=value)"},
        {"[Network]\nAllowedSources=\n", 2, "AllowedSources lists no address"},
        {"[Network]\nAllowedSources=127.0.0.1,,10.0.0.1\n", 2, "an empty entry in AllowedSources"},
        {"[Network]\nBindAddress=127.0.0.1\n[Other]\n[Network]\nBindAddress=0.0.0.0\n", 5,
         "BindAddress is given twice (first on line 2)"},
        {"[Network]\nBindAddress=localhost\n", 2,
         "\"localhost\" for BindAddress is not an IPv4 address"},
        {"[Network]\nBindAddress=\n", 2, "\"\" for BindAddress is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A full path shows that text() is the path exactly as given, then ", line N: ", then
        // what.
        const settings_reading r = ParseNetworkSettings(c.text, "/data/zor.ini");
        ASSERT_TRUE(r.problem);
        EXPECT_FALSE(r.settings);
        EXPECT_EQ(r.problem->line, c.line);
        EXPECT_EQ(r.problem->what, c.what);
        EXPECT_EQ(r.problem->text(),
                  "/data/zor.ini, line " + std::to_string(c.line) + ": " + c.what);
    }
}

// Each test process gets its own folder under the temp directory, named by its pid, so concurrent
// runs do not share zor.ini.
class SettingsFile : public testing::Test {
  protected:
    void SetUp() override {
        m_folder =
            std::filesystem::temp_directory_path() / ("zor-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override {
        // Gives the owner all rights back before removal, since one test leaves the file with no
        // permissions; m_error swallows the failure when no such file exists.
        std::filesystem::permissions(m_folder / "zor.ini", std::filesystem::perms::owner_all,
                                     m_error);
        // With an error_code, remove_all does not throw, so a teardown after a failed test cannot
        // add an exception of its own.
        std::filesystem::remove_all(m_folder, m_error);
    }
    std::string Path() const { return (m_folder / "zor.ini").string(); }
    // Binary mode writes the text byte for byte, so "\n" is not turned into CRLF; the temporary
    // stream closes at the end of the statement, before the next read.
    void Write(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }

    std::filesystem::path m_folder;
    std::error_code m_error;
};

// A missing file is not a problem: file_found is false and the defaults hold, which rules() turns
// into no filter and the wildcard bind address 0.
TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
    const settings_reading r = ReadNetworkSettings(Path());
    EXPECT_FALSE(r.file_found);
    EXPECT_FALSE(r.problem);
    ASSERT_TRUE(r.settings);
    EXPECT_FALSE(r.settings->allowed_sources);
    EXPECT_EQ(r.settings->bind_address, 0u);
    const ua::sockudp::listen_rules rules = r.settings->rules();
    EXPECT_EQ(rules.filter, nullptr);
    EXPECT_EQ(rules.bind_address, 0u);
}

TEST_F(SettingsFile, ReadsTheFileAndNamesItInProblems) {
    Write("[Network]\nAllowedSources=127.0.0.1\nBindAddress=127.0.0.1\n");
    settings_reading r = ReadNetworkSettings(Path());
    EXPECT_TRUE(r.file_found);
    ASSERT_TRUE(r.settings);
    const ua::sockudp::listen_rules rules = r.settings->rules();
    ASSERT_NE(rules.filter, nullptr);
    EXPECT_TRUE(rules.filter->admits(Ip(127, 0, 0, 1)));
    EXPECT_FALSE(rules.filter->admits(Ip(127, 0, 0, 2)));
    EXPECT_EQ(rules.bind_address, Ip(127, 0, 0, 1));

    // Rewriting the same path and reading again shows the file is read anew on each call, and the
    // problem text starts with the path passed in.
    Write("[Network]\nBindAddress=127.0.0.1.5\n");
    r = ReadNetworkSettings(Path());
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->text(),
              Path() + ", line 2: \"127.0.0.1.5\" for BindAddress is not an IPv4 address");
}

// A path that exists but cannot be read counts as found and gives a problem, not the defaults, so
// it stops the start-up as a malformed file does.
TEST_F(SettingsFile, AFileThatCannotBeReadIsAProblemNotTheDefaults) {
    // A directory at the path is found but is not a regular file; that problem has no line, so
    // text() is just the path, ": " and what.
    std::filesystem::create_directory(Path());
    settings_reading r = ReadNetworkSettings(Path());
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->text(), Path() + ": is not a regular file");
    // The directory has to go before Write can create a file at the same path.
    std::filesystem::remove(Path());

#ifdef _WIN32
    GTEST_SKIP() << "Windows has no read permission bits: perms::none only makes the file "
                    "read-only";
#else
    // Root is not held back by permission bits, so the read would succeed and the case would check
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
#endif
    Write("[Network]\nAllowedSources=127.0.0.1\n");
    std::filesystem::permissions(Path(), std::filesystem::perms::none);
    r = ReadNetworkSettings(Path());
    EXPECT_TRUE(r.file_found);
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->line, 0);
    EXPECT_FALSE(r.settings);
}

TEST(NetworkExposure, VerdictsForTheCheck) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<exposure_level> levels;
        const char* first;
    };
    // The ports appear in the given order, joined by ", ", in the finding texts.
    const std::vector<uint16_t> ports{4001, 13244};
    const Case cases[] = {
        {"no file or no keys: open",
         "",
         {exposure_level::warning},
         "ports 4001, 13244 open to the network: any host that reaches this workstation may "
         "command ZOR (no AllowedSources in zor.ini, BindAddress the wildcard)"},
        {"loopback bind",
         "[Network]\nBindAddress=127.0.0.1\n",
         {exposure_level::ok},
         "ports 4001, 13244 bound to 127.0.0.1 only"},
        {"allow-list with the loopback network",
         "[Network]\nAllowedSources=127.0.0.0/8, 192.168.10.20, 10.1.0.0/16\n",
         {exposure_level::ok},
         "ports 4001, 13244 heard only from 127.0.0.0/8, 192.168.10.20, 10.1.0.0/16"},
        {"allow-list without 127.0.0.1",
         "[Network]\nAllowedSources=192.168.10.0/24\n",
         {exposure_level::failure},
         "AllowedSources leaves out 127.0.0.1, from which every program of the suite sends: ZOR "
         "would refuse the suite"},
        {"allow-list of 127.0.0.2 only",
         "[Network]\nAllowedSources=127.0.0.2\n",
         {exposure_level::failure},
         "AllowedSources leaves out 127.0.0.1, from which every program of the suite sends: ZOR "
         "would refuse the suite"},
        {"bind to another address",
         "[Network]\nBindAddress=192.168.10.5\nAllowedSources=192.168.10.0/24\n",
         {exposure_level::failure, exposure_level::failure},
         "BindAddress 192.168.10.5: the programs of the suite send to 127.0.0.1 and would not "
         "reach ZOR's ports 4001, 13244"},
        {"malformed",
         "[Network]\nAllowedSources=10.0.0.0/40\n",
         {exposure_level::failure},
         "zor.ini, line 2: the prefix length \"40\" of \"10.0.0.0/40\" in AllowedSources is not a "
         "number from 0 to 32 (ZOR will not start with it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto findings = EvaluateExposure(ParseNetworkSettings(c.text, "zor.ini"), ports);
        std::vector<exposure_level> levels;
        for (const auto& f : findings) levels.push_back(f.level);
        EXPECT_EQ(levels, c.levels);
        // Asserted before front() so that an empty result stops the case instead of reading past
        // the end.
        ASSERT_FALSE(findings.empty());
        EXPECT_EQ(findings.front().text, c.first);
    }
    // A reading built by hand, found but with only a line-0 problem and no settings, stands for a
    // file that could not be read; the problem alone yields one failure.
    settings_reading unreadable;
    unreadable.file_found = true;
    unreadable.problem = settings_problem{"/d/zor.ini", 0, "cannot be read"};
    const auto findings = EvaluateExposure(unreadable, {4001});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].level, exposure_level::failure);
    EXPECT_EQ(findings[0].text, "/d/zor.ini: cannot be read (ZOR will not start with it)");
}

}  // namespace
