// Writing matrix files: opening, the class matrix, whole and row-wise matrices,
// closing; binary files are checked with scipy as an independent reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "matfiles/amat.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;
using testsupport::readFile;
using testsupport::TempDir;

// The count must not be negative: the cast would turn a negative n into a huge size and the string
// constructor would throw.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// amatMessage takes no handle, so its text is shared by the whole program. googletest runs the
// tests of a file in the order they are defined unless told to shuffle, so a test placed above
// this one could leave its own text behind and break the first check.
TEST(AmatMessageBuffer, FreshTextAndBoundedWrites) {
    // Run first in this program: nothing has failed yet.
    EXPECT_STREQ(amatMessage(), "No message.");
    const std::string huge(5000, 'x');
    // 5000 characters do not fit the buffer, so the text is cut to the buffer size less one, which
    // leaves room for the terminator.
    amatSetMessage("%s", huge.c_str());
    EXPECT_EQ(std::string(amatMessage()).size(), kAmatMessageSize - 1);
    amatSetMessage("%s", "start ");
    // Appending keeps what is already there and cuts the new text. "start " has six characters, so
    // the seventh is the first x of the appended string.
    amatAppendMessage("%s", huge.c_str());
    EXPECT_EQ(std::string(amatMessage()).size(), kAmatMessageSize - 1);
    EXPECT_EQ(std::string(amatMessage()).substr(0, 7), "start x");
    // Names are cut at 400 characters inside messages.
    TempDir dir;
    AmatPutFile f{};
    // The message repeats the file name as it was passed in, so this bare name shows up in the
    // expected text as n.txt.
    ASSERT_EQ(amatPutOpen("n.txt", 0, 0, nullptr, nullptr, nullptr, &f), 0);
    EXPECT_EQ(amatPutRinit(&f, huge.c_str(), 1, doubleMatrix), 1);
    EXPECT_EQ(std::string(amatMessage()), "In order to write matrix \"" + std::string(400, 'x') +
                                              "\" row-wise to file \"n.txt\",\nthe file has to be opened with "
                                              "\"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" "
                                              "(function amatPutOpen).\n");
    amatPutClose(&f);
}

// googletest builds a new fixture object for each test, so every test starts with its own TempDir
// and can use simple file names again without meeting another test's files.
class AmatWrite : public ::testing::Test {
protected:
    TempDir dir;
    // The result is a temporary string. A path(...).c_str() written inside a call stays valid
    // until that full expression ends, so tests that need the name again in an expected message
    // keep the string in a variable.
    std::string path(const char* name) const { return (dir.path() / name).string(); }
};

TEST_F(AmatWrite, TextClassMatrixAndSmallMatrixGolden) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen(path("a.txt").c_str(), 0, 0, "Atrajectory", "1.1", nullptr, &f), 0);
    // Read by columns, the first row is 1 and 2.5 and the second is 22 and -3. In the file the
    // whole numbers are printed as integers, and the -3 is padded with 16 blanks so that its field
    // is as wide as the 24 characters of " 2.5000000000000000E+000".
    double a[] = {1, 22, 2.5, -3};  // column-major 2x2
    AmatMatrix m{};
    amatSetMatrix("A", 2, 2, doubleMatrix, a, &m);
    ASSERT_EQ(amatPutMatrix(&f, m), 0);
    amatPutClose(&f);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(readFile(path("a.txt")),
              "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\n"
              "double A(2,2)\n"
              "   1 2.5000000000000000E+000\n"
              "  22      -3" + blanks(16) + "\n\n");
}

