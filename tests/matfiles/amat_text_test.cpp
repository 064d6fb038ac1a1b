// Matrix records and string vectors, and the text form of matrix files:
// exact bytes of the writers, the element readers, round trips of every type.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;
using testsupport::readFile;
using testsupport::TempDir;

// Builds the padding that follows whole numbers in the expected lines, where a count is easier to
// check than a run of blanks.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Reads matrices from a text file with the element readers, allocating the
// storage the way the reading layer does.
class TextReader {
public:
    // The name is copied because the destructor frees it; the error messages quote it.
    explicit TextReader(const std::string& path) {
        g_.stream = std::fopen(path.c_str(), "r");
        g_.fileName = detail::copyText(path.c_str());
    }
    // Only the stream and the name belong to the reader. Matrices handed out by next() are freed
    // by the tests.
    ~TextReader() {
        if (g_.stream != nullptr) std::fclose(g_.stream);
        std::free(g_.fileName);
    }
    // A copy would share the stream and the name, and both destructors would release them.
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // request: voidMatrix takes the stored type. keepRows/nrowAlloc shape a
    // row-wise record (0: all rows).
    int next(AmatMatrix& m, int request = voidMatrix, int keepRows = 0, int nrowAlloc = 0) {
        AmatMatrix& h = g_.header;
        // The handle's header record is reused for every matrix, so it is cleared first; otherwise
        // the sizes and data pointer of the previous matrix would carry over.
        h = AmatMatrix{};
        // A null name accepts any matrix. A set one must match the declaration, or the header
        // reader returns 2.
        h.name = m.name;
        char name[101];
        // The buffer has room for 100 characters and the terminator. On a header error nothing has
        // been allocated and m stays as it was.
        if (const int rc = detail::amatReadTextHeader(&g_, &h, name, 100); rc != 0) return rc;
        // Replacing the type before the storage is allocated makes the data reader convert each
        // number to the requested type.
        if (request != voidMatrix) h.type = request;
        if (keepRows > 0) h.nrow = keepRows;
        // At least one row is assumed, so an empty matrix still gets a valid block to be freed
        // later.
        const std::size_t nr = static_cast<std::size_t>(std::max(h.nrow, 1));
        const std::size_t nc = static_cast<std::size_t>(h.ncol);
        switch (h.type) {
            case integerMatrix:
            case realMatrix:
                // Both element types take 4 bytes. The extra element keeps the size above zero
                // when there are no columns: a 2x3 matrix gets 7 elements, or 28 bytes.
                h.data = std::calloc(nr * nc + 1, 4);
                break;
            case doubleMatrix:
                h.data = std::calloc(nr * nc + 1, 8);
                break;
            case charMatrix:
                // Only the row pointers are allocated here, all null; the data reader supplies the
                // strings.
                h.data = std::calloc(nr, sizeof(char*));
                break;
            default: {
                const std::size_t size = h.type == realRowMatrix ? 4 : 8;
                // Without an explicit value a row-wise record gets at least 10 slots, so a 2-row
                // matrix has 2 rows allocated and 8 null pointers behind them.
                h.nrowAlloc = nrowAlloc != 0 ? nrowAlloc : std::max(h.nrow, 10);
                // A negative nrowAlloc must not reach the size calculation: with -11 and 3 rows
                // the larger value is 3, and 3 slots are made.
                const std::size_t slots = static_cast<std::size_t>(std::max(h.nrowAlloc, h.nrow));
                void** rows = static_cast<void**>(std::calloc(slots, sizeof(void*)));
                for (int i = 0; i < h.nrow; ++i) rows[i] = std::calloc(nc + 1, size);
                h.data = rows;
            }
        }
        // The record is handed over even when reading the data fails, so the caller can free the
        // storage allocated above.
        const int rc = detail::amatReadTextData(&g_, &h);
        m = h;  // a requested name is the same pointer
        return rc;
    }
    AmatGetFile& handle() { return g_; }

private:
    AmatGetFile g_{};
};

