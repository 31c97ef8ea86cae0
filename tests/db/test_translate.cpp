/*
 * Tests CTranslateChar, which loads a table file and replaces each "!!" plus two-letter sequence
 * in a text with one table byte. Each test writes a temporary table with TableFile, builds a
 * translator on its path, then checks Loaded() and translateSequences. A translator that did not
 * load hands back the caller's pointer unchanged, null included. Results point into one working
 * buffer that every call reuses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "TranslateChar.h"

namespace {

// A table file in a private folder; byte i of the first 14 is 'A' + i unless
// the test says otherwise.
class TableFile {
  public:
    explicit TableFile(std::size_t size, std::string first = "ABCDEFGHIJKLMN") {
        std::random_device random;
        // The random number gives each table its own file name in the temporary folder.
        m_path = std::filesystem::temp_directory_path() /
                 ("zor-translate-" + std::to_string(random()) + ".bin");
        std::string bytes(size, 'z');
        // substr(0, size) cuts the preset bytes to the file size, so a 0-byte table stays empty
        // and the rest is 'z'.
        bytes.replace(0, std::min(first.size(), size), first.substr(0, size));
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~TableFile() { std::filesystem::remove(m_path); }
    std::string Path() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

TEST(TranslateChar, TableMustHoldOneHundredBytes) {
    struct Case {
        std::size_t size;
        bool loaded;
    } cases[] = {{0, false}, {99, false}, {100, true}, {150, true}};
    for (const Case& c : cases) {
        TableFile table(c.size);
        CTranslateChar translator(table.Path().c_str());
        EXPECT_EQ(translator.Loaded(), c.loaded) << c.size;
        const char* text = "x!!AEy";
        const char* result = translator.translateSequences(text);
        if (c.loaded) {
            EXPECT_STREQ(result, "xAy") << c.size;
        } else {
            EXPECT_EQ(result, text) << "an unloaded translator hands back the caller's text";
        }
    }
}

TEST(TranslateChar, MissingFileLeavesTextsAlone) {
    CTranslateChar translator("/nonexistent/translate.bin");
    EXPECT_FALSE(translator.Loaded());
    const char* text = "!!ae";
    EXPECT_EQ(translator.translateSequences(text), text);
    EXPECT_EQ(translator.translateSequences(nullptr), nullptr);
}

TEST(TranslateChar, ReplacesEverySequenceWithItsTableByte) {
    // Table byte 3 = x, 13 = y.
    TableFile table(100, "ABCxEFGHIJKLMy");
    CTranslateChar translator(table.Path().c_str());
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Sm!!oerebr!!o_d", "Smxrebryd"},
        {"!!AE!!ae!!OE!!oe!!AA!!aa!!o-!!u-!!n-!!e-!!i-!!a-!!u_!!o_", "ABCxEFGHIJKLMy"},
        {"!!ae!!ae", "BB"},
        {"!!oe!!oe!!oe x !!oe", "xxx x x"},
        {"!!!!aeae", "!!Bae"},
        {"no sequences, ! and !! alone", "no sequences, ! and !! alone"},
        {"!!XX !!a", "!!XX !!a"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(translator.translateSequences(c.in)), c.out) << c.in;
    }
}

TEST(TranslateChar, EightBitTableBytesAreCarriedThrough) {
    // "!!oe" selects table byte 3 (0xF8) and "!!AA" byte 4 (0xC5); bytes above 0x7F come through
    // unchanged.
    TableFile table(100, "\xC6\xE6\xD8\xF8\xC5\xE5");
    CTranslateChar translator(table.Path().c_str());
    EXPECT_EQ(std::string(translator.translateSequences("Tr!!oendelag !!AArhus")),
              "Tr\xF8ndelag \xC5rhus");
}

TEST(TranslateChar, TextsLongerThan1999CharactersAreNotTranslated) {
    TableFile table(100);
    CTranslateChar translator(table.Path().c_str());

    // 4 + (kMaxText - 8) + 4 characters equals kMaxText, which the assert pins at 1999. Each
    // sequence shrinks from 4 characters to 1, giving 1999 - 6 = 1993.
    std::string longest = "!!AE" + std::string(CTranslateChar::kMaxText - 8, '.') + "!!ae";
    ASSERT_EQ(longest.size(), 1999u);
    const std::string translated = translator.translateSequences(longest.c_str());
    EXPECT_EQ(translated.size(), 1993u);
    EXPECT_EQ(translated.front(), 'A');
    EXPECT_EQ(translated.back(), 'B');

    // At 2000 characters the text is not translated, and the caller's own pointer comes back.
    const std::string tooLong = longest + ".";
    EXPECT_EQ(translator.translateSequences(tooLong.c_str()), tooLong.c_str());
}

TEST(TranslateChar, ResultStaysValidUntilTheNextCall) {
    TableFile table(100);
    CTranslateChar translator(table.Path().c_str());
    const char* first = translator.translateSequences("a!!AEb");
    EXPECT_STREQ(first, "aAb");
    translator.translateSequences("!!ae");
    // The second call overwrote the buffer that first still points to.
    EXPECT_STREQ(first, "B") << "the working buffer is shared by all calls";
}

}  // namespace