TEST_F(AmatWrite, BinaryClassMatrixGolden) {
    AmatPutFile f{};
    // The null description still takes a row of the class matrix, filled with blanks. The binary
    // class matrix also has a fourth row naming the storage order, which the text form does
    // without.
    ASSERT_EQ(amatPutOpen(path("a.mat").c_str(), 1, 1, "Atrajectory", "1.1", nullptr, &f), 0);
    EXPECT_EQ(f.bstruct, 1);
    amatPutClose(&f);
    const std::string bytes = readFile(path("a.mat"));
    const unsigned char head[] = {0x33, 0, 0, 0, 4, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    // The sum is 20 bytes of header, 7 for "Aclass" with its terminator, and 44 for 4 rows of 11
    // characters. It is asserted first because the substr calls below need a string of this
    // length.
    ASSERT_EQ(bytes.size(), 20u + 7u + 44u);
    EXPECT_EQ(bytes.substr(0, 20), std::string(reinterpret_cast<const char*>(head), 20));
    // The explicit length 7 keeps the terminating zero in the expected string; without it the
    // constructor would stop after "Aclass".
    EXPECT_EQ(bytes.substr(20, 7), std::string("Aclass\0", 7));
    // Column after column of the rows "Atrajectory", "1.1", " ", "binTrans" padded to 11.
    const std::string rows[4] = {"Atrajectory", "1.1        ", "           ", "binTrans   "};
    // The outer loop runs over character positions, so the first four bytes are "A1 b", one from
    // each row. The class matrix keeps this order although the file was opened for transposed
    // storage.
    std::string columns;
    for (int j = 0; j < 11; ++j)
        for (const auto& r : rows) columns += r[static_cast<std::size_t>(j)];
    EXPECT_EQ(bytes.substr(27), columns);
}

TEST_F(AmatWrite, RowWiseTextDeclarationIsRewrittenAfterEveryRow) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen(path("r.txt").c_str(), 0, 1, nullptr, nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "data_2", 2, doubleMatrix), 0);
    // "double data_2 (0,2)" and the later "double data_2(3,2) " are both 19 characters long, with
    // the same 29 blanks behind them. The declaration can therefore be overwritten in place
    // without moving the rows that follow it.
    EXPECT_EQ(readFile(path("r.txt")), "#1\ndouble data_2 (0,2)" + blanks(29) + "\n");
    const double rows[3][2] = {{1, 2}, {0.5, -4}, {1e-300, 3}};
    for (const auto& r : rows) ASSERT_EQ(amatPutRdouble(&f, r), 0);
    const std::string body =
        " 1.0000000000000000E+000 2.0000000000000000E+000\n"
        " 5.0000000000000000E-001 -4.0000000000000000E+000\n"
        " 1.0000000000000000E-300 3.0000000000000000E+000\n";
    // Flushed after every row: the file is complete while the handle stays open.
    EXPECT_EQ(readFile(path("r.txt")), "#1\ndouble data_2(3,2) " + blanks(29) + "\n" + body);
    // Ending the matrix adds the empty line that separates it from whatever comes next; the
    // declaration already holds the final row count.
    ASSERT_EQ(amatPutRend(&f), 0);
    // A null rowName marks a handle with no row-wise matrix in progress.
    EXPECT_EQ(f.rowName, nullptr);
    amatPutClose(&f);
    EXPECT_EQ(readFile(path("r.txt")), "#1\ndouble data_2(3,2) " + blanks(29) + "\n" + body + "\n");
}

TEST_F(AmatWrite, RowWiseRowsContinueAfterFiveFloatsOrThreeDoubles) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen(path("r.txt").c_str(), 0, 1, nullptr, nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "x", 6, realRowMatrix), 0);
    // Five floats fill the first line, so the sixth, 2.5, goes on a continuation line that is
    // indented by five blanks instead of one.
    const float row[6] = {1, 2, 3, 4, 5, 2.5f};
    ASSERT_EQ(amatPutRfloat(&f, row), 0);
    ASSERT_EQ(amatPutRend(&f), 0);
    amatPutClose(&f);
    EXPECT_EQ(readFile(path("r.txt")),
              "#1\nfloat x(1,6) " + blanks(29) +
                  "\n 1.0000000E+000 2.0000000E+000 3.0000000E+000 4.0000000E+000 5.0000000E+000\n"
                  "     2.5000000E+000\n\n");

    // The closed handle is opened again on the same path. The expected text below starts with a
    // new "#1" and has no trace of x, so opening replaces the old contents.
    ASSERT_EQ(amatPutOpen(path("r.txt").c_str(), 0, 1, nullptr, nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "y", 4, doubleRowMatrix), 0);
    // Doubles wrap after three values: 1, -2 and 3 share the first line and 0.25 stands alone on
    // the second.
    const double drow[4] = {1, -2, 3, 0.25};
    ASSERT_EQ(amatPutRdouble(&f, drow), 0);
    ASSERT_EQ(amatPutRend(&f), 0);
    amatPutClose(&f);
    EXPECT_EQ(readFile(path("r.txt")),
              "#1\ndouble y(1,4) " + blanks(29) +
                  "\n 1.0000000000000000E+000 -2.0000000000000000E+000 3.0000000000000000E+000\n"
                  "     2.5000000000000000E-001\n\n");
}