class AmatText : public ::testing::Test {
protected:
    TempDir dir;
    // Writes one matrix into a fresh text file and returns the bytes after "#1\n".
    std::string written(AmatMatrix m, const char* description = nullptr, const char* const* comments = nullptr,
                        int column = 0) {
        // A fresh handle for each call opens m.txt anew, so the returned text holds this one
        // matrix.
        AmatPutFile f{};
        EXPECT_EQ(amatPutOpen("m.txt", 0, 0, nullptr, nullptr, nullptr, &f), 0);
        EXPECT_EQ(amatPutMatrixComment(&f, m, description, comments, column), 0);
        // The file is closed before it is read back, so no bytes can still be waiting in a buffer.
        amatPutClose(&f);
        return readFile("m.txt").substr(3);
    }
    // Binary mode and an explicit length put the bytes on disk exactly as given, which the CR LF
    // test depends on.
    void writeRaw(const std::string& text) {
        std::FILE* f = std::fopen("raw.txt", "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

// ---------------------------------------------------------------------------
// Records and string vectors.

TEST(AmatRecords, DefaultNamesAndResize) {
    // The numbers in generated names start at 1, so element 0 is col_1; eleven names also cover
    // the step from one digit to two.
    char** names = amatTextGen("col_", 11);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "col_1");
    EXPECT_STREQ(names[8], "col_9");
    EXPECT_STREQ(names[9], "col_10");
    EXPECT_STREQ(names[10], "col_11");
    // Growing from 11 to 13 keeps the old names and gives the new prefix only to the added ones,
    // numbered by position: n12 and n13. The returned vector replaces the one passed in.
    names = amatTextResize(names, 11, 13, "n");
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[10], "col_11");
    EXPECT_STREQ(names[11], "n12");
    EXPECT_STREQ(names[12], "n13");
    // Shrinking keeps the first two names, and from here on the vector has to be freed with the
    // count 2.
    names = amatTextResize(names, 13, 2, "n");
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[1], "col_2");
    amatFreeStrings(names, 2);
    amatFreeStrings(nullptr, 3);
    // A null vector holds nothing, whatever size it is said to have.
    names = amatTextResize(nullptr, 5, 2, "r");
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "r1");
    EXPECT_STREQ(names[1], "r2");
    amatFreeStrings(names, 2);
    // For a size of 0 null is the regular result, not a sign of failure.
    EXPECT_EQ(amatTextResize(nullptr, 0, 0, "r"), nullptr);
}

TEST(AmatRecords, FindNameStartsAtTheLastHit) {
    const char* rows[3] = {"u", "v", "w"};
    AmatMatrix m{};
    amatSetMatrix("names", 3, 1, charMatrix, rows, &m);
    // The search starts at irow and wraps around: from the last row it still finds "u" in row 0,
    // then moves irow there.
    m.irow = 2;
    EXPECT_EQ(amatFindName(&m, "u"), 0);
    EXPECT_EQ(m.irow, 0);
    EXPECT_EQ(amatFindName(&m, "v"), 1);
    EXPECT_EQ(amatFindName(&m, "zz"), -1);
    // A failed search leaves irow at the last hit, here row 1 from "v".
    EXPECT_EQ(m.irow, 1);
    EXPECT_EQ(amatFindName(&m, nullptr), -1);
    // Numbers are no rows of text.
    double numbers[3] = {1, 2, 3};
    AmatMatrix d{};
    amatSetMatrix("d", 3, 1, doubleMatrix, numbers, &d);
    EXPECT_EQ(amatFindName(&d, "u"), -1);
    // The first argument is the matrix searched, the second holds the names. Searching numbers
    // gives one -1 for each of the three names.
    int* idx = amatNameIndices(&d, &m, 0);
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{-1, -1, -1}));
    // The index vector belongs to the caller and is released with free.
    std::free(idx);
    // With the roles swapped the names come from a numeric matrix, and each of its rows counts as
    // unknown.
    idx = amatNameIndices(&m, &d, 0);
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{-1, -1, -1}));
    std::free(idx);
}

