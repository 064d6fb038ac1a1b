// Opening matrix files and reading matrices: form detection, class checks,
// requests, supplied storage, read-ahead, continuation of growing files, and
// hostile headers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;

// An ASSERT leaves just this helper, so after a failed fopen the calling test runs on and meets
// whatever file, if any, already has that name. Mode "wb" empties an existing file first, which
// lets a table loop reuse one name for all its cases.
void writeBytes(const std::string& name, const std::string& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Going through an unsigned value gives negative numbers a defined bit pattern before shifting: 51
// becomes the bytes 33 00 00 00 in hex, and -3 becomes FD FF FF FF. The low byte goes out first on
// any host.
void appendLe32(std::string& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
}

// Copies the values exactly as they lie in memory, so element bytes have the order of the machine
// running the test while header words are little-endian by construction. The binary files built
// here therefore presuppose a little-endian host.
template <typename T>
void appendRaw(std::string& out, const std::vector<T>& values) {
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// One MAT level-4 header with its name (namlen = name length + 1 unless given).
std::string binHeader(int type, int mrows, int ncols, const std::string& name, int imagf = 0, int namlen = -1) {
    std::string out;
    appendLe32(out, type);
    appendLe32(out, mrows);
    appendLe32(out, ncols);
    appendLe32(out, imagf);
    // A value of zero or more is stored as passed, even when it disagrees with the bytes that
    // follow. This is how a header can announce 0x7fffffff name bytes over an empty name. The name
    // and its terminator are appended below whatever is announced here.
    appendLe32(out, namlen >= 0 ? namlen : static_cast<int>(name.size()) + 1);
    out += name;
    out.push_back('\0');
    return out;
}

// A binary char matrix stored binNormal (column after column), blank padded.
std::string binChar(const std::string& name, const std::vector<std::string>& rows) {
    // The longest row fixes the column count for the whole matrix. Type 51 in the header carries
    // type digit 1 for text and precision digit 5 for one byte per character.
    std::size_t w = 0;
    for (const auto& r : rows) w = std::max(w, r.size());
    std::string out = binHeader(51, static_cast<int>(rows.size()), static_cast<int>(w), name);
    // The outer loop runs over columns, so character j of all rows comes before character j + 1 of
    // any. Rows "ab" and "c" give width 2 and the bytes a, c, b, blank. The blank is needed
    // because the file has no row lengths.
    for (std::size_t j = 0; j < w; ++j)
        for (const auto& r : rows) out.push_back(j < r.size() ? r[j] : ' ');
    return out;
}

// A char matrix holds a vector of row pointers in data, not one block of characters. The pointer
// returned belongs to the matrix and dies with amatFreeMatrix; the index is not checked against
// nrow.
const char* rowOf(const AmatMatrix& m, int i) { return static_cast<char**>(m.data)[i]; }

// Shares one read handle among the tests. TearDown runs even when an ASSERT ends the test early,
// and it runs before the members are destroyed, so the handle is closed while the TempDir object
// still exists. Tests that have already closed the file rely on a second amatGetClose being
// harmless.
class AmatRead : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    AmatGetFile file{};
    void TearDown() override { amatGetClose(&file); }
};

// ---------------------------------------------------------------------------
// Opening.

struct OpenCase {
    const char* name;
    std::string bytes;
    // The name "NoClass" switches the class check off: such an opening succeeds even for a file
    // with no matrix at all. A null class name is different, since it is compared like an empty
    // name and matches nothing.
    const char* className;
    const char* version;
    // In the cases below, 1 means the first matrix is not of type char, 2 a wrong class name or a
    // first matrix not called "class" or "Aclass", 3 another version, 4 a file that ends before
    // its first matrix, and 5 an unusable start of the file or a class matrix with too few rows.
    int rc;
    std::string message;  // exact text; empty: not checked
};

TEST_F(AmatRead, OpenRecognisesFormsAndChecksClassAndVersion) {
    // A complete class matrix in the text form: three rows for class name, version and
    // description, with 11 columns because "Atrajectory" has 11 characters. The cases vary what
    // surrounds it; substr(3) below cuts off its "#1\n" so that another first line can be put in
    // front.
    const std::string aclass = "#1\nchar Aclass(3,11)\nAtrajectory\n1.1\n \n\n";
    const std::vector<OpenCase> cases = {
        {"text", aclass, "Atrajectory", "1.1", 0, ""},
        {"bom", "\xEF\xBB\xBF" + aclass, "Atrajectory", "1.1", 0, ""},
        {"null version accepts any", aclass, "Atrajectory", nullptr, 0, ""},
        {"version", aclass, "Atrajectory", "1.0", 3,
         "Not possible to read matrices from file \"f\",\nbecause the version number  (= \"1.1\") does not "
         "correspond to\nthe required version number (= \"1.0\").\nNote, that the version number is stored in the "
         "second row\nof the first matrix \"Aclass\" on file.\n"},
        {"class", aclass, "Atalsker", nullptr, 2,
         "Not possible to read matrices from file \"f\",\nbecause the class name (= \"Atrajectory\") does not "
         "correspond to\nthe required class name (= \"Atalsker\").\nNote, that the class name is stored in the "
         "first row\nof the first matrix \"Aclass\" on file.\n"},
        {"null class never matches", aclass, nullptr, nullptr, 2,
         "Not possible to read matrices from file \"f\",\nbecause the class name (= \"Atrajectory\") does not "
         "correspond to\nthe required class name (= \"\").\nNote, that the class name is stored in the first "
         "row\nof the first matrix \"Aclass\" on file.\n"},
        {"first matrix not a class", "#1\ndouble a(1,1)\n 1\n\n", "Atrajectory", nullptr, 1, ""},
        {"first char matrix not a class", "#1\nchar names(1,1)\nx\n\n", "Atrajectory", nullptr, 2,
         "Not possible to read matrices from file \"f\",\nbecause the first matrix on file (=\"names\")\nhas not the "
         "name \"class\" or \"Aclass\".\n"},
        {"short class", "#1\nchar class(2,3)\nAbc\n1.0\n\n", "Abc", nullptr, 5,
         "Not possible to read matrices from file \"f\",\nbecause matrix \"Aclass\" has less than 3 rows.\n(in the "
         "first row the class-name, in the second row\nthe version-number and in the third row the description "
         "text\nmust be stored)\n"},
        {"wrong format version", "#2\n", "Atrajectory", nullptr, 5,
         "Error reading format and version information in first line of \nfile \"f\": \"#1\" expected, but \"#2\" "
         "found.\n"},
        {"ends after hash", "#", "Atrajectory", nullptr, 4,
         "Error reading matrix header from file \"f\":\nEnd-Of-File reached.\n"},
        {"empty", "", "Atrajectory", nullptr, 5,
         "Error reading first character from file \"f\":\nEnd-Of-File reached.\n"},
        {"bom only", "\xEF\xBB\xBF", "Atrajectory", nullptr, 5,
         "Error reading first character from file \"f\":\nEnd-Of-File reached.\n"},
        {"no matrix after first line", "#1\n", "Atrajectory", nullptr, 4, ""},
        {"no matrix, no class", "#1\n", "NoClass", nullptr, 0, ""},
        {"rest of first line passed over", "#1 written by hand\n" + aclass.substr(3), "Atrajectory", "1.1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("f", c.bytes);
        // The fixture's handle is reused by all the cases, so each must end with it closed. A
        // successful opening is closed explicitly further down, and a failed one has to clean up
        // after itself, which the else branch checks.
        const int rc = amatGetOpen("f", c.className, c.version, &file);
        EXPECT_EQ(rc, c.rc);
        if (!c.message.empty()) {
            // An empty message in the table means that just the code counts. The text is compared
            // whole, line breaks included, because callers may show it to users unchanged.
            EXPECT_EQ(amatMessage(), c.message);
        }
        if (rc == 0) {
            EXPECT_NE(file.stream, nullptr);
            EXPECT_EQ(file.FileFormat, 0);
            amatGetClose(&file);
        } else {
            EXPECT_EQ(file.stream, nullptr) << "a failed opening leaves the file closed";
            EXPECT_EQ(file.fileName, nullptr);
        }
    }
}

TEST_F(AmatRead, OpenFailsForMissingFileWithTheOpenText) {
    EXPECT_EQ(amatGetOpen("missing.mat", "NoClass", nullptr, &file), 5);
    EXPECT_STREQ(amatMessage(), "Not possible to open file \"missing.mat\": No such file or directory\n");
    EXPECT_EQ(amatGetOpen(nullptr, "NoClass", nullptr, &file), 4);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
    // This test writes no file "f", yet the answer is 4 and not the 5 of a missing file: the null
    // handle is noticed before the file is looked for.
    EXPECT_EQ(amatGetOpen("f", "NoClass", nullptr, nullptr), 4);
}

TEST_F(AmatRead, BinaryFormWithClassMatrixAndTransposedOrder) {
    // Class matrix (binNormal) naming binTrans, then a 2x3 double matrix
    // stored transposed: mrows 3, ncols 2, elements row after row.
    std::string bytes = binChar("Aclass", {"Atrajectory", "1.1", "", "binTrans"});
    // Stored column after column, the 3x2 block has 1 2 3 as its first column. Since the class
    // matrix names binTrans, that column is row 0 of the real 2x3 matrix, and the reader must swap
    // both the dimensions and the elements.
    bytes += binHeader(0, 3, 2, "m");
    appendRaw(bytes, std::vector<double>{1, 2, 3, 4, 5, 6});
    // Transposed: 2 rows "hi", "yo" stored as 2 columns of 2 character codes.
    bytes += binHeader(1, 2, 2, "c");
    appendRaw(bytes, std::vector<double>{'h', 'i', 'y', 'o'});
    writeBytes("t.mat", bytes);
    ASSERT_EQ(amatGetOpen("t.mat", "Atrajectory", "1.1", &file), 0) << amatMessage();
    EXPECT_EQ(file.FileFormat, 1);
    EXPECT_EQ(file.binTrans, 1);
    EXPECT_STREQ(file.classMatrix.name, "Aclass");
    AmatMatrix m{};
    ASSERT_EQ(amatGetNext(&file, &m), 0) << amatMessage();
    EXPECT_STREQ(m.name, "m");
    EXPECT_EQ(m.type, doubleMatrix);
    ASSERT_EQ(m.nrow, 2);
    ASSERT_EQ(m.ncol, 3);
    const double* d = static_cast<const double*>(m.data);
    // Row 0 is 1 2 3, row 1 is 4 5 6; held column-major.
    EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    // Freeing also turns m back into an open request. Were its type still doubleMatrix, the later
    // read of the char matrix "c" into the same record would be refused as a type mismatch.
    amatFreeMatrix(&m);
    // A named read of another matrix is refused with the stored name.
    m.name = "b";
    EXPECT_EQ(amatGetNext(&file, &m), 2);
    EXPECT_STREQ(amatMessage(), "Error when reading matrix \"c\" from file \"t.mat\",\nbecause matrix-name = \"b\" "
                                "required.\n");
    EXPECT_STREQ(m.name, "b");
    // The name is a literal and must not reach amatFreeMatrix, which releases the name it finds.
    // Clearing it also removes the name requirement, so the next reads into m accept any matrix.
    m.name = nullptr;
    // The refused read has already consumed the header of "c", so the test does not go on from
    // there. It reopens the file and passes over "m" to reach "c" again.
    amatGetClose(&file);
    ASSERT_EQ(amatGetOpen("t.mat", "Atrajectory", "1.1", &file), 0);
    ASSERT_EQ(amatGetNext(&file, &m), 0);
    amatFreeMatrix(&m);
    // Characters stored as doubles (precision digit 0) are text as well.
    ASSERT_EQ(amatGetNext(&file, &m), 0) << amatMessage();
    EXPECT_EQ(m.type, charMatrix);
    EXPECT_EQ(m.nrow, 2);
    EXPECT_STREQ(rowOf(m, 0), "hi");
    EXPECT_STREQ(rowOf(m, 1), "yo");
    amatFreeMatrix(&m);

    // The handle keeps the rows of the class matrix after opening. Each detach call moves one of
    // them out to the caller, who releases it with std::free, and the handle must then no longer
    // refer to it.
    char* description = amatDetachDescription(&file);
    EXPECT_EQ(description, nullptr) << "an all-blank binary row is trimmed to nothing";
    char* version = amatDetachVersion(&file);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "1.1");
    std::free(version);
    EXPECT_EQ(amatDetachVersion(&file), nullptr) << "a detached row is the caller's";
    char* cls = amatDetachClassName(&file);
    EXPECT_STREQ(cls, "Atrajectory");
    std::free(cls);
    EXPECT_EQ(amatDetachClassName(nullptr), nullptr);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
}

TEST_F(AmatRead, FirstByteEfWithoutByteOrderMarkIsBinary) {
    // Type number 0xEF = 239: the binary form, refused later by its type flag.
    writeBytes("b.mat", binHeader(239, 1, 1, "x") + std::string(8, '\0'));
    // The number 239 is stored as the bytes EF 00 00 00. Its first byte is also that of the mark
    // EF BB BF, so the decision needs the bytes after it. Opening with "NoClass" does not judge
    // the first matrix, which is why the bad type shows up no earlier than in amatGetNext.
    ASSERT_EQ(amatGetOpen("b.mat", "NoClass", nullptr, &file), 0);
    EXPECT_EQ(file.FileFormat, 1);
    AmatMatrix m{};
    EXPECT_EQ(amatGetNext(&file, &m), 4);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(m.data, nullptr);
}

// ---------------------------------------------------------------------------
// Reading matrices from the text form.

const char* const kTextFile =
    "#1\n"
    "# a comment before the first matrix\n"
    "int i(2,3)\n 1 2 3\n -4 5 6 # row comment\n\n"
    "float f(1,2)\n 2.5 -1\n\n"
    "double d(2,2)\n 1.25 2\n 3 4e300\n\n"
    "char c(3,5)\nab\n\n  x #y\n\n";

// The reads must follow the order of kTextFile, as nothing here searches by name. Numeric data
// comes back column-major: the rows 1 2 3 and -4 5 6 become 1, -4, 2, 5, 3, 6. The trailing row
// comment must not disturb the element count.
TEST_F(AmatRead, TextEveryTypeReadsBackAndEndOfFileFollows) {
    writeBytes("all.txt", kTextFile);
    ASSERT_EQ(amatGetOpen("all.txt", "NoClass", nullptr, &file), 0);

    AmatMatrix i{};
    ASSERT_EQ(amatGetNext(&file, &i), 0) << amatMessage();
    EXPECT_EQ(i.type, integerMatrix);
    const auto* iv = static_cast<const std::int32_t*>(i.data);
    EXPECT_EQ(std::vector<std::int32_t>(iv, iv + 6), (std::vector<std::int32_t>{1, -4, 2, 5, 3, 6}));

    // A double request of float data gives floats.
    AmatMatrix f{};
    // The requested type is a wish, not a promise: float data is not widened, so a caller must
    // look at type after the read before casting data.
    f.type = doubleMatrix;
    ASSERT_EQ(amatGetNext(&file, &f), 0) << amatMessage();
    EXPECT_EQ(f.type, realMatrix);
    EXPECT_EQ(static_cast<const float*>(f.data)[0], 2.5f);
    EXPECT_EQ(static_cast<const float*>(f.data)[1], -1.0f);

    AmatMatrix d{};
    // Here the record itself asks for nothing and the third argument names the type. Unlike the
    // float matrix above, the stored double data is converted, so 1.25 is read back through a
    // float pointer.
    ASSERT_EQ(amatGetMatrixAs(&file, &d, realMatrix), 0) << amatMessage();
    EXPECT_EQ(d.type, realMatrix) << "the preferred type decides for a void request";
    EXPECT_EQ(static_cast<const float*>(d.data)[0], 1.25f);

    AmatMatrix c{};
    ASSERT_EQ(amatGetNext(&file, &c), 0) << amatMessage();
    EXPECT_EQ(c.type, charMatrix);
    EXPECT_EQ(c.nrow, 3);
    // The header declares 5 columns, but the third row, two blanks followed by "x #y", has 6
    // characters. The width is therefore taken from the rows actually read, and the declared
    // number is no limit on them.
    EXPECT_EQ(c.ncol, 6) << "the longest row";
    EXPECT_STREQ(rowOf(c, 0), "ab");
    EXPECT_STREQ(rowOf(c, 1), "");
    EXPECT_STREQ(rowOf(c, 2), "  x #y") << "blanks and '#' in char rows are data";

    AmatMatrix next{};
    // Code 3 marks the regular end between two matrices, as opposed to 4 for damaged content.
    // Loops that read until the end depend on this difference.
    EXPECT_EQ(amatGetNext(&file, &next), 3);
    EXPECT_STREQ(amatMessage(), "Error reading matrix header from file \"all.txt\":\nEnd-of-File reached\n");
    for (AmatMatrix* m : {&i, &f, &d, &c}) amatFreeMatrix(m);
}

// Describes a file, the request put to it and the expected answer. Code 2 means that the stored
// matrix does not fit the request; code 4 means that the file's content or the request itself
// cannot be used.
struct RequestCase {
    const char* name;
    const char* file;
    // A positive dimension demands exactly that size, zero accepts any size, and a negative one
    // sets an upper limit. For example, -5 rows accepts a(3,2) and refuses a(6,2) with "row
    // dimension <= 5 required".
    int nrow, ncol, type;
    const char* requestName;
    int rc;
    const char* message;  // exact, or null
};

TEST_F(AmatRead, RequestsCheckNameTypeAndDimensions) {
    // Several files stop right after the declaration, so their refusals must come from the header
    // alone. In the huge case 2000000000 squared is 4e18 elements, or 3.2e19 bytes as doubles,
    // more than a 64-bit size can express. The huge char width succeeds because its buffer follows
    // the three characters present. The 0x4 matrix succeeds against a request for 3 rows, though
    // it leaves a message.
    const RequestCase cases[] = {
        {"at most rows", "#1\ndouble a(3,2)\n1 2\n3 4\n5 6\n\n", -5, 0, doubleMatrix, nullptr, 0, nullptr},
        {"too many rows", "#1\ndouble a(6,2)\n", -5, 0, doubleMatrix, nullptr, 2,
         "Error when reading matrix \"a(6,2)\" from file \"r\",\nbecause row dimension <= 5 required.\n"},
        {"exact rows", "#1\ndouble a(3,2)\n", 4, 0, doubleMatrix, nullptr, 2,
         "Error when reading matrix \"a(3,2)\" from file \"r\",\nbecause row dimension = 4 required.\n"},
        {"exact columns", "#1\ndouble a(3,2)\n", 3, 1, doubleMatrix, nullptr, 2,
         "Error when reading matrix \"a(3,2)\" from file \"r\",\nbecause column dimension = 1 required.\n"},
        {"at most columns", "#1\ndouble a(3,2)\n", 0, -1, voidMatrix, nullptr, 2,
         "Error when reading matrix \"a(3,2)\" from file \"r\",\nbecause column dimension <= 1 required.\n"},
        {"empty matrix ignores requirements", "#1\ndouble a(0,4)\n\n", 3, 0, doubleMatrix, nullptr, 0,
         "Error when reading matrix \"a(0,4)\" from file \"r\",\nbecause number of matrix elements is zero.\n"},
        {"numeric asked, char stored", "#1\nchar a(1,1)\nx\n", 0, 0, doubleMatrix, nullptr, 2,
         "Error when reading matrix \"a(1,1)\" from file \"r\",\nbecause matrix should be of type \"integer\", "
         "\"real\" or \"double\"\nand not of type \"char\".\n"},
        {"char asked, int stored", "#1\nint a(1,1)\n1\n", 0, 0, charMatrix, nullptr, 2,
         "Error when reading matrix \"a(1,1)\" from file \"r\",\nbecause matrix should be of type \"char\" and not "
         "of type \"integer\".\n"},
        {"negative stored rows", "#1\ndouble a(-1,2)\n", 0, 0, voidMatrix, nullptr, 4,
         "Wrong row dimension (= -1) of matrix \"a\" on file \"r\".\nDimension must be >= 0.\n"},
        {"negative stored columns", "#1\ndouble a(1,-2)\n", 0, 0, voidMatrix, nullptr, 4,
         "Wrong column dimension (= -2) of matrix \"a\" on file \"r\".\nDimension must be >= 0.\n"},
        {"wrong name", "#1\ndouble a(1,1)\n1\n", 0, 0, voidMatrix, "b", 2,
         "Error scanning the following declaration on file \"r\":\ndouble a(1,1)\nName of matrix is wrong, should "
         "be \"b\".\n"},
        {"unknown request type", "#1\ndouble a(1,1)\n1\n", 0, 0, 9, nullptr, 4,
         "Error should never occur when reading matrix \"a(1,1)\"\nfrom file \"r\" (matrix->type = 9)\n"},
        {"truncated data", "#1\ndouble a(2,2)\n1 2 3", 0, 0, voidMatrix, nullptr, 4,
         "The data of matrix \"a(2,2)\" on file \"r\"\nend early: the file ends in row 2.\n"},
        {"huge declared size", "#1\ndouble a(2000000000,2000000000)\n1 2\n", 0, 0, voidMatrix, nullptr, 4,
         "Error when reading numeric data of matrix \"a(2000000000,2000000000)\" from file\n\"r\"\n"},
        {"huge char width", "#1\nchar a(1,2000000000)\nxyz\n", 0, 0, voidMatrix, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("r", c.file);
        ASSERT_EQ(amatGetOpen("r", "NoClass", nullptr, &file), 0);
        AmatMatrix m{};
        // Null data asks the reader to allocate the storage itself. The record borrows the literal
        // name from the table, so nothing has been allocated for it yet.
        amatSetMatrix(c.requestName, c.nrow, c.ncol, c.type, nullptr, &m);
        const int rc = amatGetNext(&file, &m);
        EXPECT_EQ(rc, c.rc) << amatMessage();
        if (c.message != nullptr) {
            EXPECT_STREQ(amatMessage(), c.message);
        }
        if (rc != 0) {
            // A failed read leaves the request as it was.
            EXPECT_EQ(m.name, c.requestName);
            EXPECT_EQ(m.nrow, c.nrow);
            EXPECT_EQ(m.data, nullptr);
        } else {
            EXPECT_NE(m.data, nullptr);
            // The cases that succeed all pass a null request name, so the name held here was
            // allocated by the reader. A new successful case with a literal name would have to
            // clear it before this call.
            amatFreeMatrix(&m);
        }
        amatGetClose(&file);
    }
}

TEST_F(AmatRead, SuppliedStorageIsFilledWithinTheCallersSizes) {
    // The four matrices are read in this order, and the empty lines belong to the data: "wide" has
    // five rows of width 0, which still take up a line each.
    writeBytes("s.txt",
               "#1\ndouble a(2,2)\n1 2\n3 4\n\n"
               "char wide(5,0)\n\n\n\n\n\n\n"
               "double rows(2,3)\n1 2 3\n4 5 6\n\n"
               "double b(1,1)\n7\n\n");
    ASSERT_EQ(amatGetOpen("s.txt", "NoClass", nullptr, &file), 0);

    double block[4] = {};
    AmatMatrix a{};
    amatSetMatrix("a", 2, 2, doubleMatrix, block, &a);
    ASSERT_EQ(amatGetNext(&file, &a), 0) << amatMessage();
    // The reader must fill the caller's block and not replace it. Column-major order puts 3 at
    // index 1 and 2 at index 2. The block lies on the stack, so this record is never given to
    // amatFreeMatrix.
    EXPECT_EQ(a.data, block);
    EXPECT_EQ(block[1], 3.0);
    EXPECT_EQ(block[2], 2.0);

    // Five stored rows of width 0 must not be written into two row slots.
    char* slots[3] = {nullptr, nullptr, reinterpret_cast<char*>(0x1)};
    AmatMatrix wide{};
    // Offers two row slots although the array has three. The third holds the marker address 0x1,
    // which is compared but never dereferenced, so a write past the offered slots shows up in the
    // check below.
    amatSetMatrix("wide", 2, 0, charMatrix, slots, &wide);
    EXPECT_EQ(amatGetNext(&file, &wide), 2);
    EXPECT_STREQ(amatMessage(), "Error when reading matrix \"wide(5,0)\" from file \"s.txt\",\nbecause row dimension "
                                "<= 2 required.\n");
    EXPECT_EQ(slots[2], reinterpret_cast<char*>(0x1));
    amatGetClose(&file);

    // Row-wise supplied storage starts at row 0 whatever the handle read before.
    ASSERT_EQ(amatGetOpen("s.txt", "NoClass", nullptr, &file), 0);
    AmatMatrix skip{};
    ASSERT_EQ(amatGetNext(&file, &skip), 0);
    amatFreeMatrix(&skip);
    char* five[5] = {};
    AmatMatrix wide5{};
    amatSetMatrix("wide", 5, 0, charMatrix, five, &wide5);
    ASSERT_EQ(amatGetNext(&file, &wide5), 0) << amatMessage();
    // For a char matrix the caller supplies just the vector of slots. The row strings put into
    // them are allocated by the reader, so they are released one by one while the vector stays on
    // the stack.
    for (char*& r : five) std::free(r);
    double r0[3] = {}, r1[3] = {};
    double* rowVector[2] = {r0, r1};
    AmatMatrix rows{};
    amatSetMatrix("rows", 2, 3, doubleRowMatrix, rowVector, &rows);
    // A stale row counter from an earlier use of the record. If the reader started there, it would
    // index far beyond the two row pointers; afterwards irow must be 2, the number of rows read
    // now.
    rows.irow = 7;
    ASSERT_EQ(amatGetNext(&file, &rows), 0) << amatMessage();
    EXPECT_EQ(rows.irow, 2);
    EXPECT_EQ(r0[2], 3.0);
    EXPECT_EQ(r1[0], 4.0);

    // Storage without all three of nrow, ncol and type is a programming error.
    double one = 0;
    AmatMatrix b{};
    // A column count of 0 means "any", so the reader cannot tell how much room lies behind &one.
    // It refuses this even though the stored 1x1 matrix would happen to fit.
    amatSetMatrix("b", 1, 0, doubleMatrix, &one, &b);
    EXPECT_EQ(amatGetNext(&file, &b), 4);
    EXPECT_STREQ(amatMessage(),
                 "Programming error when reading matrix \"b(1,1)\" from file \"s.txt\".\nFunction amatGetMatrix is "
                 "called with storage supplied for the\nmatrix data (matrix.data != NULL), but row dimension, column "
                 "dimension\nand matrix type are not all predefined\n(matrix.nrow = 1, matrix.ncol = 0, matrix.type "
                 "= doubleMatrix)\n");
}

TEST_F(AmatRead, HeaderReadAheadHandsOverTheName) {
    writeBytes("h.txt", "#1\nint first(1,1)\n5\n\ndouble second(1,2)\n1 2\n\n");
    ASSERT_EQ(amatGetOpen("h.txt", "NoClass", nullptr, &file), 0);
    // Starts at a value the call never reports, so the check for 0 proves that the flag was really
    // written.
    int eof = -1;
    char* name = amatGetHeader(&file, &eof);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(eof, 0);
    // The header has been consumed from the stream but its data has not. The flag tells the next
    // amatGetNext to use the remembered header; reading a new one there would interpret the data
    // line as a declaration.
    EXPECT_EQ(file.headerPending, 1);
    AmatMatrix m{};
    // The name returned by amatGetHeader is allocated and belongs to the caller. Stored in the
    // record, it serves as the required name for the read and is released by amatFreeMatrix; the
    // second matrix below shows the other way, freeing it directly.
    m.name = name;  // the record takes the name over
    ASSERT_EQ(amatGetNext(&file, &m), 0);
    EXPECT_EQ(file.headerPending, 0);
    EXPECT_EQ(static_cast<const std::int32_t*>(m.data)[0], 5);
    amatFreeMatrix(&m);

    name = amatGetHeader(&file, &eof);
    EXPECT_STREQ(name, "second");
    std::free(name);
    ASSERT_EQ(amatGetNext(&file, &m), 0);
    EXPECT_EQ(m.ncol, 2);
    amatFreeMatrix(&m);

    // A null name alone is ambiguous, since it also reports failures. The flag set to 1 identifies
    // the end of the file.
    EXPECT_EQ(amatGetHeader(&file, &eof), nullptr);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(amatGetHeader(&file, nullptr), nullptr);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
}

TEST_F(AmatRead, ReadFileTakesTheFirstMatrix) {
    writeBytes("one.txt", "#1\ndouble x(1,1)\n 42\n\n");
    AmatMatrix m{};
    ASSERT_EQ(amatReadFile("one.txt", &m), 0);
    EXPECT_STREQ(m.name, "x");
    EXPECT_EQ(static_cast<const double*>(m.data)[0], 42.0);
    amatFreeMatrix(&m);
    // Code 1 reports a file that cannot be opened and 2 one whose matrix cannot be read. The file
    // "bad.txt" has a valid first line, so it gets past the opening and fails at the declaration.
    EXPECT_EQ(amatReadFile("none.txt", &m), 1);
    writeBytes("bad.txt", "#1\nnonsense\n");
    EXPECT_EQ(amatReadFile("bad.txt", &m), 2);
}

TEST_F(AmatRead, InterruptHookStopsRowWiseReading) {
    writeBytes("i.txt", "#1\ndouble m(2,1)\n1\n2\n\n");
    ASSERT_EQ(amatGetOpen("i.txt", "NoClass", nullptr, &file), 0);
    // amatInterrupt returns a reference to the hook, which is assigned here. A nonzero answer from
    // the hook stops the reading.
    amatInterrupt() = [] { return 1; };
    AmatMatrix m{};
    m.type = doubleRowMatrix;
    const int rc = amatGetNext(&file, &m);
    // The hook is taken out before anything is checked. It outlives the test body, and left in
    // place it would stop row-wise reads in tests that run later.
    amatInterrupt() = nullptr;
    EXPECT_EQ(rc, 4);
    EXPECT_STREQ(amatMessage(), "Reading of file \"i.txt\" stopped by user.\n");
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.name, nullptr);
}

// ---------------------------------------------------------------------------
// Files made by the writer: every type in both forms and both binary orders.

struct Written {
    // Includes the largest 32-bit integer, which a double represents exactly. The later read into
    // rows of doubles can therefore be compared with == and would expose a detour through float.
    std::int32_t ints[6] = {1, -2, 3, 2147483647, 0, -7};
    float floats[4] = {2.5f, -1.0f, 1e-30f, 3.0f};
    // The value 1.0 / 3.0 has no short decimal form and the last two lie far out in the exponent
    // range, so the text form must write enough digits to restore the same bits.
    double doubles[6] = {1.0, 22.0, -3.0, 1.0 / 3.0, -1e300, 1e-300};
    float fr0[2] = {1.5f, 2.5f}, fr1[2] = {-3.5f, 4.0f};
    float* floatRows[2] = {fr0, fr1};
    double dr0[3] = {0.1, 0.2, 0.3}, dr1[3] = {-1, -2, -3}, dr2[3] = {7, 8, 9};
    double* doubleRows[3] = {dr0, dr1, dr2};
    char text0[3] = "ab", text2[6] = "c d \\";
    // The null row stands for an empty one. The writer must accept it, and the reader may give
    // back either a null pointer or an empty string.
    char* texts[3] = {text0, nullptr, text2};
};

TEST_F(AmatRead, WriterFilesOfEveryTypeReadBackEqual) {
    // The records below borrow their storage from w, which must stay alive through all three
    // forms. None of them is passed to amatFreeMatrix, as their data are arrays inside w.
    Written w;
    AmatMatrix ints{}, floats{}, doubles{}, chars{}, frows{}, drows{};
    amatSetMatrix("ints", 2, 3, integerMatrix, w.ints, &ints);
    amatSetMatrix("floats", 2, 2, realMatrix, w.floats, &floats);
    amatSetMatrix("doubles", 3, 2, doubleMatrix, w.doubles, &doubles);
    amatSetMatrix("chars", 3, 5, charMatrix, w.texts, &chars);
    amatSetMatrix("frows", 2, 2, realRowMatrix, w.floatRows, &frows);
    amatSetMatrix("drows", 3, 3, doubleRowMatrix, w.doubleRows, &drows);
    const AmatWriteItem items[] = {{&ints}, {&floats}, {&doubles}, {&chars}, {&frows}, {&drows}};
    struct Form {
        const char* name;
        int format;
        int bstruct;
    };
    for (const Form form : {Form{"text", 0, 0}, Form{"binNormal", 1, 0}, Form{"binTrans", 1, 1}}) {
        SCOPED_TRACE(form.name);
        AmatPutFile out{};
        ASSERT_EQ(amatPutOpen("w.mat", form.format, form.bstruct, "Atest", "2.0", "all types", &out), 0)
            << amatMessage();
        for (const auto& item : items) ASSERT_EQ(amatPutMatrix(&out, *item.matrix), 0) << amatMessage();
        // The writer is closed before the file is opened for reading, so all its output has
        // reached the file by then.
        amatPutClose(&out);

        ASSERT_EQ(amatGetOpen("w.mat", "Atest", "2.0", &file), 0) << amatMessage();
        EXPECT_EQ(file.FileFormat, form.format);
        EXPECT_EQ(file.binTrans, form.bstruct);
        AmatMatrix r[6] = {};
        for (auto& m : r) ASSERT_EQ(amatGetNext(&file, &m), 0) << amatMessage();
        AmatMatrix end{};
        EXPECT_EQ(amatGetNext(&file, &end), 3);
        amatGetClose(&file);

        EXPECT_STREQ(r[0].name, "ints");
        EXPECT_EQ(r[0].type, integerMatrix);
        // Compares bits, not values within a tolerance, in the text form as well: writing and
        // reading back must be exact.
        EXPECT_EQ(0, std::memcmp(r[0].data, w.ints, sizeof w.ints));
        EXPECT_EQ(r[1].type, realMatrix);
        EXPECT_EQ(0, std::memcmp(r[1].data, w.floats, sizeof w.floats));
        EXPECT_EQ(r[2].type, doubleMatrix);
        EXPECT_EQ(0, std::memcmp(r[2].data, w.doubles, sizeof w.doubles));
        EXPECT_EQ(r[3].type, charMatrix);
        ASSERT_EQ(r[3].nrow, 3);
        EXPECT_STREQ(rowOf(r[3], 0), "ab");
        EXPECT_TRUE(rowOf(r[3], 1) == nullptr || rowOf(r[3], 1)[0] == '\0');
        // Binary rows lose their trailing blanks when read.
        EXPECT_STREQ(rowOf(r[3], 2), "c d \\");
        // Whole row-wise matrices come back as plain matrices of their element type.
        ASSERT_EQ(r[4].type, realMatrix);
        // With two rows, element (i, j) lies at index i + 2 * j. Index 1 is thus the start of row
        // 1, -3.5, and index 2 the end of row 0, 2.5, which tells a correct read from a transposed
        // one.
        EXPECT_EQ(static_cast<const float*>(r[4].data)[1], -3.5f);
        EXPECT_EQ(static_cast<const float*>(r[4].data)[2], 2.5f);
        ASSERT_EQ(r[5].type, doubleMatrix);
        ASSERT_EQ(r[5].nrow, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(static_cast<const double*>(r[5].data)[i + 3 * j], w.doubleRows[i][j]);
        for (auto& m : r) amatFreeMatrix(&m);

        // The same file read into row-wise records and with conversions.
        ASSERT_EQ(amatGetOpen("w.mat", "Atest", nullptr, &file), 0);
        AmatMatrix asDouble{}, asInt{}, skip{}, rowsOfFloats{};
        asDouble.type = doubleRowMatrix;
        ASSERT_EQ(amatGetNext(&file, &asDouble), 0) << amatMessage();
        EXPECT_EQ(asDouble.type, doubleRowMatrix);
        // The row vector is made with room for 10 rows although just 2 are stored. The spare
        // entries let a growing matrix be continued without moving the vector each time.
        EXPECT_EQ(asDouble.nrowAlloc, 10);
        // The integers lie column-major in two rows, so element (1, 1) is index 1 + 2 * 1 = 3, the
        // value 2147483647.
        EXPECT_EQ(static_cast<double**>(asDouble.data)[1][1], 2147483647.0);
        asInt.type = integerMatrix;
        ASSERT_EQ(amatGetNext(&file, &asInt), 0);
        // Float data converts to integer on request, and 2.5 loses its fraction and becomes 2.
        // This differs from a request for doubles, which leaves floats as they are.
        EXPECT_EQ(static_cast<const std::int32_t*>(asInt.data)[0], 2);
        EXPECT_EQ(static_cast<const std::int32_t*>(asInt.data)[1], -1);
        ASSERT_EQ(amatGetNext(&file, &skip), 0);
        amatFreeMatrix(&skip);
        ASSERT_EQ(amatGetNext(&file, &skip), 0);
        amatFreeMatrix(&skip);
        rowsOfFloats.type = doubleRowMatrix;
        ASSERT_EQ(amatGetNext(&file, &rowsOfFloats), 0);
        EXPECT_EQ(rowsOfFloats.type, realRowMatrix) << "float rows asked for as double stay float";
        EXPECT_EQ(static_cast<float**>(rowsOfFloats.data)[1][0], -3.5f);
        for (AmatMatrix* m : {&asDouble, &asInt, &rowsOfFloats}) amatFreeMatrix(m);
        amatGetClose(&file);
    }
}

// ---------------------------------------------------------------------------
// A growing row-wise matrix, continued while the writer keeps appending.

// An unbuffered read stream over a file that counts the bytes taken from it,
// so a test can tell what a reader actually read.
struct CountingStream {
    int fd = -1;
    std::size_t bytesRead = 0;
};

ssize_t countingRead(void* cookie, char* buf, size_t size) {
    auto* c = static_cast<CountingStream*>(cookie);
    // Counts what the system call delivered, not what was asked for. A result of 0 at the end of
    // the file or -1 on an error goes back to the stream unchanged and must not alter the count.
    const ssize_t n = ::read(c->fd, buf, size);
    if (n > 0) c->bytesRead += static_cast<std::size_t>(n);
    return n;
}

int countingSeek(void* cookie, off64_t* offset, int whence) {
    // The custom stream interface expects the new absolute position to be written back through
    // offset. Without that, ftell and later seeks on the stream would work from a wrong position.
    const off64_t at = ::lseek(static_cast<CountingStream*>(cookie)->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int countingClose(void* cookie) { return ::close(static_cast<CountingStream*>(cookie)->fd); }

std::FILE* openCounting(const char* name, CountingStream& counter) {
    counter.fd = ::open(name, O_RDONLY);
    if (counter.fd < 0) return nullptr;
    std::FILE* f = fopencookie(&counter, "r", cookie_io_functions_t{countingRead, nullptr, countingSeek, countingClose});
    // Buffering would fetch whole blocks ahead of the reader, and the counter would then include
    // bytes the reader never asked for. Switching it off must happen before the first operation on
    // the stream.
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// Runs its tests for the text form (parameter 0) and the binary form (parameter 1), with a writer
// and a reader open on the same file at once. Both forms use the transposed order, which row-wise
// writing needs.
class GrowingFile : public AmatRead, public ::testing::WithParamInterface<int> {
protected:
    AmatPutFile out{};
    // Numbers the rows across calls, so a row's content tells its place in the file: row 3 is 3,
    // 1.5, -3e10. A skipped or repeated row is then visible in the values.
    int written = 0;
    void appendRows(int n) {
        for (int k = 0; k < n; ++k, ++written) {
            const double row[3] = {static_cast<double>(written), written * 0.5, -written * 1e10};
            // The assertion returns from this helper alone. Callers that must not go on after a
            // failure wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(amatPutRdouble(&out, row), 0) << amatMessage();
        }
    }
    // A row-wise matrix "data" of three columns, its first rows written and
    // readable, opened for reading.
    void startGrowingData(int rows) {
        ASSERT_EQ(amatPutOpen("grow.mat", GetParam(), 1, "Atrajectory", "1.1", nullptr, &out), 0);
        ASSERT_EQ(amatPutRinit(&out, "data", 3, doubleMatrix), 0);
        appendRows(rows);
        ASSERT_EQ(amatGetOpen("grow.mat", "Atrajectory", "1.1", &file), 0);
    }
    // Replaces the base version, so that one has to be called explicitly or the read handle would
    // stay open. Closing is also needed for a writer abandoned in the middle of its matrix, as no
    // test here ends the row-wise matrix.
    void TearDown() override {
        amatPutClose(&out);
        AmatRead::TearDown();
    }
};

TEST_P(GrowingFile, ContinuesThroughThreeUpdatesKeepingEarlierRows) {
    const int format = GetParam();
    ASSERT_EQ(amatPutOpen("grow.mat", format, 1, "Atrajectory", "1.1", nullptr, &out), 0) << amatMessage();
    AmatMatrix first{};
    std::int32_t one = 1;
    amatSetMatrix("first", 1, 1, integerMatrix, &one, &first);
    ASSERT_EQ(amatPutMatrix(&out, first), 0);
    ASSERT_EQ(amatPutRinit(&out, "data", 3, doubleMatrix), 0) << amatMessage();
    appendRows(10);

    ASSERT_EQ(amatGetOpen("grow.mat", "Atrajectory", "1.1", &file), 0) << amatMessage();
    AmatMatrix skip{};
    ASSERT_EQ(amatGetNext(&file, &skip), 0);
    amatFreeMatrix(&skip);
    // The position of the header of "data", behind the class matrix and "first". An update reads
    // this header again to learn the new row count, so the stream is set back here before each
    // one.
    const long before = std::ftell(file.stream);
    AmatMatrix data{};
    data.name = "data";
    data.type = doubleRowMatrix;
    ASSERT_EQ(amatGetNext(&file, &data), 0) << amatMessage();
    data.name = nullptr;  // the literal stays ours
    EXPECT_EQ(data.nrow, 10);
    EXPECT_EQ(data.nrowAlloc, 10);
    EXPECT_EQ(data.irow, 10);
    double** rows = static_cast<double**>(data.data);
    double* row0 = rows[0];

    struct Update {
        int added, nrow, nrowAlloc;
    };
    // The row vector doubles when it is full. Ten rows plus 5 make 15 and need 20 entries, no new
    // rows leave everything as it is, and 7 more make 22 and need 40.
    for (const Update u : {Update{5, 15, 20}, Update{0, 15, 20}, Update{7, 22, 40}}) {
        SCOPED_TRACE(u.nrow);
        // Taken before the seek back, while the stream still stands behind the last row read. The
        // update needs both positions: the header to start from and this one to resume the rows.
        const long end = std::ftell(file.stream);
        appendRows(u.added);
        rows[0][2] = 12345.0;  // a row read before must not be read again
        ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
        data.name = "data";
        ASSERT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &end), 0) << amatMessage();
        data.name = nullptr;
        EXPECT_EQ(data.nrow, u.nrow);
        EXPECT_EQ(data.ncol, 3);
        EXPECT_EQ(data.nrowAlloc, u.nrowAlloc);
        EXPECT_EQ(data.irow, u.nrow);
        // The vector may have moved when it grew, so the old pointer must be fetched anew. The
        // rows it points to stay where they were, which the comparison with row0 checks.
        rows = static_cast<double**>(data.data);
        EXPECT_EQ(rows[0], row0);
        EXPECT_EQ(rows[0][2], 12345.0);
        // Starts at row 1 because row 0 still carries the marker 12345 in its last column.
        for (int i = 1; i < u.nrow; ++i) {
            EXPECT_EQ(rows[i][0], i);
            EXPECT_EQ(rows[i][1], i * 0.5);
            EXPECT_EQ(rows[i][2], -i * 1e10);
        }
    }
    amatFreeMatrix(&data);
}

TEST_P(GrowingFile, ContinuingAMatrixWhoseRowLengthChangedIsRefused) {
    const int format = GetParam();
    ASSERT_NO_FATAL_FAILURE(startGrowingData(4));
    const long before = std::ftell(file.stream);
    AmatMatrix data{};
    data.type = doubleRowMatrix;
    ASSERT_EQ(amatGetNext(&file, &data), 0) << amatMessage();
    const long end = std::ftell(file.stream);

    // Another writer replaces the file: same name, rows of 2.
    amatPutClose(&out);
    ASSERT_EQ(amatPutOpen("grow.mat", format, 1, "Atrajectory", "1.1", nullptr, &out), 0);
    ASSERT_EQ(amatPutRinit(&out, "data", 2, doubleMatrix), 0);
    // In the binary form the four old rows take 4 * 3 * 8 = 96 bytes, which is exactly the end of
    // row 6 among rows of 2. The resume position looks valid in the new file, so just the changed
    // column count can give the mismatch away.
    for (int k = 0; k < 9; ++k) {
        const double row[2] = {1, 2};
        ASSERT_EQ(amatPutRdouble(&out, row), 0);
    }
    ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
    void* const vector = data.data;
    EXPECT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &end), 4);
    // A refused update must leave the record as it was: same vector, same dimensions and the old
    // values, so the caller can go on using the rows it has and free them normally.
    EXPECT_EQ(data.data, vector);
    EXPECT_EQ(data.nrow, 4);
    EXPECT_EQ(data.ncol, 3);
    EXPECT_EQ(static_cast<double**>(data.data)[3][2], -3e10);
    amatFreeMatrix(&data);
}

TEST_P(GrowingFile, KeepingOnlyTheLastRowsFollowsTheEndOfTheFile) {
    ASSERT_NO_FATAL_FAILURE(startGrowingData(5));
    const long before = std::ftell(file.stream);

    // The caller's three rows keep the last three stored rows.
    auto** rows = static_cast<double**>(std::malloc(3 * sizeof(double*)));
    for (int i = 0; i < 3; ++i) rows[i] = static_cast<double*>(std::malloc(3 * sizeof(double)));
    AmatMatrix data{};
    amatSetMatrix("data", 3, 3, doubleRowMatrix, rows, &data);
    // A negative value selects the mode that keeps the last nrow rows, and it also carries the
    // count: -(rows read + 1). So -1 means nothing read yet, and after the first five rows it is
    // -6.
    data.nrowAlloc = -1;
    struct Update {
        int added, firstKept;
    };
    long end = 0;  // nothing read yet: the rows start after the header
    // Five rows in the file leave rows 2 to 4, seven leave 4 to 6 and eleven leave 8 to 10. In the
    // last step four rows arrive for three places, so none of the old ones survives.
    for (const Update u : {Update{0, 2}, Update{2, 4}, Update{4, 8}}) {
        SCOPED_TRACE(u.firstKept);
        appendRows(u.added);
        ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
        ASSERT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &end), 0) << amatMessage();
        end = std::ftell(file.stream);
        EXPECT_EQ(data.nrow, 3);
        // While nrow stays at the three rows kept, irow counts all rows read from the file so far.
        // The two must not be confused when indexing data.
        EXPECT_EQ(data.irow, written);
        EXPECT_EQ(data.nrowAlloc, -(written + 1));
        // The kept rows stand in file order, oldest first, so index i is row firstKept + i and the
        // caller need not search for the start.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<double**>(data.data)[i][0], u.firstKept + i);
            EXPECT_EQ(static_cast<double**>(data.data)[i][2], -(u.firstKept + i) * 1e10);
        }
    }
    data.name = nullptr;
    amatFreeMatrix(&data);
}

