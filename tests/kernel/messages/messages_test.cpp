/*
 * Checks where a kernel message ends up: on the console streams, in a log file, in a callback or
 * nowhere. openLog or a direct assignment sets the streams in state().output, the message calls
 * then write header, text and line end as separate pieces, and the tests compare captured streams
 * or log entries with the exact expected bytes. Messages sent before a log is opened are lost, and
 * a log file has to be closed before its content is read back.
 */
#include "kernel/messages/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::CapturedLog;
using testsupport::readFile;
using testsupport::streamContents;

class MessageRouting : public testsupport::FreshKernelState {};

TEST_F(MessageRouting, WarningOnTheConsoleIsHeaderTextAndNewline) {
    // "nolog" opens no file, which the 0 tells, and messages then go to the console only.
    ASSERT_EQ(kernel::openLog("/opt/sim/simulator", "nolog"), 0);
    CaptureStderr();
    CaptureStdout();
    kernel::kernelMessage(kernel::kWarning, "x");
    // Information gets no line end of its own, so this text runs into the next one: "abcabc".
    kernel::kernelMessage(kernel::kInfo, "abc");
    kernel::messageLine("abc");
    // Another type: the output stream like information, yet a console copy on
    // standard error and a closing newline like a warning.
    kernel::kernelMessage(3, "q");
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "\n... Warning message from simulator\nx\nq\n");
    EXPECT_EQ(out, "abcabc\nq\n");
}

TEST_F(MessageRouting, ErrorHeaderNamesTheProgram) {
    CapturedLog log;
    // A freshly reset state names the program "?????".
    kernel::kernelMessage(kernel::kWarning, "w");
    // One message arrives as three entries: header, text and closing newline.
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].second, "\n... Warning message from ?????\n");
    log.entries.clear();
    state().output.programName = "beam";
    kernel::kernelMessage(kernel::kError, "bad");
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0], std::make_pair(2, std::string("\n... Error message from beam\n")));
    EXPECT_EQ(log.entries[1], std::make_pair(2, std::string("bad")));
    EXPECT_EQ(log.entries[2], std::make_pair(2, std::string("\n")));
}

TEST_F(MessageRouting, BeforeOpenLogEverythingIsDropped) {
    CaptureStdout();
    CaptureStderr();
    // The state is fresh and has no log opened, so even an error reaches neither stream.
    kernel::kernelMessage(kernel::kError, "lost");
    kernel::messageLine("lost too");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(MessageRouting, LogFileGetsHeaderLineAndEveryMessageWithConsoleCopies) {
    testsupport::TempDir dir;
    // The 1 tells that a file was opened. Backslashes part the path on every platform; the header
    // line of the log keeps the full path, but messages name only its last part.
    ASSERT_EQ(kernel::openLog("C:\\tools\\bin\\simulator.exe", "dslog.txt"), 1);
    EXPECT_STREQ(kernel::programName(), "simulator.exe");
    CaptureStdout();
    CaptureStderr();
    kernel::messageLine("info");
    kernel::kernelMessage(kernel::kWarning, "careful");
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    // Closing brings buffered text to disk, so it has to come before readFile.
    kernel::closeLog(0);
    EXPECT_EQ(out, "info\n");
    EXPECT_EQ(err, "\n... Warning message from simulator.exe\ncareful\n");

    const std::string log = readFile(dir.path() / "dslog.txt");
    const std::string first = "Log-file of program C:\\tools\\bin\\simulator.exe\n(generated: ";
    ASSERT_EQ(log.compare(0, first.size(), first), 0) << log;
    // "Www Mmm dd hh:mm:ss yyyy)" then an empty line.
    const std::size_t close = log.find(")\n\n");
    ASSERT_NE(close, std::string::npos);
    // The distance from the end of the known prefix to the closing bracket is the length of the
    // time stamp, 24 characters.
    EXPECT_EQ(close - first.size(), 24u);
    // Skips the bracket and two line ends. The file holds both texts in the order sent, though the
    // console copies went to different streams.
    EXPECT_EQ(log.substr(close + 3), "info\n\n... Warning message from simulator.exe\ncareful\n");
    // Texts after the end (a fatal signal's) go to the console.
    EXPECT_EQ(state().output.outputStream, stdout);
    EXPECT_EQ(state().output.errorStream, stderr);
}

#if !defined(_WIN32)
TEST_F(MessageRouting, ALogThatLostTextsFailsAtItsClose) {
    // A device that takes no byte: the writes fail when the stream's buffer
    // goes out, and the close tells.
    ASSERT_EQ(kernel::openLog("talsker", "/dev/full"), 1);
    CaptureStdout();
    // Each line is 38 bytes with its line end, so 38000 bytes pass through the buffer and writes
    // fail well before the close.
    for (int k = 0; k < 1000; ++k) kernel::messageLine("a line that fills the stream's buffer");
    (void)GetCapturedStdout();
    EXPECT_NE(kernel::closeLog(0), 0);
    // A failed log leaves nothing behind that would make the next open or close fail.
    EXPECT_EQ(kernel::openLog("talsker", "nolog"), 0);
    EXPECT_EQ(kernel::closeLog(0), 0);
}
#endif

TEST_F(MessageRouting, LinePrefixStartsEveryLineAndMakesNoConsoleCopy) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    // Temporary files stand in for the two streams, so that the captured standard output shows
    // console copies alone.
    state().output.outputStream = out;
    state().output.errorStream = err;
    state().output.programName = "inst";
    kernel::setLinePrefix();
    CaptureStdout();
    kernel::infoMessage("one\ntwo\n");
    kernel::kernelMessage(kernel::kWarning, "w");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(streamContents(out), "inst | one\ninst | two\n");
    // The header begins with a line end, hence the bare first prefix. Text and closing newline are
    // separate writes and each gets a prefix, even though "w" has not ended its line.
    EXPECT_EQ(streamContents(err), "inst | \ninst | ... Warning message from inst\ninst | winst | \n");
    std::fclose(out);
    std::fclose(err);
}