TEST(AmatRecords, NameIndices) {
    const char* searchedRows[3] = {"x", "y", "z"};
    AmatMatrix searched{};
    amatSetMatrix("s", 3, 1, charMatrix, searchedRows, &searched);
    struct Case {
        std::vector<const char*> names;
        std::vector<int> expected;
    };
    // In the first case "z" is found in row 2, and the search for "x" then wraps around to row 0.
    // In the last, an unknown and a null name both give -1 without ending the search.
    const Case cases[] = {
        {{"z", "x"}, {2, 0}},
        {{"x", "x"}, {0, -1}},  // the row of the previous hit is not searched again
        {{"y", "unknown", nullptr}, {1, -1, -1}},
    };
    for (const auto& c : cases) {
        AmatMatrix names{};
        amatSetMatrix("n", static_cast<int>(c.names.size()), 1, charMatrix, const_cast<const char**>(c.names.data()),
                      &names);
        int* idx = amatNameIndices(&searched, &names, 0);
        ASSERT_NE(idx, nullptr);
        EXPECT_EQ(std::vector<int>(idx, idx + c.names.size()), c.expected);
        std::free(idx);
    }
    const char* missing[1] = {"q"};
    AmatMatrix names{};
    amatSetMatrix("list", 1, 1, charMatrix, missing, &names);
    // The last argument decides what an unknown name means: with 0 it becomes -1 in the result,
    // with 1 the whole call returns null and leaves a message.
    EXPECT_EQ(amatNameIndices(&searched, &names, 1), nullptr);
    EXPECT_STREQ(amatMessage(), "Name \"q\" in matrix \"list\" is unknown.\n");
}

TEST(AmatRecords, FreeMatrixReleasesRowsAndClears) {
    AmatMatrix* m = amatNewMatrix();
    ASSERT_NE(m, nullptr);
    // Row 1 stays null from calloc, so freeing has to cope with a gap between filled rows.
    char** rows = static_cast<char**>(std::calloc(3, sizeof(char*)));
    rows[0] = detail::copyText("a");
    rows[2] = detail::copyText("c");
    // Name, rows and row table are all allocated here, because amatFreeMatrix releases each of
    // them.
    amatSetMatrix(detail::copyText("t"), 3, 1, charMatrix, rows, m);
    amatFreeMatrix(m);
    EXPECT_EQ(m->data, nullptr);
    EXPECT_EQ(m->name, nullptr);
    EXPECT_EQ(m->nrow, 0);
    amatFreeMatrix(m);  // a cleared record: nothing to do
    // Deleting releases the record itself and also sets the caller's pointer to null.
    amatDeleteMatrix(m);
    EXPECT_EQ(m, nullptr);
}

