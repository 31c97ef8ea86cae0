/*
 * Splits a command line into words by one quoting rule and takes the program from the first word.
 * Length, NUL bytes and word count are checked here, so every caller refuses the same lines with
 * the same texts.
 */
#include <string>

#include "Process.h"

// The command-line rule is the same on every system: shared by both process
// layers.
namespace platform {

// --- Command lines ---------------------------------------------------------

std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line,
                                                         std::string* error) {
    auto refuse = [error](std::string why) -> std::optional<std::vector<std::string>> {
        if (error != nullptr) *error = std::move(why);
        return std::nullopt;
    };
    if (line.size() > kMaxCommandLine) {
        return refuse("command line of " + std::to_string(line.size()) +
                      " characters refused: longer than " + std::to_string(kMaxCommandLine));
    }
    if (line.find('\0') != std::string::npos)
        return refuse("command line refused: it holds a NUL byte");

    std::vector<std::string> words;
    std::string word;
    bool inWord = false;  // a word has begun (a quote begins one, even "")
    bool quoted = false;
    // A double quote toggles quoting and is itself dropped, and there is no escape character. So
    // a"b c"d gives the single word ab cd, "" gives an empty word, and an unclosed quote keeps the
    // rest of the line in one word.
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));

    if (words.empty()) return refuse("empty command line refused");
    // A line such as "" prog splits into an empty first word, which names no program.
    if (words.front().empty()) return refuse("command line refused: it names no program");
    if (words.size() > kMaxArguments) {
        return refuse("command line of " + std::to_string(words.size()) +
                      " words refused: more than " + std::to_string(kMaxArguments));
    }
    return words;
}

std::optional<std::string> ProgramOf(const std::string& commandLine, std::string* error) {
    std::string why;
    const auto words = SplitCommandLine(commandLine, &why);
    std::optional<std::string> program;
    if (words) program = ProgramFileOf(commandLine, words->front(), &why);
    // error receives the reason that the failing step left in why. On success error is left
    // untouched.
    if (!program && error != nullptr) *error = std::move(why);
    return program;
}

}  // namespace platform