TEST_F(MessageRouting, FmuModeWithoutCallbackWritesNothing) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    kernel::resetKernelState(1);
    // The streams are set after the reset, so they are in place when the messages go out. One file
    // serves both, and a single check at the end covers them.
    state().output.outputStream = out;
    state().output.errorStream = out;
    CaptureStdout();
    CaptureStderr();
    for (int type : {0, 1, 2}) kernel::kernelMessage(type, "t");
    kernel::messageLine("line");
    kernel::messageTypedCallback(kernel::kError, "model");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(streamContents(out), "");
    std::fclose(out);
}

TEST_F(MessageRouting, TypedCallbackPassesTheTextTwiceAndNothingElse) {
    struct Seen {
        int type = -1;
        std::string text;
        const void* extra = nullptr;
        int calls = 0;
    };
    // A lambda that becomes a plain function pointer cannot capture, so what it records has to
    // live in a static.
    static Seen seen;
    // The static outlives the test and would carry its counts into a repeated run.
    seen = Seen{};
    state().views.logCallback = [](int type, const char* text, void* extra) {
        seen.type = type;
        seen.text = text;
        seen.extra = extra;
        ++seen.calls;
    };
    const char* text = "model says";
    kernel::messageTypedCallback(kernel::kWarning, text);
    // One call means that no header and no line end were sent beside the text.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.type, 1);
    EXPECT_EQ(seen.text, "model says");
    // Compares addresses, not characters: the callback gets the caller's own pointer as its third
    // argument.
    EXPECT_EQ(seen.extra, text);
    kernel::writeMessageText(kernel::kInfo, "plain");
    EXPECT_EQ(seen.extra, nullptr);
}

TEST_F(MessageRouting, TypedCallbackWithoutCallbackWritesLineOrTextAndNewline) {
    // A null log name acts like "nolog".
    ASSERT_EQ(kernel::openLog("p", nullptr), 0);
    CaptureStdout();
    CaptureStderr();
    kernel::messageTypedCallback(kernel::kInfo, "i");
    // Unlike kernelMessage, this path writes no header before an error.
    kernel::messageTypedCallback(kernel::kError, "e");
    EXPECT_EQ(GetCapturedStdout(), "i\n");
    EXPECT_EQ(GetCapturedStderr(), "e\n");
}