TEST_P(GrowingFile, ContinuationReadsOnlyTheRowsAddedSince) {
    const int format = GetParam();
    ASSERT_EQ(amatPutOpen("grow.mat", format, 1, "Atrajectory", "1.1", nullptr, &out), 0) << amatMessage();
    ASSERT_EQ(amatPutRinit(&out, "data", 3, doubleMatrix), 0) << amatMessage();
    constexpr int kEarlier = 200;
    appendRows(kEarlier);
    ASSERT_EQ(amatGetOpen("grow.mat", "Atrajectory", "1.1", &file), 0) << amatMessage();
    const long before = std::ftell(file.stream);
    AmatMatrix data{};
    data.type = doubleRowMatrix;
    ASSERT_EQ(amatGetNext(&file, &data), 0) << amatMessage();
    const long end = std::ftell(file.stream);

    // The earlier rows in the file become garbage of the same length: read
    // again, they would fail to scan (text) or come back as NaN (binary).
    const std::string bytes = testsupport::readFile("grow.mat");
    // Finds the first byte behind the header. In the text form that is the line after the
    // declaration; in the binary form the header is five 4-byte words, 20 bytes, followed by
    // "data" and its terminator, 5 bytes.
    const long dataStart = format == 0 ? static_cast<long>(bytes.find('\n', bytes.find("data(", before))) + 1
                                       : before + 20 + 5;
    ASSERT_GT(end - dataStart, 1000);
    {
        // Mode "r+b" overwrites in place and keeps the length, so the saved positions and the
        // writer's own place at the end of the file remain valid.
        std::FILE* f = std::fopen("grow.mat", "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, dataStart, SEEK_SET), 0);
        const std::string garbage(static_cast<std::size_t>(end - dataStart), '\xFF');
        ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), f), garbage.size());
        std::fclose(f);
    }
    appendRows(3);

    // Swaps the stream under the open handle and keeps the rest of its state. The old stream has
    // to be closed here, as the handle no longer knows it afterwards.
    std::fclose(file.stream);
    CountingStream counter;
    file.stream = openCounting("grow.mat", counter);
    ASSERT_NE(file.stream, nullptr);
    ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
    ASSERT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &end), 0) << amatMessage();
    // In the binary form the 200 earlier rows take 4800 bytes, while the three new ones take 72
    // and the header 25. Half the old size is thus a generous limit that a full second read would
    // still exceed.
    EXPECT_LT(counter.bytesRead, static_cast<std::size_t>(end - dataStart) / 2);
    EXPECT_EQ(data.nrow, kEarlier + 3);
    EXPECT_EQ(data.irow, kEarlier + 3);
    const auto* const* rows = static_cast<double**>(data.data);
    for (int i = 0; i < kEarlier + 3; ++i) {
        ASSERT_EQ(rows[i][0], i);
        ASSERT_EQ(rows[i][1], i * 0.5);
        ASSERT_EQ(rows[i][2], -i * 1e10);
    }

    // The stream stands after the last row: the next update starts there.
    const long next = std::ftell(file.stream);
    appendRows(1);
    ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
    ASSERT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &next), 0) << amatMessage();
    EXPECT_EQ(data.nrow, kEarlier + 4);
    EXPECT_EQ(static_cast<double**>(data.data)[kEarlier + 3][2], -(kEarlier + 3) * 1e10);
    amatFreeMatrix(&data);
}

