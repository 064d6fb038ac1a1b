/*
 * Tests reading text files through a cache of open streams, along with counting lines, listing
 * directories and a few process, time and string helpers. A cached stream remembers where it
 * stands: higher line numbers read on, lower ones rewind, and a read past the end drops the entry.
 * The cache outlives a single test, so its size is compared with an earlier count and not with a
 * fixed number. evaluate runs a call that may fail and returns its status and error text.
 */
#include "modellib/text_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "modellib/array_descriptors.h"
#include "modellib/builtin_adapters.h"
#include "tests/modellib/array_test_build.h"
#include "tests/support/model_evaluation.h"

namespace {

using namespace modellib;
using testsupport::evaluate;

class TextFiles : public arraytest::ArrayTest {
protected:
    // A file of the test's directory, by its absolute name: the cache is keyed
    // by the name as given and outlives the test.
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = (dir_.path() / name).string();
        // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
        // statement, so the contents are written out before a test reads them.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    struct Line {
        std::string text;
        int endOfFile;
    };
    static Line readLine(const std::string& file, int n) {
        // Starts at -1, so a 0 or 1 in the result must have been set by the call.
        int eof = -1;
        const char* s = ModelicaInternal_readLine(file.c_str(), n, &eof);
        return {s, eof};
    }

private:
    testsupport::TempDir dir_;
};

TEST_F(TextFiles, LinesInOrderComeFromTheOneOpenStream) {
    const std::string file = write("lines.txt", "one\ntwo\nthree\n");
    EXPECT_EQ(readLine(file, 1).text, "one");
    EXPECT_TRUE(fileCacheHoldsStream(file.c_str()));
    // Renamed away: the cached stream still serves the next lines.
    std::filesystem::rename(file, path("moved.txt"));
    EXPECT_EQ(readLine(file, 2).text, "two");
    EXPECT_EQ(readLine(file, 3).text, "three");
    // Going back rewinds the cached stream.
    EXPECT_EQ(readLine(file, 1).text, "one");
    EXPECT_EQ(readLine(file, 3).text, "three");
    // Past the end: the entry goes, and the next read must open the file.
    const int entries = fileCacheSize();
    const Line end = readLine(file, 5);
    EXPECT_EQ(end.text, "");
    EXPECT_EQ(end.endOfFile, 1);
    EXPECT_EQ(fileCacheSize(), entries - 1);
    EXPECT_EQ(evaluate([&] { readLine(file, 1); }).error,
              "Not possible to open file \"" + file +
                  "\" for reading:\nNo such file or directory\n");
}

// Reads each file line by line, with readFile and as an array. LF, CR LF and a lone CR at the end
// of the file are stripped, and a last line without a line end still counts.
TEST_F(TextFiles, LongLinesAndLineEnds) {
    const std::string longLine(250, 'x');
    const std::string longLast(230, 'z');
    struct Fixture {
        const char* name;
        std::string contents;
        std::vector<std::string> lines;
    };
    const Fixture fixtures[] = {
        {"lf", longLine + "\nb\n\nd", {longLine, "b", "", "d"}},
        // A re-read long line must not leave its LF behind.
        {"crlf", longLine + "\r\nb\r\nc\r\nd\r\n", {longLine, "b", "c", "d"}},
        {"long last line", "a\n" + longLast, {"a", longLast}},
        {"long last crlf", "a\r\n" + longLast + "\r\n", {"a", longLast}},
        {"a lone cr", "\r\n\r", {"", ""}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string file = write(std::string(f.name) + ".txt", f.contents);
        const int n = static_cast<int>(f.lines.size());
        EXPECT_EQ(ModelicaInternal_countLines(file.c_str()), n);
        for (int i = 1; i <= n; ++i) {
            const Line line = readLine(file, i);
            EXPECT_EQ(line.text, f.lines[i - 1]) << "line " << i;
            // The last line itself still reports 0, even without a line end; the read after it
            // reports 1.
            EXPECT_EQ(line.endOfFile, 0);
        }
        EXPECT_EQ(readLine(file, n + 1).endOfFile, 1);

        // Two places more than there are lines, preset to null, so the empty strings found there
        // must come from readFile.
        std::vector<const char*> all(n + 2, nullptr);
        ModelicaInternal_readFile(file.c_str(), all.data(), n + 2);
        for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(all[i]), f.lines[i]) << "line " << i + 1;
        EXPECT_STREQ(all[n], "");  // lines the file does not have
        EXPECT_STREQ(all[n + 1], "");

        const StringArray array = readFileArray(file.c_str());
        EXPECT_EQ(arraytest::sizesOf(array), (std::vector<int>{n}));
        EXPECT_STREQ(array.data[n - 1], f.lines[n - 1].c_str());
    }
}

