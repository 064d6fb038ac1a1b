// Reading a whole matrix file against a descriptor list: any order, required
// and unexpected matrices, dimension ties, request checks, and the file being
// closed on every path.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "matfiles/amat.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;

// The "wb" mode keeps every "\n" as one byte on any platform. A failed ASSERT_NE leaves only this
// helper, so the calling test goes on.
void writeText(const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// The first two rows are what readAll() passes to amatGetOpen, so a file starting with this text
// opens with code 0. The third row is a single blank, and the empty line after it ends the matrix.
const std::string kClass = "#1\nchar Aclass(3,8)\nAtalsker\n1.4\n \n\n";

// param (values) stored before param_names; both tied by their row counts.
std::string paramFile(int names, int values) {
    std::string s = kClass + "double param(" + std::to_string(values) + ",2)\n";
    // Row i holds i and 10*i, so a value tells both its row and its column: 20 can only be row 2,
    // second column.
    for (int i = 0; i < values; ++i) s += std::to_string(i) + " " + std::to_string(10 * i) + "\n";
    s += "\nchar param_names(" + std::to_string(names) + ",2)\n";
    for (int i = 0; i < names; ++i) s += "p" + std::to_string(i) + "\n";
    return s + "\n";
}

// The items point at the three records of the fixture, so results can be read from either side.
// Tests that need several runs call TearDown() and SetUp() themselves between them.
class AmatReadAll : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    AmatGetFile file{};
    AmatMatrix names{}, values{}, extra{};
    // The list has param_names first, while paramFile() stores param first, so a plain read
    // already covers a differing order.
    AmatReadItem items[3] = {};

    // This sets only some of the fields. required, rowDim and rowIndex of the tied item come back
    // to these values on a second call, but colDim, colIndex and found keep what a test left in
    // them.
    void SetUp() override {
        names.name = "param_names";
        names.type = charMatrix;
        values.name = "param";
        values.type = doubleMatrix;
        extra.name = "extra";
        items[0].matrix = &names;
        items[0].required = 1;
        items[1].matrix = &values;
        items[1].required = 1;
        // A rowDim of 1 ties the rows of param to the rows of the item that rowIndex selects, here
        // items[0]; 0 means no tie. colDim works alike for the columns, with 2 standing for the
        // other item's columns.
        items[1].rowDim = 1;
        items[1].rowIndex = 0;
        items[2].matrix = &extra;
    }
    // Besides the normal end of a test, this runs between cases, so amatGetClose also meets
    // handles that amatReadAll has closed before or that were never opened.
    void TearDown() override {
        // The names are literals; only what the reader allocated is freed.
        for (AmatMatrix* m : {&names, &values, &extra}) {
            m->name = nullptr;
            amatFreeMatrix(m);
        }
        amatGetClose(&file);
    }
    // Returns the code of amatReadAll alone. The opening is checked with EXPECT because gtest's
    // ASSERT macros need a function returning void. The expected messages quote the file name used
    // here.
    int readAll(const std::string& text, int count = 3) {
        writeText("dsin.txt", text);
        const int open = amatGetOpen("dsin.txt", "Atalsker", "1.4", &file);
        EXPECT_EQ(open, 0) << amatMessage();
        const int rc = amatReadAll(&file, items, count);
        EXPECT_EQ(file.stream, nullptr) << "the file is closed on every path";
        return rc;
    }
};

TEST_F(AmatReadAll, ReadsInAnyOrderAndChecksTiesAfterwards) {
    // ASSERT stops the test on failure, since the lines below dereference data that would not have
    // been read.
    ASSERT_EQ(readAll(paramFile(3, 3)), 0) << amatMessage();
    EXPECT_EQ(items[0].found, 1);
    EXPECT_EQ(items[1].found, 1);
    EXPECT_EQ(items[2].found, 0) << "an optional matrix may be missing";
    EXPECT_EQ(names.nrow, 3);
    EXPECT_STREQ(static_cast<char**>(names.data)[2], "p2");
    EXPECT_EQ(values.nrow, 3);
    // Numeric data lie column by column: row 2 of the second column is at 2 + 1*3 = 5 and holds
    // 10*2 = 20.
    EXPECT_EQ(static_cast<const double*>(values.data)[2 + 3], 20.0);
}

TEST_F(AmatReadAll, TieMismatchNamesBothDimensions) {
    // Three names against four value rows break the row tie. The message is built from the sizes
    // found on the file.
    EXPECT_EQ(readAll(paramFile(3, 4)), 5);
    EXPECT_STREQ(amatMessage(),
                 "Error when reading matrix \"param(4,2)\" from file \"dsin.txt\",\nbecause row dimension does not "
                 "agree with row dimension of\nmatrix \"param_names(3,2)\".\n");
    // What was read stays with the caller.
    EXPECT_EQ(items[1].found, 1);
    EXPECT_NE(values.data, nullptr);
}