TEST_F(AmatWrite, RowWiseMisuseIsRefusedWithoutTouchingTheFile) {
    // Standard output cannot be rewritten in place.
    AmatPutFile out{};
    // An empty file name selects standard output. The handle then has stdout as its stream and no
    // file name, and row-wise writing is refused even though transposed storage was asked for.
    ASSERT_EQ(amatPutOpen("", 0, 1, nullptr, nullptr, nullptr, &out), 0);
    EXPECT_EQ(out.stream, stdout);
    EXPECT_EQ(out.fileName, nullptr);
    EXPECT_EQ(amatPutRinit(&out, "x", 2, doubleMatrix), 1);
    EXPECT_STREQ(amatMessage(), "Not possible to use functions amatPutRxxx, in order to write\n");
    amatPutClose(&out);

    AmatPutFile f{};
    const std::string p = path("m.txt");
    ASSERT_EQ(amatPutOpen(p.c_str(), 0, 0, nullptr, nullptr, nullptr, &f), 0);
    EXPECT_EQ(amatPutRinit(&f, "x", 2, doubleMatrix), 1);
    EXPECT_EQ(std::string(amatMessage()),
              "In order to write matrix \"x\" row-wise to file \"" + p +
                  "\",\nthe file has to be opened with \"bstruct = binTrans\" and not\nwith \"bstruct = binNormal\" "
                  "(function amatPutOpen).\n");
    amatPutClose(&f);

    ASSERT_EQ(amatPutOpen(p.c_str(), 1, 1, nullptr, nullptr, nullptr, &f), 0);
    // Row-wise matrices hold floats or doubles, so an integer type is refused before anything is
    // started. The handle stays usable, but it has no open matrix, which the next two refusals
    // rely on.
    EXPECT_EQ(amatPutRinit(&f, "x", 2, integerMatrix), 1);
    EXPECT_EQ(std::string(amatMessage()),
              "Wrong argument \"type\" (= 1) in function amatPutRinit,\nwhen initializing writing of matrix \"x\" to "
              "file \"" + p + "\".\n(type = realMatrix or doubleMatrix required).\n");
    const double d[2] = {1, 2};
    const float fl[2] = {1, 2};
    EXPECT_EQ(amatPutRdouble(&f, d), 1);  // no row-wise matrix open
    EXPECT_EQ(std::string(amatMessage()),
              "Not possible to write a row to file \"" + p +
                  "\",\nsince no matrix is being written row-wise (function amatPutRinit).\n");
    EXPECT_EQ(amatPutRend(&f), 1);
    EXPECT_EQ(std::string(amatMessage()),
              "Not possible to end writing row-wise to file \"" + p +
                  "\",\nsince no matrix is being written row-wise (function amatPutRinit).\n");
    // This start succeeds on the handle that has just refused several calls, so a refusal must
    // leave no half-started state behind.
    ASSERT_EQ(amatPutRinit(&f, "x", 2, doubleMatrix), 0);
    // The refused start must not replace the open matrix: the messages that follow still name "x",
    // not "y".
    EXPECT_EQ(amatPutRinit(&f, "y", 2, doubleMatrix), 1);  // one at a time
    EXPECT_EQ(amatPutRfloat(&f, fl), 1);                  // floats into double rows
    EXPECT_EQ(std::string(amatMessage()),
              "Not possible to write a row of floats to matrix \"x\" on file \"" + p +
                  "\",\nsince the matrix was started with rows of doubles (function amatPutRinit).\n");
    AmatMatrix whole{};
    // The cast is needed because amatSetMatrix takes a pointer to non-const data. The array d
    // itself is const, so nothing may write through this matrix.
    amatSetMatrix("w", 1, 2, doubleMatrix, const_cast<double*>(d), &whole);
    EXPECT_EQ(amatPutMatrix(&f, whole), 1);  // would stand between the rows
    EXPECT_EQ(std::string(amatMessage()),
              "Error when writing matrix \"w(1,2)\" to file \"" + p +
                  "\":\nmatrix \"x\" is still being written row-wise (function amatPutRend not called).\n");
    // After three refusals in a row the open matrix still accepts its row and can be ended
    // normally.
    ASSERT_EQ(amatPutRdouble(&f, d), 0);
    ASSERT_EQ(amatPutRend(&f), 0);
    amatPutClose(&f);
    // Header (20) + name (2) + one row of two doubles: nothing from the refused calls.
    const std::string bytes = readFile(p);
    ASSERT_EQ(bytes.size(), 20u + 2u + 16u);
    // Rows are stored transposed, so the number of rows written goes into the column count of the
    // header. One row gives 1 here.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 1u);  // ncols: one row
}