TEST_F(TextFiles, CountLines) {
    EXPECT_EQ(ModelicaInternal_countLines(write("empty.txt", "").c_str()), 0);
    EXPECT_EQ(ModelicaInternal_countLines(write("newline.txt", "\n").c_str()), 1);
    EXPECT_EQ(ModelicaInternal_countLines(write("two.txt", "a\nb").c_str()), 2);
}

// The second attempt must fail in the same way: a lock kept by the first could block it, and a
// leftover entry could change the outcome.
TEST_F(TextFiles, AFailingOpenLeavesTheCacheUsable) {
    const std::string missing = path("missing.txt");
    const std::string expected =
        "Not possible to open file \"" + missing + "\" for reading:\nNo such file or directory\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto outcome = evaluate([&] { readLine(missing, 1); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error, expected);
    }
    EXPECT_EQ(evaluate([&] { ModelicaInternal_countLines(missing.c_str()); }).error, expected);
    // The lock is free again: another file reads normally.
    EXPECT_EQ(readLine(write("ok.txt", "fine\n"), 1).text, "fine");
}

TEST_F(TextFiles, LineNumbersBelowOneReadTheFirstLine) {
    const std::string file = write("low.txt", "a\nb\nc\n");
    EXPECT_EQ(readLine(file, 0).text, "a");
    EXPECT_EQ(readLine(file, 2).text, "b");  // the stream stands after line 1
    // The smallest int, written as a difference because 2147483648 does not fit an int.
    EXPECT_EQ(readLine(file, -2147483647 - 1).text, "a");
    EXPECT_EQ(readLine(file, 3).text, "c");
}

// The caller states how many names it expects, and a directory with more or fewer is an error.
// Names are compared as sets because a directory returns them in no fixed order.
TEST_F(TextFiles, DirectoryListing) {
    const std::string dir = path("listing");
    std::filesystem::create_directory(dir);
    for (const char* name : {"a.txt", "b.txt", "c"}) write(std::string("listing/") + name, "");

    std::vector<const char*> names(3, nullptr);
    ModelicaInternal_readDirectory(dir.c_str(), 3, names.data());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"a.txt", "b.txt", "c"}));

    const StringArray array = readDirectoryArray(dir.c_str(), 3);
    EXPECT_EQ(std::set<std::string>(array.data, array.data + 3),
              (std::set<std::string>{"a.txt", "b.txt", "c"}));

    const std::string head = "Not possible to get file names of \"" + dir + "\":\n";
    EXPECT_EQ(evaluate([&] { readDirectoryArray(dir.c_str(), 2); }).error,
              head + "More files in this directory as reported by nFiles (= 2)");
    EXPECT_EQ(evaluate([&] { readDirectoryArray(dir.c_str(), 4); }).error,
              head + "Less files (= 3) found as defined by argument nNames (= 4)");

    const std::string empty = path("empty");
    std::filesystem::create_directory(empty);
    EXPECT_EQ(readDirectoryArray(empty.c_str(), 0).dims[0], 0);
    const std::string missing = path("nowhere");
    EXPECT_EQ(evaluate([&] { readDirectoryArray(missing.c_str(), 0); }).error,
              "1: Not possible to get file names of \"" + missing +
                  "\":\nNo such file or directory");
}

TEST_F(TextFiles, ProcessTimeAndHash) {
    EXPECT_EQ(currentProcessId(), static_cast<int>(getpid()));
    // All start at -1, outside the ranges checked below, so a value left unwritten fails the test.
    int ms = -1, sec = -1, min = -1, hour = -1, mday = -1, mon = -1, year = -1;
    localTimeWithMilliseconds(&ms, &sec, &min, &hour, &mday, &mon, &year);
    EXPECT_TRUE(ms >= 0 && ms <= 999);
    // A second of 60 is allowed for a leap second.
    EXPECT_TRUE(sec >= 0 && sec <= 60 && min >= 0 && min <= 59 && hour >= 0 && hour <= 23);
    EXPECT_TRUE(mday >= 1 && mday <= 31 && mon >= 1 && mon <= 12);
    EXPECT_GE(year, 2024);

    const std::string a = "model.mat";
    // The copy lies at another address, so equal hashes show that the contents count and not the
    // pointer.
    EXPECT_EQ(stringHash(a.c_str()), stringHash(std::string(a).c_str()));
    EXPECT_NE(stringHash("model.mat"), stringHash("model.mau"));
    // Null is hashed like the empty string.
    EXPECT_EQ(stringHash(""), stringHash(nullptr));
    EXPECT_NE(stringHash(""), stringHash(" "));

    // An array and not a pointer to a literal, because the text is changed in place.
    char text[] = "C:\\dir\\file";
    backslashToSlash(text);
    EXPECT_STREQ(text, "C:/dir/file");
}

}  // namespace