TEST_F(AmatReadAll, ColumnTieAgainstColumnsAndRows) {
    // The row tie is switched off so that only the column tie decides the result.
    items[1].rowDim = 0;
    items[1].colDim = 2;  // param's 2 columns against the 2 columns of param_names
    items[1].colIndex = 0;
    EXPECT_EQ(readAll(paramFile(3, 3)), 0) << amatMessage();

    // Frees the matrices of the first read and clears their records, so the second read starts
    // with no storage and no sizes.
    TearDown();
    SetUp();
    items[1].rowDim = 0;
    items[1].colDim = 1;  // 2 columns against 3 rows
    items[1].colIndex = 0;
    EXPECT_EQ(readAll(paramFile(3, 3)), 5);
    EXPECT_STREQ(amatMessage(),
                 "Error when reading matrix \"param(3,2)\" from file \"dsin.txt\",\nbecause column dimension does not "
                 "agree with row dimension of\nmatrix \"param_names(3,2)\".\n");
}

TEST_F(AmatReadAll, MissingUnexpectedAndRepeatedMatrices) {
    struct Case {
        const char* name;
        std::string text;
        int count;
        // Null selects the message written out in the else branch below.
        const char* message;
    };
    const Case cases[] = {
        {"unexpected", paramFile(2, 2) + "int other(1,1)\n1\n\n", 3,
         "Matrix \"other\" is not expected on file \"dsin.txt\".\n"},
        {"required missing", kClass + "char param_names(1,1)\nx\n\n", 3,
         "Matrix \"param\" has to be present on file \"dsin.txt\"\nwhich is not the case.\n"},
        {"empty counts as missing", kClass + "char param_names(1,1)\nx\n\ndouble param(0,2)\n\n", 3,
         "Matrix \"param\" has to be present on file \"dsin.txt\"\nwhich is not the case.\n"},
        {"repeated name", paramFile(2, 2) + "char param_names(2,1)\na\nb\n\n", 3,
         "Matrix \"param_names\" is not expected on file \"dsin.txt\".\n"},
        {"tie to a missing matrix", paramFile(2, 2), 3, nullptr},
        {"index out of range", paramFile(2, 2), 3,
         "Programming error detected when reading file \"dsin.txt\":\nIndex rowIndex/colIndex (= 7) stored in 1-th "
         "matrix \"param\"\nis not in the required range 0 <= Index < 3.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs fresh records, and SetUp() also restores the required flag and rowIndex
        // that an earlier case changed. The changes for one case must therefore come after it.
        TearDown();
        SetUp();
        if (std::string(c.name) == "tie to a missing matrix") {
            // param is now tied to extra, which is optional and not on the file. The tie alone
            // makes it needed, so the read fails although no required matrix is missing.
            items[0].required = 0;
            items[1].rowIndex = 2;
        }
        // Three items are passed, so the valid indices are 0 to 2. The message counts items from
        // 0, which makes param the 1-th.
        if (std::string(c.name) == "index out of range") items[1].rowIndex = 7;
        EXPECT_EQ(readAll(c.text, c.count), 5);
        if (c.message != nullptr) {
            EXPECT_STREQ(amatMessage(), c.message);
        } else {
            EXPECT_STREQ(amatMessage(),
                         "Error when reading matrix \"param(2,2)\" from file \"dsin.txt\",\nbecause matrix \"extra\" "
                         "is not stored in this file (which is required)\n");
        }
    }
}

TEST_F(AmatReadAll, RequestsAreCheckedBeforeAnythingIsRead) {
    struct Case {
        const char* name;
        int item, nrow, ncol;
        // When true, the record gets the local array as its data, so that only the preset row
        // count is at fault.
        bool storage;
        const char* message;
    };
    const Case cases[] = {
        {"dimensions without storage", 2, 7, -1, false,
         "Programming error detected when reading file \"dsin.txt\":\nFunction amatReadAll is called, without "
         "providing storage for\narray \"extra\", (although 7 number of elements required).\n"},
        {"tied rows given", 1, 3, 0, true,
         "Programming error detected when reading file \"dsin.txt\":\nFunction amatReadAll is called with "
         "m[1].matrix.nrow = 3 (!= 0),\nalthough m[1].rowDim > 0. This is not allowed.\n"},
    };
    double storage[8] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // SetUp() does not touch the sizes, so they are set after it and are cleared again by the
        // next TearDown().
        items[c.item].matrix->nrow = c.nrow;
        items[c.item].matrix->ncol = c.ncol;
        if (c.storage) items[c.item].matrix->data = storage;
        EXPECT_EQ(readAll(paramFile(2, 2)), 5);
        EXPECT_STREQ(amatMessage(), c.message);
        EXPECT_EQ(items[0].found, 0);
        // param_names is on the file and would have been filled, so a null pointer shows that the
        // request check came first.
        EXPECT_EQ(names.data, nullptr) << "nothing was read";
        // The array is local and must be taken out of the record before TearDown() frees what the
        // record points to.
        items[c.item].matrix->data = nullptr;
    }
    TearDown();
    SetUp();
    // The same rule for columns: a tied dimension has to come in as 0, and here it is preset to 4.
    items[2].colDim = 1;
    extra.ncol = 4;
    EXPECT_EQ(readAll(paramFile(2, 2)), 5);
    EXPECT_STREQ(amatMessage(),
                 "Programming error detected when reading file \"dsin.txt\":\nFunction amatReadAll is called with "
                 "m[2].matrix.ncol = 4 (!= 0),\nalthough m[2].colDim > 0. This is not allowed.\n");
}