TEST_F(AmatWrite, VoidMatrixAndClosedHandleAreRefused) {
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        AmatPutFile f{};
        const std::string p = path("v.mat");
        ASSERT_EQ(amatPutOpen(p.c_str(), format, 0, nullptr, nullptr, nullptr, &f), 0);
        AmatMatrix m{};
        // The data pointer is null as well, yet the result is 1 with a message about the type, not
        // 4 for a null pointer.
        amatSetMatrix("v", 2, 3, voidMatrix, nullptr, &m);
        EXPECT_EQ(amatPutMatrix(&f, m), 1);
        EXPECT_EQ(std::string(amatMessage()),
                  "Error when writing matrix \"v(2,3)\" to file \"" + p +
                      "\":\nThe datatype of the matrix is not specified (matrix.type = voidMatrix).\n");
        // A row-wise record with a missing row is refused before anything is written.
        float r0[2] = {1, 2};
        // The second row pointer is null. All row pointers have to be checked before the
        // declaration goes out, or a text file would be left with a matrix that breaks off after
        // its first row.
        float* rows[2] = {r0, nullptr};
        amatSetMatrix("r", 2, 2, realRowMatrix, rows, &m);
        EXPECT_EQ(amatPutMatrix(&f, m), 4);
        EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
        amatPutClose(&f);
        // What remains is what opening wrote: the "#1" line for text, and nothing for binary,
        // since no class name was given.
        EXPECT_EQ(readFile(p), format == 0 ? "#1\n" : "");
        int v[1] = {7};
        amatSetMatrix("i", 1, 1, integerMatrix, v, &m);
        // Closing cleared both the stream and the file name. The message puts "stdout" in place of
        // the missing name, but the matrix is not sent there.
        EXPECT_EQ(amatPutMatrix(&f, m), 1);  // no stream any more
        EXPECT_EQ(std::string(amatMessage()),
                  "Error when writing matrix \"i(1,1)\" to file \"stdout\":\nThe matrix file is not open (no output "
                  "stream).\n");
        EXPECT_EQ(amatPutMatrix(nullptr, m), 4);
        EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
    }
}

TEST_F(AmatWrite, CloseLeavesStandardOutputAndAttachedStreamsOpen) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    AmatPutFile f{};
    char name[] = "the log";
    // A null handle and a null stream are both refused with 4, and neither call keeps the later
    // attach from working.
    EXPECT_EQ(amatPutAttach(log, name, nullptr), 4);
    EXPECT_EQ(amatPutAttach(nullptr, name, &f), 4);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
    ASSERT_EQ(amatPutAttach(log, name, &f), 0);
    EXPECT_EQ(amatPutRinit(&f, "x", 1, doubleMatrix), 1);  // the stream is not the handle's own
    int v[3] = {1, -2, 3};
    AmatMatrix m{};
    amatSetMatrix("v", 3, 1, integerMatrix, v, &m);
    // The null entry leaves the third row without a comment or trailing blanks. The strings
    // contain no '#' themselves; it is put in front of each one on output.
    const char* comments[3] = {"first", "second", nullptr};
    ASSERT_EQ(amatPutMatrixComment(&f, m, "# the vector", comments, 4), 0);
    // Closing an attached handle clears its fields but must not call fclose on the stream, which
    // still belongs to the caller. The test writes to it again and closes it itself at the end.
    amatPutClose(&f);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(f.fileName, nullptr);
    // The caller's stream still works after the close.
    EXPECT_GE(std::fputs("after\n", log), 0);
    EXPECT_EQ(testsupport::streamContents(log),
              "# the vector\nint v(3,1)\n  1   # first\n -2   # second\n  3\n\nafter\n");
    std::fclose(log);

    AmatPutFile out{};
    // A null file name selects standard output just as the empty one does.
    ASSERT_EQ(amatPutOpen(nullptr, 0, 0, nullptr, nullptr, nullptr, &out), 0);
    amatPutClose(&out);
    // F_GETFD fails with -1 on a closed descriptor, so this shows that closing the handle left
    // descriptor 1 open.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_GE(std::fflush(stdout), 0);

    // A whole file written to standard output, which stays usable afterwards.
    const std::string captured = (dir.path() / "stdout.txt").string();
    // Anything still buffered in stdout has to go out before the redirection, or it would end up
    // in the captured file and spoil the comparison.
    ASSERT_EQ(std::fflush(stdout), 0);
    // This duplicate is the way back: it keeps the original standard output reachable while
    // descriptor 1 points to the file.
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(fd, 0);
    ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
    close(fd);
    // Results are kept in variables and checked after standard output is restored. A failing check
    // in between would print into the captured file, and an ASSERT would return with the
    // redirection still in place.
    const int rc = amatWriteFile("", 0, m);
    const int after = std::fputs("after\n", stdout);
    // The flush must come before the second dup2, or the buffered "after" line would go to the
    // restored output instead of the file.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(after, 0);
    EXPECT_EQ(readFile(captured), "#1\nint v(3,1)\n  1\n -2\n  3\n\nafter\n");
}