TEST_F(MessageRouting, LongTextsAndNamesAreCutNotOverflowed) {
    CapturedLog log;
    const std::string big(5000, 'm');
    kernel::messageLine(big.c_str());
    ASSERT_EQ(log.entries.size(), 1u);
    // 5000 characters are cut to 998, and the line end is still added, which makes 999.
    EXPECT_EQ(log.entries[0].second, std::string(998, 'm') + "\n");

    log.entries.clear();
    const int type = kernel::kError;
    kernel::messageTyped(&type, big.c_str(), 5000);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[1].second, std::string(998, 'm') + "\n");

    log.entries.clear();
    state().output.programName = std::string(700, 'n');
    kernel::kernelMessage(kernel::kWarning, "w");
    const std::string& header = log.entries.at(0).second;
    // The 700-character name is cut so that the header stays below 512 and yet ends its line.
    EXPECT_LT(header.size(), 512u);
    EXPECT_EQ(header.back(), '\n');
    EXPECT_EQ(header.rfind("\n... Warning message from nnn", 0), 0u);
}

TEST_F(MessageRouting, CountedTextIsReadOnlyUpToItsCount) {
    CapturedLog log;
    // Not NUL-terminated: a count-bounded copy must not look past the array.
    const char counted[3] = {'a', 'b', 'c'};
    const int type = kernel::kWarning;
    kernel::messageTyped(&type, counted, 3);
    // The count wins over the NUL: 2 of "abcdef" gives "ab", and 0 gives just a line end.
    kernel::messageCounted("abcdef", 2);
    kernel::messageCounted("ab", 0);
    // Three entries from the warning and one from each of the two counted lines.
    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[1], std::make_pair(1, std::string("abc\n")));
    EXPECT_EQ(log.entries[3], std::make_pair(0, std::string("ab\n")));
    EXPECT_EQ(log.entries[4], std::make_pair(0, std::string("\n")));
}

TEST_F(MessageRouting, OpeningALogAgainClosesTheEarlierOne) {
    testsupport::TempDir dir;
    CaptureStdout();
    ASSERT_EQ(kernel::openLog("/bin/first", "first.txt"), 1);
    kernel::messageLine("to first");
    // No closeLog comes before this; the second open has to close the first file itself.
    ASSERT_EQ(kernel::openLog("/bin/second", "nolog"), 0);
    kernel::messageLine("to console");
    EXPECT_EQ(GetCapturedStdout(), "to first\nto console\n");
    // Closed, so everything written to it is on disk already.
    const std::string first = readFile(dir.path() / "first.txt");
    EXPECT_EQ(first.rfind("Log-file of program /bin/first\n(generated: ", 0), 0u) << first;
    // The last ten characters are a line end, the eight of "to first" and a line end, so the later
    // text did not reach this file.
    EXPECT_EQ(first.substr(first.size() - 10), "\nto first\n");
    EXPECT_EQ(state().output.logFile, nullptr);
    EXPECT_EQ(state().output.outputStream, stdout);
    kernel::closeLog(0);
}

TEST(MessageHelpers, FileNamePartAndUtf8) {
    // Both kinds of separator count, and the last one decides; a trailing separator leaves an
    // empty name.
    EXPECT_STREQ(kernel::fileNamePart("a\\b/c\\prog"), "prog");
    EXPECT_STREQ(kernel::fileNamePart("prog"), "prog");
    EXPECT_STREQ(kernel::fileNamePart("dir/"), "");

    const auto w = kernel::utf8ToWide("a\xC3\xA9");
    ASSERT_TRUE(w);
    EXPECT_EQ(w[0], u'a');
    // The bytes C3 A9 carry the bits 00011 and 101001, which join to E9.
    EXPECT_EQ(w[1], char16_t{0x00E9});
    EXPECT_EQ(w[2], 0);

    const auto euro = kernel::utf8ToWide("\xE2\x82\xAC!");
    EXPECT_EQ(euro[0], char16_t{0x20AC});
    // Three bytes became one unit, so the exclamation mark follows at index 1.
    EXPECT_EQ(euro[1], u'!');

    // A sequence cut off at the end of the text is dropped, and the result is still terminated.
    const auto cut = kernel::utf8ToWide("ab\xC3");
    EXPECT_EQ(cut[0], u'a');
    EXPECT_EQ(cut[1], u'b');
    EXPECT_EQ(cut[2], 0);
}

}  // namespace