TEST_F(AmatReadAll, AtMostRowsIntoSuppliedStorage) {
    double storage[7 * 2] = {};
    // A tied row count may not be preset, so the tie goes before the record gets its -7 rows.
    items[1].rowDim = 0;
    // A negative row count with storage supplied is an upper limit: up to 7 rows are accepted, and
    // nrow then holds the number really read.
    amatSetMatrix("param", -7, 2, doubleMatrix, storage, &values);
    ASSERT_EQ(readAll(paramFile(5, 5)), 0) << amatMessage();
    EXPECT_EQ(values.nrow, 5);
    EXPECT_EQ(values.data, storage);
    EXPECT_EQ(storage[4], 4.0);
    // The columns are packed by the 5 rows read, not by the 7 allowed, so the second column starts
    // at index 5 and its last value is 10*4 = 40.
    EXPECT_EQ(storage[5 + 4], 40.0);
    values.data = nullptr;

    TearDown();
    SetUp();
    // SetUp() has put the row tie back.
    items[1].rowDim = 0;
    amatSetMatrix("param", -7, 2, doubleMatrix, storage, &values);
    EXPECT_EQ(readAll(paramFile(8, 8)), 5);
    EXPECT_STREQ(amatMessage(), "Error when reading matrix \"param(8,2)\" from file \"dsin.txt\",\nbecause row "
                                "dimension <= 7 required.\n");
    values.data = nullptr;
}

TEST_F(AmatReadAll, FileEndingAfterItsClassMatrix) {
    items[0].required = 0;
    items[1].required = 0;
    // With nothing required, a file holding no matrix after the class matrix is a valid, empty
    // result.
    EXPECT_EQ(readAll(kClass), 0) << amatMessage();
    items[1].required = 1;
    EXPECT_EQ(readAll(kClass), 5);
}

TEST_F(AmatReadAll, FileVariantOpensAndReportsOpeningCodes) {
    // The file is written directly because amatReadAllFile does its own opening and needs no
    // handle from the test.
    writeText("dsin.txt", paramFile(2, 2));
    EXPECT_EQ(amatReadAllFile("dsin.txt", "Atalsker", "1.4", items, 3), 0) << amatMessage();
    EXPECT_EQ(values.nrow, 2);
    // The file holds version 1.4. The mismatch comes back as the opening code 3 and is not turned
    // into the 5 of a failed read.
    EXPECT_EQ(amatReadAllFile("dsin.txt", "Atalsker", "9.9", items, 3), 3);
    EXPECT_EQ(amatReadAllFile("nothing.txt", "Atalsker", nullptr, items, 3), 5);
    EXPECT_EQ(amatReadAll(nullptr, items, 3), 4);
    EXPECT_STREQ(amatMessage(), "Unexpected null-pointer");
}

TEST_F(AmatReadAll, BinaryFileFromTheWriter) {
    const char* rowsText[2] = {"a", "b"};
    AmatMatrix n{}, v{};
    amatSetMatrix("param_names", 2, 1, charMatrix, const_cast<char**>(rowsText), &n);
    double d[4] = {1, 2, 3, 4};
    amatSetMatrix("param", 2, 2, doubleMatrix, d, &v);
    // param goes out ahead of param_names, so the binary reader also meets the matrices in another
    // order than the items.
    const AmatWriteItem list[] = {{&v}, {&n}};
    ASSERT_EQ(amatWriteFileList("dsin.mat", 1, "Atalsker", "1.4", nullptr, list, 2), 0) << amatMessage();
    // The opening call is the same as for text files and is not told the format.
    ASSERT_EQ(amatGetOpen("dsin.mat", "Atalsker", "1.4", &file), 0) << amatMessage();
    ASSERT_EQ(amatReadAll(&file, items, 3), 0) << amatMessage();
    EXPECT_EQ(file.stream, nullptr);
    EXPECT_STREQ(static_cast<char**>(names.data)[1], "b");
    // Index 3 is row 1, column 1 of the 2x2 matrix, the last of the four values handed to the
    // writer.
    EXPECT_EQ(static_cast<const double*>(values.data)[3], 4.0);
}

}  // namespace