TEST_F(AmatWrite, OpenFailureLeavesHandleClosed) {
    AmatPutFile f{};
    const std::string p = path("no/such/dir/x.mat");
    // The parent directory does not exist, so opening fails with 1 and the system's own error
    // text. The stream stays null, which leaves nothing to close.
    EXPECT_EQ(amatPutOpen(p.c_str(), 1, 0, "C", nullptr, nullptr, &f), 1);
    EXPECT_EQ(std::string(amatMessage()), "Error opening file \"" + p + "\": No such file or directory\n");
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(amatPutOpen(p.c_str(), 1, 0, "C", nullptr, nullptr, nullptr), 4);
}

TEST_F(AmatWrite, WriteFileListStopsAtTheFailingItem) {
    int v[2] = {5, 6};
    AmatMatrix good{}, bad{};
    amatSetMatrix("good", 2, 1, integerMatrix, v, &good);
    // Type 99 matches no matrix type. The list is written in order, so the class matrix and the
    // first item are already in the file when this one fails, and the valid third item is never
    // reached.
    amatSetMatrix("bad", 1, 1, 99, v, &bad);
    const char* comments[2] = {"a", "b"};
    const AmatWriteItem items[3] = {{&good, 0, comments, "# desc"}, {&bad, 0, nullptr, nullptr}, {&good, 0, nullptr, nullptr}};
    const std::string p = path("list.txt");
    EXPECT_EQ(amatWriteFileList(p.c_str(), 0, "Cls", "1.0", "d", items, 3), 1);
    EXPECT_EQ(std::string(amatMessage()),
              "Error should never occur when writing matrix \"bad(1,1)\" to\nfile \"" + p + "\" (matrix.type = 99)\n");
    EXPECT_EQ(readFile(p), "#1\nchar Aclass(3,3)\nCls\n1.0\nd\n\n# desc\nint good(2,1)\n 5a\n 6b\n\n");

    // This call takes no class name, so the file holds just the "#1" line and the matrix.
    EXPECT_EQ(amatWriteFile(path("one.txt").c_str(), 0, good), 0);
    EXPECT_EQ(readFile(path("one.txt")), "#1\nint good(2,1)\n 5\n 6\n\n");
    EXPECT_EQ(amatWriteFile(path("no/dir.txt").c_str(), 0, good), 1);
}