TEST_P(GrowingFile, ContinuingFromAPositionNotAtTheEndOfTheRowsReadIsRefused) {
    const int format = GetParam();
    ASSERT_NO_FATAL_FAILURE(startGrowingData(4));
    const long before = std::ftell(file.stream);
    AmatMatrix data{};
    data.type = doubleRowMatrix;
    ASSERT_EQ(amatGetNext(&file, &data), 0) << amatMessage();
    const long end = std::ftell(file.stream);
    appendRows(2);

    // Inside the header; past the end of the file; for fixed-size binary rows
    // also one byte into a row.
    std::vector<long> wrong = {before, end + 100000};
    // One byte before the end leaves 95 bytes of rows, which is no multiple of the 24 bytes of a
    // row, so the position can be recognised as wrong by arithmetic.
    if (format == 1) wrong.push_back(end - 1);
    void* const vector = data.data;
    for (const long position : wrong) {
        SCOPED_TRACE(position);
        ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
        EXPECT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &position), 4);
        // The text shows both counts: the dimensions come from the header, which already includes
        // the two appended rows, whereas the 4 is what the record holds.
        const std::string prefix = "Error when continuing to read matrix \"data(6,3)\" from file \"grow.mat\",\nbecause position " +
                                   std::to_string(position) + " is not the end of the 4 rows read before.\n";
        EXPECT_EQ(amatMessage(), prefix);
        EXPECT_EQ(data.data, vector);
        EXPECT_EQ(data.nrow, 4);
        EXPECT_EQ(data.irow, 4);
        EXPECT_EQ(static_cast<double**>(data.data)[3][2], -3e10);
    }
    // After the refusals the same handle and record still work: with the right position, the
    // update picks up the two rows and reaches 6.
    ASSERT_EQ(std::fseek(file.stream, before, SEEK_SET), 0);
    ASSERT_EQ(amatGetMatrixUpdate(&file, &data, voidMatrix, &end), 0) << amatMessage();
    EXPECT_EQ(data.nrow, 6);
    amatFreeMatrix(&data);
}