TEST(AmatRecords, TypeNamesAndInt32Conversion) {
    EXPECT_STREQ(amatTypeName(doubleRowMatrix), "doubleRowMatrix");
    EXPECT_STREQ(amatTypeName(-1), "?????");
    EXPECT_STREQ(amatTypeName(7), "?????");
    struct Case {
        double in;
        std::int32_t out;
    };
    // Fractions are cut toward zero, values outside the range stop at its ends, and NaN becomes 0.
    // Converting such values with a plain cast would be undefined in C++.
    const Case cases[] = {{2.9, 2},         {-2.9, -2},        {1e12, INT32_MAX}, {-1e12, INT32_MIN},
                          {NAN, 0},         {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN},
                          {2147483647.5, INT32_MAX}, {-2147483648.0, INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(detail::toInt32(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// Writers: exact text.

TEST(AmatTextFormat, ExponentHasThreeDigitsInTheSameWidth) {
    struct Case {
        double v;
        int width, precision;
        const char* text;
    };
    // For 2.5 with width 14 and precision 7 the text is one digit, a point, seven decimals, E, a
    // sign and three exponent digits, 14 characters in all. A minus sign makes it 15, so the width
    // is a minimum. NaN has no exponent and is only padded on the left.
    const Case cases[] = {
        {2.5, 14, 7, "2.5000000E+000"},
        {-2.5, 14, 7, "-2.5000000E+000"},
        {0.0, 14, 7, "0.0000000E+000"},
        {1e-300, 23, 16, "1.0000000000000000E-300"},
        {1.7976931348623157e308, 23, 16, "1.7976931348623157E+308"},
        {123456.0, 23, 16, "1.2345600000000000E+005"},
        {1e-5, 14, 7, "1.0000000E-005"},
        {-0.0625, 23, 16, "-6.2500000000000000E-002"},
        {1e100, 14, 7, "1.0000000E+100"},
        {-1e100, 23, 16, "-1.0000000000000000E+100"},
        {NAN, 14, 7, "           NAN"},
    };
    for (const auto& c : cases) {
        char buf[64];
        // The return value is the length written, so it has to grow with the text when a sign
        // exceeds the width.
        EXPECT_EQ(detail::formatExponent(buf, c.v, c.width, c.precision), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(buf, c.text);
    }
}

TEST_F(AmatText, IntegerWidthsAndContinuation) {
    struct Case {
        const char* name;
        int nrow, ncol;
        std::vector<std::int32_t> v;
        std::string text;
    };
    // One width serves the whole matrix: next to 123, the 1 is padded to three places after the
    // separating blank. Seven numbers fit on a line, and the rest of the row follows on a line
    // indented by four more blanks. A matrix without rows is just its declaration and the closing
    // empty line.
    const Case cases[] = {
        {"signed", 3, 1, {0, 1, -1}, "int m(3,1)\n  0\n  1\n -1\n\n"},
        {"wide", 1, 2, {1, 123}, "int m(1,2)\n   1 123\n\n"},
        {"nine", 1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "int m(1,9)\n 1 2 3 4 5 6 7\n     8 9\n\n"},
        {"extremes", 2, 1, {INT32_MIN, INT32_MAX}, "int m(2,1)\n -2147483648\n  2147483647\n\n"},
        {"empty", 0, 3, {}, "int m(0,3)\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AmatMatrix m{};
        // The record takes a pointer to data that is not const, while the table of cases is const;
        // the writer only reads the values.
        amatSetMatrix("m", c.nrow, c.ncol, integerMatrix, const_cast<std::int32_t*>(c.v.data()), &m);
        EXPECT_EQ(written(m), c.text);
    }
}

TEST_F(AmatText, FloatForms) {
    // The five values cover the forms: a fraction, a small whole number, a whole number large
    // enough to need the exponent, an infinity, which is written as the largest float, and a
    // negative fraction.
    float v[5] = {2.5f, 3.0f, 123456.0f, std::numeric_limits<float>::infinity(), -2.5f};
    AmatMatrix m{};
    amatSetMatrix("f", 1, 5, realMatrix, v, &m);
    // The 3 is written without exponent but takes the same 15 places as the others: eight up to
    // the digit and seven blanks after it.
    EXPECT_EQ(written(m), "float f(1,5)\n 2.5000000E+000       3        1.2345600E+005 3.4028235E+038 -2.5000000E+000\n\n");
    // Five floats fill a line, so the sixth goes to a continuation line indented by four extra
    // blanks.
    float six[6] = {1, 2, 3, 4, 5, 6};
    amatSetMatrix("g", 1, 6, realMatrix, six, &m);
    const std::string i = "       ";
    EXPECT_EQ(written(m), "float g(1,6)\n       1" + i + "       2" + i + "       3" + i + "       4" + i +
                              "       5" + i + "\n           6" + i + "\n\n");
}

TEST_F(AmatText, DoubleColumnWidthsAndLineBreaks) {
    // A column of small whole numbers is written without exponents and with one common width.
    double col[3] = {1, 22, -3};
    AmatMatrix m{};
    amatSetMatrix("d", 3, 1, doubleMatrix, col, &m);
    EXPECT_EQ(written(m), "double d(3,1)\n   1\n  22\n  -3\n\n");
    double big[2] = {12345678, 2};
    amatSetMatrix("d", 2, 1, doubleMatrix, big, &m);
    // 12345678 takes the exponent form although it is whole, and the 2 below it is padded to
    // match: 8 places and 16 blanks make the 24 of a separating blank and 23 characters.
    EXPECT_EQ(written(m), "double d(2,1)\n 1.2345678000000000E+007\n       2" + blanks(16) + "\n\n");
    // Three doubles fit on a line. The fourth, an infinity, is written on the next line as the
    // largest double.
    double four[4] = {0.5, 0.25, 0.125, std::numeric_limits<double>::infinity()};
    amatSetMatrix("d", 1, 4, doubleMatrix, four, &m);
    EXPECT_EQ(written(m),
              "double d(1,4)\n 5.0000000000000000E-001 2.5000000000000000E-001 1.2500000000000000E-001\n"
              " 1.7976931348623157E+308\n\n");
}

TEST_F(AmatText, DescriptionAndRowComments) {
    double v[2] = {1.5, 2};
    AmatMatrix m{};
    amatSetMatrix("d", 2, 1, doubleMatrix, v, &m);
    // The line break inside the first comment shows the difference between the two calls below:
    // with a column it is escaped, with column 0 the text goes out unchanged.
    const char* comments[2] = {"line\nbreak", "plain"};
    // Column 3 puts the # in the third place after the number, behind two blanks.
    EXPECT_EQ(written(m, "# about d", comments, 3),
              "# about d\ndouble d(2,1)\n 1.5000000000000000E+000  # line\\nbreak\n       2" + blanks(16) +
                  "  # plain\n\n");
    // With column 0 there is neither a # nor any spacing, so the caller's text follows the last
    // character of the number directly.
    EXPECT_EQ(written(m, nullptr, comments, 0),
              "double d(2,1)\n 1.5000000000000000E+000line\nbreak\n       2" + blanks(16) + "plain\n\n");
    // Row comments are skipped when the numbers are read back.
    written(m, "# about d", comments, 3);
    TextReader r("m.txt");
    AmatMatrix back{};
    ASSERT_EQ(r.next(back), 0);
    EXPECT_EQ(static_cast<double*>(back.data)[0], 1.5);
    EXPECT_EQ(static_cast<double*>(back.data)[1], 2.0);
    amatFreeMatrix(&back);
}

TEST_F(AmatText, CharRowsAreEscapedAndReadBack) {
    const char* rows[4] = {"a\nb", "back\\slash", nullptr, "x # y  "};
    AmatMatrix m{};
    // The column count is given as 0, so the writer works out the width itself. The longest row
    // has 10 characters before escaping and 11 on the file; the declaration states 10.
    amatSetMatrix("c", 4, 0, charMatrix, rows, &m);
    EXPECT_EQ(written(m), "char c(4,10)\na\\nb\nback\\\\slash\n\nx # y  \n\n");
    TextReader r("m.txt");
    AmatMatrix back{};
    ASSERT_EQ(r.next(back), 0);
    ASSERT_EQ(back.nrow, 4);
    EXPECT_EQ(back.ncol, 10);
    char** got = static_cast<char**>(back.data);
    EXPECT_STREQ(got[0], "a\nb");
    EXPECT_STREQ(got[1], "back\\slash");
    // A null row is written as an empty line, so it comes back as an empty string and not as null.
    EXPECT_STREQ(got[2], "");
    // Unlike in numeric data, a # in a text row starts no comment, and trailing blanks are part of
    // the row.
    EXPECT_STREQ(got[3], "x # y  ");
    amatFreeMatrix(&back);
    // A declared width below the longest row is widened, so nothing is cut.
    amatSetMatrix("c", 2, 1, charMatrix, rows, &m);
    EXPECT_EQ(written(m), "char c(2,10)\na\\nb\nback\\\\slash\n\n");
}

// ---------------------------------------------------------------------------
// Readers.

TEST_F(AmatText, CrLfLinesAndAnyExponentWidth) {
    // The carriage returns must not end up in the strings or the numbers. The one row of d is
    // spread over two lines with a comment between its values, and the exponents have one, two and
    // three digits.
    writeRaw("#1\r\n# comment\r\nchar c(2,3)\r\nabc\r\nde\r\n\r\ndouble d(1,4)\r\n 1 2.5E+0 # two\r\n -3.5e-003 1E+300\r\n");
    TextReader r("raw.txt");
    AmatMatrix c{}, d{};
    ASSERT_EQ(r.next(c), 0);
    EXPECT_STREQ(static_cast<char**>(c.data)[0], "abc");
    EXPECT_STREQ(static_cast<char**>(c.data)[1], "de");
    // The width stays as declared even though the second row is shorter.
    EXPECT_EQ(c.ncol, 3);
    ASSERT_EQ(r.next(d), 0);
    const double* v = static_cast<double*>(d.data);
    EXPECT_EQ(std::vector<double>(v, v + 4), (std::vector<double>{1, 2.5, -3.5e-3, 1e300}));
    AmatMatrix e{};
    // Running out of matrices gives 3, which lets a caller tell the end of the file from a bad
    // declaration, reported as 4.
    EXPECT_EQ(r.next(e), 3);
    EXPECT_EQ(std::string(amatMessage()), "Error reading matrix header from file \"raw.txt\":\nEnd-of-File reached\n");
    amatFreeMatrix(&c);
    amatFreeMatrix(&d);
}

TEST_F(AmatText, HeaderErrors) {
    const std::string expected =
        "Expected is: <type> <name> (<row_dimension>, <column_dimension>)\nwhere <type> is \"integer\", \"real\", "
        "\"double\" or \"char\" and\n<name> is the name of the matrix.\n";
    // One character more than the limit of 100 that next() passes to the header reader.
    const std::string longName(101, 'n');
    struct Case {
        const char* name;
        std::string decl;
    };
    const Case cases[] = {
        {"blank before parenthesis", "double x (0,3)\n"},
        {"unknown type word", "matrix x(1,1)\n"},
        {"name over 100 characters", "double " + longName + "(1,1)\n"},
        {"missing dimension", "int x(3)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw("#1\n" + c.decl + " 1\n");
        TextReader r("raw.txt");
        AmatMatrix m{};
        EXPECT_EQ(r.next(m), 4);
        // The message repeats the offending line with its own line break, so the explanation
        // starts on a new line.
        EXPECT_EQ(std::string(amatMessage()),
                  "Error scanning the following declaration on file \"raw.txt\":\n" + c.decl + expected);
    }
    writeRaw("#1\nint a(1,1)\n 1\n");
    TextReader r("raw.txt");
    AmatMatrix m{};
    // The declaration itself is valid here; only the requested name differs, which has its own
    // code, 2.
    m.name = "b";
    EXPECT_EQ(r.next(m), 2);
    EXPECT_EQ(std::string(amatMessage()),
              "Error scanning the following declaration on file \"raw.txt\":\nint a(1,1)\nName of matrix is wrong, "
              "should be \"b\".\n");
}

TEST_F(AmatText, DataErrors) {
    // The part of a declaration past 199 characters is taken as data.
    writeRaw("#1\ndouble x(1,1) " + std::string(200, 'c') + "\n 5\n");
    {
        TextReader r("raw.txt");
        AmatMatrix m{};
        EXPECT_EQ(r.next(m), 4);
        EXPECT_EQ(std::string(amatMessage()),
                  "The data of matrix \"x(1,1)\" on file \"raw.txt\":\n\"" + std::string(15, 'c') +
                      "\" in row 1, column 1 is not a number.\n");
        // Reading failed, but next() has still handed over the storage it allocated.
        amatFreeMatrix(&m);
    }
    // Four numbers are declared and three are given. The line break within a row is no limit, so
    // the reader looks for the last one until the file ends.
    writeRaw("#1\nint x(2,2)\n 1 2\n 3\n");
    {
        TextReader r("raw.txt");
        AmatMatrix m{};
        EXPECT_EQ(r.next(m), 4);  // ran into the end of the file
        amatFreeMatrix(&m);
    }
    // Three rows are declared and two stored. A text matrix needs one line for each row.
    writeRaw("#1\nchar c(3,2)\nab\ncd\n");
    {
        TextReader r("raw.txt");
        AmatMatrix m{};
        EXPECT_EQ(r.next(m), 4);
        EXPECT_EQ(std::string(amatMessage()),
                  "Error reading data of text matrix \"c(3,2)\" from file \"raw.txt\":\nEnd-Of-File reached.\n");
        EXPECT_EQ(static_cast<char**>(m.data)[0], nullptr);  // rows read so far were released
        // The row table itself is still allocated and is released here.
        amatFreeMatrix(&m);
    }
}

TEST_F(AmatText, ANumberIsTheWholeTokenInADecimalForm) {
    struct Case {
        const char* text;  // the second element of row 2
        double value;      // NaN for nan
        const char* refused;  // the message's token; null when read
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Accepted are decimal numbers with optional sign, point and exponent, and the words for
    // infinity and NaN in any case. The refused ones include tokens that strtod would take in
    // full, like 0x10, or up to a point, like 1.2.3 and 2e.
    const Case cases[] = {
        {"2e5", 2e5, nullptr},     {"-.5", -0.5, nullptr},  {"5.", 5, nullptr},
        {"+3E-2", 3e-2, nullptr},  {"inf", inf, nullptr},   {"-Infinity", -inf, nullptr},
        {"NAN", std::nan(""), nullptr},
        {"2e", 0, "2e"},           {"0x10", 0, "0x10"},     {"1.2.3", 0, "1.2.3"},
        {"e5", 0, "e5"},           {"3e9x", 0, "3e9x"},     {"1,5", 0, "1,5"},
        {".", 0, "."},             {"infinite", 0, "infinite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The token under test stands between valid numbers in a 2x3 matrix, so the message must
        // name row 2, column 2, counted from 1.
        writeRaw(std::string("#1\ndouble x(2,3)\n 1 2 3\n 4 ") + c.text + " 6\n");
        TextReader r("raw.txt");
        AmatMatrix m{};
        const int rc = r.next(m);
        if (c.refused != nullptr) {
            EXPECT_EQ(rc, 4);
            EXPECT_EQ(std::string(amatMessage()), std::string("The data of matrix \"x(2,3)\" on file \"raw.txt\":\n\"") +
                                                      c.refused + "\" in row 2, column 2 is not a number.\n");
        } else {
            ASSERT_EQ(rc, 0) << amatMessage();
            // With two rows stored column by column, row 1 of column 1 is at 1 + 1*2 = 3.
            const double v = static_cast<const double*>(m.data)[1 + 1 * 2];
            // NaN compares unequal to itself, so it needs its own check.
            if (std::isnan(c.value)) {
                EXPECT_TRUE(std::isnan(v));
            } else {
                EXPECT_EQ(v, c.value);
            }
        }
        amatFreeMatrix(&m);
    }
}

TEST_F(AmatText, NumbersConvertToTheRequestedType) {
    writeRaw("#1\ndouble d(1,6)\n 1e12 -1e12 nan 2.9 -2.9 7\n");
    TextReader r("raw.txt");
    AmatMatrix m{};
    // The file declares double, but the request makes the storage int32. The numbers follow the
    // same rules as toInt32: 1e12 stops at the largest value, nan gives 0, and 2.9 and -2.9 lose
    // their fractions.
    ASSERT_EQ(r.next(m, integerMatrix), 0);
    const std::int32_t* v = static_cast<std::int32_t*>(m.data);
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 6), (std::vector<std::int32_t>{INT32_MAX, INT32_MIN, 0, 2, -2, 7}));
    amatFreeMatrix(&m);
}

TEST_F(AmatText, RowWiseRecordKeepsTheLastRows) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen("rows.txt", 0, 1, nullptr, nullptr, nullptr, &f), 0);
    // Rows are written one at a time: amatPutRinit fixes the name, the two columns and the type,
    // each amatPutRdouble adds a row, and amatPutRend completes the matrix before the file is
    // closed.
    ASSERT_EQ(amatPutRinit(&f, "data", 2, doubleMatrix), 0);
    for (int k = 0; k < 10; ++k) {
        const double row[2] = {double(k), -0.5 * k};
        ASSERT_EQ(amatPutRdouble(&f, row), 0);
    }
    ASSERT_EQ(amatPutRend(&f), 0);
    amatPutClose(&f);
    TextReader r("rows.txt");
    AmatMatrix m{};
    // Room is made for 3 rows while the file has 10, so earlier rows have to give way to later
    // ones.
    ASSERT_EQ(r.next(m, doubleRowMatrix, 3, -11), 0);
    // irow counts all rows read, not the 3 that were kept.
    EXPECT_EQ(m.irow, 10);
    double** rows = static_cast<double**>(m.data);
    for (int i = 0; i < 3; ++i) {
        // The kept rows are in file order with the oldest first: rows 7, 8 and 9 are at indices 0,
        // 1 and 2.
        EXPECT_EQ(rows[i][0], 7.0 + i);
        EXPECT_EQ(rows[i][1], -0.5 * (7 + i));
    }
    amatFreeMatrix(&m);
}

// Every type written and read back: integers and doubles exactly, floats
// within the eight digits the text keeps.
TEST_F(AmatText, RoundTripOfEveryType) {
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-300, 300);
    const int nrow = 7, ncol = 9;
    std::vector<std::int32_t> iv(nrow * ncol);
    std::vector<float> fv(nrow * ncol);
    std::vector<double> dv(nrow * ncol);
    for (int k = 0; k < nrow * ncol; ++k) {
        iv[k] = static_cast<std::int32_t>(gen());
        // The remainder keeps the sign of the exponent, giving -37 to 37, so the product stays
        // within the range of a float.
        fv[k] = static_cast<float>(mant(gen) * std::pow(10.0, expo(gen) % 38));
        dv[k] = mant(gen) * std::pow(10.0, expo(gen));
    }
    // Limits replace some random values: the most negative integer, the smallest double above zero
    // and the largest float. The 3.0 and 100001.0 add whole numbers to the mostly fractional ones.
    iv[0] = INT32_MIN;
    dv[0] = std::numeric_limits<double>::denorm_min();
    dv[1] = 3.0;
    fv[0] = std::numeric_limits<float>::max();
    fv[1] = 100001.0f;
    // The last row holds a real tab and then a backslash followed by the letter n. These two
    // characters must come back as they are and not as a line break.
    const char* cv[3] = {"first row", "", "tab\there\\n"};
    std::vector<double> r0(ncol), r1(ncol);
    for (int j = 0; j < ncol; ++j) {
        r0[j] = dv[j];
        r1[j] = dv[ncol + j];
    }
    // Row-wise records point to a table of separately stored rows instead of one block ordered by
    // columns.
    double* drows[2] = {r0.data(), r1.data()};
    std::vector<float> f0(fv.begin(), fv.begin() + ncol), f1(fv.begin() + ncol, fv.begin() + 2 * ncol);
    float* frows[2] = {f0.data(), f1.data()};
    AmatMatrix in[6]{};
    amatSetMatrix("i", nrow, ncol, integerMatrix, iv.data(), &in[0]);
    amatSetMatrix("f", nrow, ncol, realMatrix, fv.data(), &in[1]);
    amatSetMatrix("d", nrow, ncol, doubleMatrix, dv.data(), &in[2]);
    amatSetMatrix("c", 3, 0, charMatrix, cv, &in[3]);
    amatSetMatrix("dr", 2, ncol, doubleRowMatrix, drows, &in[4]);
    amatSetMatrix("fr", 2, ncol, realRowMatrix, frows, &in[5]);
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen("all.txt", 0, 0, "Cls", nullptr, nullptr, &f), 0);
    for (const auto& m : in) ASSERT_EQ(amatPutMatrix(&f, m), 0);
    amatPutClose(&f);

    TextReader r("all.txt");
    AmatMatrix cls{}, out[6]{};
    // amatPutOpen has written the class matrix ahead of the six, so it has to be read first.
    ASSERT_EQ(r.next(cls), 0);
    EXPECT_STREQ(cls.name, "Aclass");
    // No text was given for this row when the file was opened; it is stored as a single blank.
    EXPECT_STREQ(static_cast<char**>(cls.data)[1], " ");
    // The first four matrices take the type stored on the file. The last two ask for the row-wise
    // types, so that next() allocates a table of rows for them.
    const int requests[6] = {voidMatrix, voidMatrix, voidMatrix, voidMatrix, doubleRowMatrix, realRowMatrix};
    for (int k = 0; k < 6; ++k) ASSERT_EQ(r.next(out[k], requests[k]), 0) << k;
    const std::int32_t* ib = static_cast<std::int32_t*>(out[0].data);
    EXPECT_EQ(std::vector<std::int32_t>(ib, ib + nrow * ncol), iv);
    ASSERT_EQ(out[1].type, realMatrix);
    const float* fb = static_cast<float*>(out[1].data);
    // Eight digits do not identify every float, so a difference of up to four units in the last
    // place is accepted.
    for (int k = 0; k < nrow * ncol; ++k) EXPECT_FLOAT_EQ(fb[k], fv[k]) << k;
    const double* db = static_cast<double*>(out[2].data);
    // Seventeen significant digits identify every double, so the values must match exactly, the
    // smallest one included.
    EXPECT_EQ(std::vector<double>(db, db + nrow * ncol), dv);
    char** cb = static_cast<char**>(out[3].data);
    EXPECT_STREQ(cb[0], "first row");
    EXPECT_STREQ(cb[1], "");
    EXPECT_STREQ(cb[2], "tab\there\\n");
    double** rb = static_cast<double**>(out[4].data);
    EXPECT_EQ(std::vector<double>(rb[0], rb[0] + ncol), r0);
    EXPECT_EQ(std::vector<double>(rb[1], rb[1] + ncol), r1);
    float** fr = static_cast<float**>(out[5].data);
    for (int j = 0; j < ncol; ++j) {
        EXPECT_FLOAT_EQ(fr[0][j], f0[j]) << j;
        EXPECT_FLOAT_EQ(fr[1][j], f1[j]) << j;
    }
    // Only the matrices read are freed; those in the input list point to local vectors and arrays.
    amatFreeMatrix(&cls);
    for (auto& m : out) amatFreeMatrix(&m);
}

}  // namespace