// A device without space: every failure is reported, none passes as success.
TEST_F(AmatWrite, WriteFailuresAreReported) {
    // On Linux this device can be opened, but writes to it fail for lack of space. The probe opens
    // and closes it without writing.
    if (std::FILE* probe = std::fopen("/dev/full", "w"); probe != nullptr) {
        std::fclose(probe);
    } else {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::string full = "No space left on device";
    // 4000 doubles take 32000 bytes in binary, more than a usual stdio buffer holds, so the device
    // error already shows up while the matrix is being written.
    std::vector<double> big(4000, 0.5);
    AmatMatrix m{};
    amatSetMatrix("big", 4000, 1, doubleMatrix, big.data(), &m);
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        AmatPutFile f{};
        ASSERT_EQ(amatPutOpen("/dev/full", format, 0, nullptr, nullptr, nullptr, &f), 0);  // nothing flushed yet
        EXPECT_EQ(amatPutMatrix(&f, m), 1);
        EXPECT_EQ(std::string(amatMessage()),
                  "Error when writing matrix \"big(4000,1)\" to file \"/dev/full\":\n" + full + "\n");
        amatPutClose(&f);

        ASSERT_EQ(amatPutOpen("/dev/full", format, 1, nullptr, nullptr, nullptr, &f), 0);
        EXPECT_EQ(amatPutRinit(&f, "x", 2, doubleMatrix), 1);  // the declaration is flushed at once
        EXPECT_EQ(std::string(amatMessage()),
                  "Error when writing matrix \"x\" row-wise to file \"/dev/full\":\n" + full + "\n");
        // A start that fails must not leave a matrix open, or later calls on the handle would take
        // the row-wise writing as begun.
        EXPECT_EQ(f.rowName, nullptr);
        amatPutClose(&f);

        // Small writes only fail when the file is closed.
        amatSetMatrix("s", 1, 1, doubleMatrix, big.data(), &m);
        // One value fits in the stdio buffer, so each write seems to succeed and the error appears
        // at closing. The result of closing therefore has to reach the caller.
        EXPECT_EQ(amatWriteFile("/dev/full", format, m), 1);
        EXPECT_EQ(std::string(amatMessage()), "Error when closing file \"/dev/full\":\n" + full + "\n");
        const AmatWriteItem items[1] = {{&m, 0, nullptr, nullptr}};
        EXPECT_EQ(amatWriteFileList("/dev/full", format, "C", nullptr, nullptr, items, 1), 1);
        // m was pointed at the small matrix above, so it is set back to the big one for the next
        // format.
        amatSetMatrix("big", 4000, 1, doubleMatrix, big.data(), &m);
    }
}

// Every type, plain and transposed, is loaded by scipy as stored.
TEST_F(AmatWrite, ScipyLoadsEveryTypeInBothOrders) {
    // 2147483647 is the largest 32-bit integer. Both int32 and float values convert to double
    // without loss, so everything below can be compared exactly as doubles.
    std::int32_t iv[6] = {1, -2, 3, 2147483647, 0, -7};  // 2x3 column-major
    float fv[6] = {0.5f, 1.25f, -3, 1e20f, 7, 8};
    double dv[6] = {0.1, 2, 1e-300, -1.5, 3.25, 6};
    // Character matrices are given as one string per row. Short strings are padded with blanks to
    // the four columns, and a null pointer gives a blank row.
    const char* cv[3] = {"ab", "abcd", nullptr};
    float fr0[3] = {1, 2, 3}, fr1[3] = {4, 5, 6.5f};
    float* frows[2] = {fr0, fr1};
    double dr0[3] = {0.1, 0.2, 0.3}, dr1[3] = {1, 2, 3};
    double* drows[2] = {dr0, dr1};
    AmatMatrix m[6]{};
    amatSetMatrix("i", 2, 3, integerMatrix, iv, &m[0]);
    amatSetMatrix("f", 2, 3, realMatrix, fv, &m[1]);
    amatSetMatrix("d", 2, 3, doubleMatrix, dv, &m[2]);
    amatSetMatrix("c", 3, 4, charMatrix, cv, &m[3]);
    amatSetMatrix("fr", 2, 3, realRowMatrix, frows, &m[4]);
    amatSetMatrix("dr", 2, 3, doubleRowMatrix, drows, &m[5]);
    for (int trans : {0, 1}) {
        SCOPED_TRACE(trans);
        const std::string p = path(trans ? "t.mat" : "n.mat");
        AmatPutFile f{};
        ASSERT_EQ(amatPutOpen(p.c_str(), 1, trans, "Atrajectory", "1.1", nullptr, &f), 0);
        for (const auto& x : m) ASSERT_EQ(amatPutMatrix(&f, x), 0);
        amatPutClose(&f);
        auto vars = testsupport::loadMat(dir.path(), p);
        // Seven variables are the class matrix and the six matrices in m.
        ASSERT_EQ(vars.size(), 7u);
        // The text rows of the class matrix read the same in both orders; just the last one
        // changes, to name the order used for the other matrices.
        EXPECT_EQ(vars["Aclass"].text,
                  (std::vector<std::string>{"Atrajectory", "1.1        ", "           ",
                                            trans ? "binTrans   " : "binNormal  "}));
        // Expected as the file stores it: row-major values of the (transposed) matrix.
        auto stored = [&](auto get, int nrow, int ncol) {
            std::vector<double> out;
            if (!trans) {
                for (int i = 0; i < nrow; ++i)
                    for (int j = 0; j < ncol; ++j) out.push_back(get(i, j));
            } else {
                for (int j = 0; j < ncol; ++j)
                    for (int i = 0; i < nrow; ++i) out.push_back(get(i, j));
            }
            return out;
        };
        const int r = trans ? 3 : 2, c = trans ? 2 : 3;
        struct Expect { const char* name; const char* dtype; std::vector<double> values; };
        const Expect expect[] = {
            {"i", "int32", stored([&](int i, int j) { return double(iv[i + 2 * j]); }, 2, 3)},
            {"f", "float32", stored([&](int i, int j) { return double(fv[i + 2 * j]); }, 2, 3)},
            {"d", "float64", stored([&](int i, int j) { return dv[i + 2 * j]; }, 2, 3)},
            {"fr", "float32", stored([&](int i, int j) { return double(frows[i][j]); }, 2, 3)},
            {"dr", "float64", stored([&](int i, int j) { return drows[i][j]; }, 2, 3)},
        };
        for (const auto& e : expect) {
            SCOPED_TRACE(e.name);
            const auto& v = vars[e.name];
            EXPECT_EQ(v.kind, e.dtype);
            EXPECT_EQ(v.rows, r);
            EXPECT_EQ(v.cols, c);
            EXPECT_EQ(v.values, e.values);
        }
        // Plain storage returns the padded strings. Transposed, each text row collects one
        // character position of all three strings: position 2 of "ab", "abcd" and the blank row
        // gives " c ".
        if (!trans) {
            EXPECT_EQ(vars["c"].text, (std::vector<std::string>{"ab  ", "abcd", "    "}));
        } else {
            // Transposed: one stored row per character position.
            EXPECT_EQ(vars["c"].text, (std::vector<std::string>{"aa ", "bb ", " c ", " d "}));
        }
    }
}

