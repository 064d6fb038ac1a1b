// The multi-simulation header tokens: quotes, separators, line ends and the
// length limit.

#include "standalone/multi_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

class Tokens : public testsupport::FreshKernelState {};

// The results of reading tokens until the end of the stream: each token as
// its text ("<q>" before a quoted one), a line end (or the end) as "|".
std::vector<std::string> tokens(const std::string& text) {
    // tmpfile opens the stream in binary mode, so CR and LF reach the reader exactly as written.
    // The rewind is required between writing to a stream and reading from it.
    std::FILE* f = std::tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    std::vector<std::string> out;
    char buffer[standalone::kMultiSimTokenSize];
    // Bounds the loop at 50 reads, so a reader that never reaches the end of the stream fails the
    // comparison instead of hanging.
    for (int guard = 0; guard < 50; ++guard) {
        int quoted = 0;
        const int rc = standalone::multiSimReadToken(f, buffer, sizeof buffer, &quoted);
        if (rc == standalone::kTokenRead) {
            out.push_back((quoted != 0 ? "<q>" : "") + std::string(buffer));
            continue;
        }
        if (rc == standalone::kTokenTooLong) {
            out.push_back("<too long>");
            break;
        }
        // Recorded before the end-of-file check, so text without a final newline still ends in
        // "|". For "F\n" the same call must also reach the end of the file, or a second "|" would
        // follow.
        out.push_back("|");
        if (std::feof(f)) break;
    }
    std::fclose(f);
    return out;
}

TEST_F(Tokens, SeparatorsQuotesAndLineEnds) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        V expected;
    } cases[] = {
        {"semicolons", "F;L\n300", {"F", "L", "|", "300", "|"}},
        {"blanks, tabs and commas", "a b\t c,,d ;e\n", {"a", "b", "c", "d", "e", "|"}},
        {"a run of CR and LF ends one line", "F\r\n\r\n\nL", {"F", "|", "L", "|"}},
        {"quoted names keep blanks and separators", "\"a b;c\" \"time\";y", {"<q>a b;c", "<q>time", "y", "|"}},
        {"leading separators give no empty name", "  ;F\n", {"F", "|"}},
        {"the end of the file ends a token", "last", {"last", "|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokens(c.text), c.expected);
    }
}

TEST_F(Tokens, LengthLimit) {
    testsupport::CapturedLog log;
    // 897 characters is the longest accepted name. One more gives kTokenTooLong and the log
    // message, and the helper stops there, so the following F is not read.
    const std::string name897(897, 'n');
    EXPECT_EQ(tokens(name897 + ";F\n"), (std::vector<std::string>{name897, "F", "|"}));
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(tokens(std::string(898, 'n') + ";F\n"), (std::vector<std::string>{"<too long>"}));
    EXPECT_EQ(log.all(), "Too long variable name for multi-simulation\n");
    // Without a stream the answer is a line end, and the null buffer and flag are accepted.
    EXPECT_EQ(standalone::multiSimReadToken(nullptr, nullptr, 0, nullptr), standalone::kTokenLineEnd);
}

}  // namespace