INSTANTIATE_TEST_SUITE_P(Forms, GrowingFile, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Text" : "Binary"; });

// ---------------------------------------------------------------------------
// Files of another tool.

TEST_F(AmatRead, ScipyLevel4FilesReadBackIncludingComplexMatrices) {
    // The order of the entries matters, as the reads below expect the matrices in the order
    // listed. "after" comes behind the others to show that nothing before it was passed over by
    // the wrong number of bytes.
    const std::string script =
        "import numpy as np, scipy.io as sio\n"
        "sio.savemat('sp.mat', {'d': np.array([[1.5, 2, 3], [4, 5, 6.25]]),\n"
        "  'i': np.array([[1, -2], [3, 4]], dtype=np.int32),\n"
        "  'f': np.array([[0.5], [-2]], dtype=np.float32),\n"
        "  'z': np.array([[1 + 2j, 3 - 4j]]),\n"
        "  'c': np.array(['ab', 'cd ']),\n"
        "  'after': np.array([[9.0]])}, format='4')\n";
    writeBytes("make.py", script);
    // MARVEK_PYTHON is a string literal joined to the argument at compile time. The interpreter
    // must have numpy and scipy; otherwise the exit status is not 0 and the test fails here.
    ASSERT_EQ(std::system(MARVEK_PYTHON " make.py"), 0);

    ASSERT_EQ(amatGetOpen("sp.mat", "NoClass", nullptr, &file), 0) << amatMessage();
    EXPECT_EQ(file.FileFormat, 1);
    AmatMatrix m[6] = {};
    for (auto& x : m) ASSERT_EQ(amatGetNext(&file, &x), 0) << amatMessage();
    AmatMatrix end{};
    EXPECT_EQ(amatGetNext(&file, &end), 3);

    EXPECT_STREQ(m[0].name, "d");
    EXPECT_EQ(m[0].type, doubleMatrix);
    const auto* d = static_cast<const double*>(m[0].data);
    EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{1.5, 4, 2, 5, 3, 6.25}));
    EXPECT_EQ(m[1].type, integerMatrix);
    const auto* i = static_cast<const std::int32_t*>(m[1].data);
    EXPECT_EQ(std::vector<std::int32_t>(i, i + 4), (std::vector<std::int32_t>{1, 3, -2, 4}));
    EXPECT_EQ(m[2].type, realMatrix);
    EXPECT_EQ(static_cast<const float*>(m[2].data)[1], -2.0f);
    // Only the real part is kept; the imaginary block is passed over.
    EXPECT_STREQ(m[3].name, "z");
    // The real parts 1 and 3 are stored first and the imaginary parts 2 and -4 follow as a block
    // of their own. Reading "c" correctly next depends on that block being skipped.
    EXPECT_EQ(static_cast<const double*>(m[3].data)[1], 3.0);
    EXPECT_EQ(m[4].type, charMatrix);
    EXPECT_STREQ(rowOf(m[4], 0), "ab");
    EXPECT_STREQ(rowOf(m[4], 1), "cd");
    EXPECT_STREQ(m[5].name, "after");
    EXPECT_EQ(static_cast<const double*>(m[5].data)[0], 9.0);
    for (auto& x : m) amatFreeMatrix(&x);

    // The same file with the complex matrix read ahead by its header.
    amatGetClose(&file);
    ASSERT_EQ(amatGetOpen("sp.mat", "NoClass", nullptr, &file), 0);
    // Passes over "d", "i" and "f" to stand before the complex matrix.
    for (int k = 0; k < 3; ++k) {
        AmatMatrix skip{};
        ASSERT_EQ(amatGetNext(&file, &skip), 0);
        amatFreeMatrix(&skip);
    }
    int eof = 0;
    char* name = amatGetHeader(&file, &eof);
    ASSERT_STREQ(name, "z");
    AmatMatrix z{};
    z.name = name;
    ASSERT_EQ(amatGetNext(&file, &z), 0);
    amatFreeMatrix(&z);
    AmatMatrix c{};
    c.name = "c";
    c.type = charMatrix;
    // The imaginary block must be skipped on this path too, where the header was consumed by an
    // earlier call. If that knowledge were lost, the bytes of the imaginary part would be taken
    // for the header of "c".
    EXPECT_EQ(amatGetNext(&file, &c), 0) << amatMessage();
    c.name = nullptr;
    amatFreeMatrix(&c);
}