TEST_F(AmatWrite, ScipyLoadsRowWiseBinaryFileAfterEveryRow) {
    // Both passes use the same file name, so the second opening has to replace the file of the
    // first.
    for (int type : {doubleMatrix, realMatrix}) {
        SCOPED_TRACE(type);
        const std::string p = path("dsres.mat");
        AmatPutFile f{};
        ASSERT_EQ(amatPutOpen(p.c_str(), 1, 1, "Atrajectory", "1.1", "result", &f), 0);
        ASSERT_EQ(amatPutRinit(&f, "data_2", 3, type), 0);
        std::vector<double> expected;
        for (int k = 1; k <= 3; ++k) {
            const double row[3] = {0.5 * k, -1.0 * k, 1e10 * k};
            // The float values are compared after conversion, because not all of them are exact:
            // 3e10 needs more bits than a float has. The expected list takes the rounded value
            // from frow.
            const float frow[3] = {float(row[0]), float(row[1]), float(row[2])};
            ASSERT_EQ(type == doubleMatrix ? amatPutRdouble(&f, row) : amatPutRfloat(&f, frow), 0);
            for (int j = 0; j < 3; ++j) expected.push_back(type == doubleMatrix ? row[j] : double(frow[j]));
            // Stored transposed: 3 x k, row-major in scipy's view is element j of every row.
            auto vars = testsupport::loadMat(dir.path(), p);
            const auto& v = vars["data_2"];
            EXPECT_EQ(v.kind, type == doubleMatrix ? "float64" : "float32");
            EXPECT_EQ(v.rows, 3);
            EXPECT_EQ(v.cols, k);
            // After two rows the wanted order is 0.5, 1, -1, -2, 1e10, 2e10: element j of each row
            // in turn, picked from the row-after-row list by 3 * i + j.
            std::vector<double> want;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < k; ++i) want.push_back(expected[static_cast<std::size_t>(3 * i + j)]);
            EXPECT_EQ(v.values, want);
        }
        ASSERT_EQ(amatPutRend(&f), 0);
        amatPutClose(&f);
    }
}

}  // namespace