// ---------------------------------------------------------------------------
// Hostile binary headers: a code and a text, never a crash.

struct HostileCase {
    const char* name;
    std::string bytes;
    int rc;
    const char* message;  // exact, or null
};

TEST_F(AmatRead, HostileBinaryHeadersGiveCodesAndTexts) {
    // Three doubles for a 2x2 matrix, one fewer than the header announces.
    std::string truncatedData = binHeader(0, 2, 2, "t");
    appendRaw(truncatedData, std::vector<double>{1, 2, 3});
    // Built by hand because binHeader appends a terminator. The name length is 3 and the element
    // follows the "c" directly, so the reader has to end the string itself and must not take a
    // byte of the element for it.
    std::string noTerminator;
    appendLe32(noTerminator, 0);
    appendLe32(noTerminator, 1);
    appendLe32(noTerminator, 1);
    appendLe32(noTerminator, 0);
    appendLe32(noTerminator, 3);
    noTerminator += "abc";
    appendRaw(noTerminator, std::vector<double>{5});
    // A header cut short at 7 of its 20 bytes counts as the end of the file, code 3, whereas a
    // name cut to 3 of its 7 bytes is damage, code 4. Rows of width 0 need no data bytes, so
    // 2000000000 of them could be announced by a tiny file; the row vector alone must be refused.
    // A missing imaginary block is tolerated because the real part is complete.
    const std::vector<HostileCase> cases = {
        {"huge sizes", binHeader(0, 0x7fffffff, 0x7fffffff, "h") + std::string(16, '\0'), 4,
         "Error when reading numeric data of matrix \"h(2147483647,2147483647)\" from file\n\"x.mat\"\n"},
        {"huge char matrix", binHeader(51, 100000, 100000, "c") + "abc", 4,
         "Error reading data of text matrix \"c(100000,100000)\" from file \"x.mat\":\nEnd-Of-File reached.\n"},
        {"many empty rows", binHeader(51, 2000000000, 0, "e"), 4,
         "Error when reading numeric matrix \"e(2000000000,0)\" from file\n\"x.mat\", since it is not possible to "
         "allocate storage for\n2000000000 numeric elements.\n"},
        {"negative rows", binHeader(0, -3, 2, "n"), 4,
         "Wrong row dimension (= -3) of matrix \"n\" on file \"x.mat\".\nDimension must be >= 0.\n"},
        {"negative name length", binHeader(0, 1, 1, "", 0, -5) + std::string(8, '\0'), 0, nullptr},
        {"huge name length", binHeader(0, 1, 1, "", 0, 0x7fffffff), 4, nullptr},
        {"name without terminator", noTerminator, 0, nullptr},
        {"truncated header", std::string("\0\0\0\0\1\0\0", 7), 3,
         "Error reading matrix header from file \"x.mat\":\nEnd-Of-File reached.\n"},
        {"truncated name", binHeader(0, 1, 1, "abcdef").substr(0, 23), 4, nullptr},
        {"truncated data", truncatedData, 4,
         "Error when reading numeric data of matrix \"t(2,2)\" from file\n\"x.mat\"\n"},
        {"other machine", binHeader(1000, 1, 1, "m"), 4,
         "Cannot read matrix from file \"x.mat\".\nThe file has incorrect format (note that binary files must be "
         "saved with '-v4' in MATLAB).\n"},
        {"int16 data", binHeader(30, 1, 1, "s"), 4,
         "Wrong precision flag (= 3) of numeric matrix \"s\" on file \"x.mat\"\nFlag must be 0 (= 64-bit) or 1 "
         "(32-bit).\n"},
        {"sparse kind", binHeader(2, 1, 1, "k"), 4,
         "Wrong type flag (= 2) of matrix \"k\" on file \"x.mat\".\nThe type flag must be 0 (= numeric matrix) or 1 "
         "(= character matrix).\n"},
        {"imaginary block missing at the end", binHeader(0, 1, 1, "z", 1) + std::string(8, '\0'), 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes("x.mat", c.bytes);
        ASSERT_EQ(amatGetOpen("x.mat", "NoClass", nullptr, &file), 0);
        AmatMatrix m{};
        const int rc = amatGetNext(&file, &m);
        EXPECT_EQ(rc, c.rc) << amatMessage();
        if (c.message != nullptr) {
            EXPECT_STREQ(amatMessage(), c.message);
        }
        if (rc == 0) {
            EXPECT_NE(m.name, nullptr);
        } else {
            // The record started out empty, so null pointers here show that nothing read before
            // the failure was left in it. This also makes the amatFreeMatrix call below valid for
            // failed cases.
            EXPECT_EQ(m.name, nullptr);
            EXPECT_EQ(m.data, nullptr);
        }
        if (std::string(c.name) == "name without terminator") {
            EXPECT_STREQ(m.name, "abc");
            EXPECT_EQ(static_cast<const double*>(m.data)[0], 5.0);
        }
        amatFreeMatrix(&m);
        amatGetClose(&file);
    }
}

TEST_F(AmatRead, EmptyMatrixWithAHugeColumnCountTakesOneElement) {
    // The same declaration in both forms. Sized by columns alone, the storage would take
    // 1056964608 * 8 bytes, over 8 GB, although zero rows mean zero elements.
    const std::string forms[] = {binHeader(0, 0, 1056964608, "e"), "#1\ndouble e(0,1056964608)\n"};
    for (const std::string& bytes : forms) {
        SCOPED_TRACE(bytes.size());
        writeBytes("e.mat", bytes);
        ASSERT_EQ(amatGetOpen("e.mat", "NoClass", nullptr, &file), 0);
        AmatMatrix m{};
        ASSERT_EQ(amatGetMatrixAs(&file, &m, doubleMatrix), 0) << amatMessage();
        EXPECT_EQ(m.nrow, 0);
        EXPECT_EQ(m.ncol, 1056964608);
        // Even without elements data is not null, so callers can tell a matrix that was read from
        // an empty record, and amatFreeMatrix has a block to release.
        ASSERT_NE(m.data, nullptr);
        // The allocator may round a request up, so the usable size is compared with a small limit
        // and not with the size of one double.
        EXPECT_LE(malloc_usable_size(m.data), 64u);
        amatFreeMatrix(&m);
        amatGetClose(&file);
    }
}

}  // namespace
