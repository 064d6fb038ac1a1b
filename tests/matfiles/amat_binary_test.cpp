// The binary MAT level-4 form: exact bytes of the writers, the header and
// element readers (also on files written by scipy.io.savemat), and refusal
// of hostile or foreign headers.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "matfiles/amat.h"
#include "matfiles/amat_impl.h"
#include "tests/matfiles/scipy_helpers.h"
#include "tests/support/kernel_fixture.h"

namespace {

using namespace matfiles;
using testsupport::readFile;
using testsupport::TempDir;

std::string le32(std::int32_t v) {
    unsigned char b[4];
    detail::putLe32(b, static_cast<std::uint32_t>(v));
    return std::string(reinterpret_cast<const char*>(b), 4);
}

// Builds the expected header: five 32-bit little-endian fields, then the name and a zero byte. The
// name length counts that zero byte, so "x" gives 2 and a header of 22 bytes in all. The
// dimensions are given as stored, which for a transposed file is the reverse of the matrix's own.
std::string header(std::int32_t type, std::int32_t mrows, std::int32_t ncols, const std::string& name,
                   std::int32_t namlen = -1) {
    if (namlen < 0) namlen = static_cast<std::int32_t>(name.size()) + 1;
    return le32(type) + le32(mrows) + le32(ncols) + le32(0) + le32(namlen) + name + std::string(1, '\0');
}

template <class T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Reads matrices with the binary element readers, allocating like the
// reading layer does.
class BinReader {
public:
    BinReader(const std::string& path, int binTrans) {
        g_.stream = std::fopen(path.c_str(), "rb");
        g_.fileName = detail::copyText(path.c_str());
        g_.binTrans = binTrans;
    }
    // Closes the file and frees its name, but not the matrices handed out by next; those belong to
    // the caller, who releases them with amatFreeMatrix.
    ~BinReader() {
        if (g_.stream != nullptr) std::fclose(g_.stream);
        std::free(g_.fileName);
    }
    BinReader(const BinReader&) = delete;
    BinReader& operator=(const BinReader&) = delete;

    // Reads one matrix in three steps: the header, storage sized from it, then the data. m.name on
    // entry is the required name, or null to accept the next matrix whatever it is called. request
    // replaces the element type and keepRows the row count, nrowAlloc and irow apply to row
    // matrices, and dataOffset skips bytes between header and data. Returns the code of the header
    // or data reader, or -1 if the seek fails.
    int next(AmatMatrix& m, int request = voidMatrix, int trim = 1, int keepRows = 0, int nrowAlloc = 0,
             int irow = 0, long dataOffset = 0) {
        AmatMatrix& h = g_.header;
        h = AmatMatrix{};
        h.name = m.name;
        char name[detail::kBinNameCapacity + 1];
        int precision = -1;
        const int rc = detail::amatReadBinHeader(&g_, &h, name, &precision);
        if (rc != 0) {
            // On a failed header m is left as it was, so a name allocated by the header reader
            // would be lost here; it is freed unless the caller supplied it.
            if (m.name == nullptr) std::free(const_cast<char*>(h.name));
            return rc;
        }
        // The element type in the file is kept before request overwrites h.type, because the data
        // reader is given both in order to convert, for example, stored floats into integers.
        const int stored = h.type;
        // The data are read from where the stream stands.
        if (dataOffset != 0 && std::fseek(g_.stream, dataOffset, SEEK_CUR) != 0) return -1;
        if (request != voidMatrix) h.type = request;
        if (keepRows > 0) h.nrow = keepRows;
        const std::size_t nr = static_cast<std::size_t>(std::max(h.nrow, 1));
        const std::size_t nc = static_cast<std::size_t>(h.ncol);
        if (h.type == realRowMatrix || h.type == doubleRowMatrix) {
            const std::size_t size = h.type == realRowMatrix ? 4 : 8;
            // With nrowAlloc 0 the table gets room for at least 10 rows. A negative value is
            // passed on in the header, and the table is then sized by nrow alone: -11 with 3 rows
            // gives max(-11, 3) = 3 slots.
            h.nrowAlloc = nrowAlloc != 0 ? nrowAlloc : std::max(h.nrow, 10);
            h.irow = irow;
            const std::size_t slots = static_cast<std::size_t>(std::max(h.nrowAlloc, h.nrow));
            void** rows = static_cast<void**>(std::calloc(slots, sizeof(void*)));
            for (int i = 0; i < h.nrow; ++i) rows[i] = std::calloc(nc + 1, size);
            h.data = rows;
        } else if (h.type == charMatrix) {
            h.data = std::calloc(nr, sizeof(char*));
        } else {
            h.data = std::calloc(nr * nc + 1, h.type == doubleMatrix ? 8 : 4);
        }
        // m takes over the storage whether or not the data could be read, so the caller frees it
        // after a data failure too.
        const int data = detail::amatReadBinData(&g_, &h, stored, precision, trim);
        m = h;  // a requested name is the same pointer
        return data;
    }

private:
    AmatGetFile g_{};
};

class AmatBinary : public ::testing::Test {
protected:
    TempDir dir;
    void writeRaw(const std::string& bytes) {
        std::FILE* f = std::fopen("raw.mat", "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Closing comes before the file is read back, since buffered bytes may not be in it until
    // then. pad fills up char rows that are shorter than the longest one.
    std::string writeOne(AmatMatrix m, int bstruct, char pad = ' ') {
        AmatPutFile f{};
        EXPECT_EQ(amatPutOpen("one.mat", 1, bstruct, nullptr, nullptr, nullptr, &f), 0);
        EXPECT_EQ(amatPutMatrixPad(&f, m, pad), 0);
        amatPutClose(&f);
        return readFile("one.mat");
    }
};

TEST_F(AmatBinary, DoubleMatrixInBothOrders) {
    const std::vector<double> v = {1, 2, 3, 4, 5, 6};  // 2x3 column-major
    AmatMatrix m{};
    amatSetMatrix("x", 2, 3, doubleMatrix, const_cast<double*>(v.data()), &m);
    EXPECT_EQ(writeOne(m, 0), header(0, 2, 3, "x") + bytesOf(v));
    // Transposed, the 2x3 matrix is stored as 3x2: the sizes swap and the values go out row by
    // row, 1 3 5 and then 2 4 6. Reading with the same flag undoes both.
    EXPECT_EQ(writeOne(m, 1), header(0, 3, 2, "x") + bytesOf(std::vector<double>{1, 3, 5, 2, 4, 6}));
    for (int trans : {0, 1}) {
        SCOPED_TRACE(trans);
        writeOne(m, trans);
        BinReader r("one.mat", trans);
        AmatMatrix back{};
        ASSERT_EQ(r.next(back), 0);
        EXPECT_STREQ(back.name, "x");
        EXPECT_EQ(back.nrow, 2);
        EXPECT_EQ(back.ncol, 3);
        EXPECT_EQ(back.type, doubleMatrix);
        const double* d = static_cast<double*>(back.data);
        EXPECT_EQ(std::vector<double>(d, d + 6), v);
        amatFreeMatrix(&back);
    }
}

TEST_F(AmatBinary, RowRecordsAndIntegersKeepTheirLayout) {
    float r0[2] = {1.5f, 2}, r1[2] = {3, 4};
    float* rows[2] = {r0, r1};
    AmatMatrix m{};
    amatSetMatrix("f", 2, 2, realRowMatrix, rows, &m);
    EXPECT_EQ(writeOne(m, 0), header(10, 2, 2, "f") + bytesOf(std::vector<float>{1.5f, 3, 2, 4}));
    EXPECT_EQ(writeOne(m, 1), header(10, 2, 2, "f") + bytesOf(std::vector<float>{1.5f, 2, 3, 4}));
    const std::vector<std::int32_t> iv = {-1, 2};
    amatSetMatrix("i", 1, 2, integerMatrix, const_cast<std::int32_t*>(iv.data()), &m);
    EXPECT_EQ(writeOne(m, 0), header(20, 1, 2, "i") + bytesOf(iv));
}

TEST_F(AmatBinary, CharRowsArePaddedAndTrimmed) {
    const char* rows[2] = {"ab", "abcd"};
    AmatMatrix m{};
    // With ncol 0 the width comes from the longest row, here 4. Column by column, the rows "ab  "
    // and "abcd" give "aa", "bb", " c" and " d"; transposed, the padded rows follow one another
    // whole.
    amatSetMatrix("c", 2, 0, charMatrix, rows, &m);
    EXPECT_EQ(writeOne(m, 0), header(51, 2, 4, "c") + "aabb c d");
    EXPECT_EQ(writeOne(m, 1), header(51, 4, 2, "c") + "ab  abcd");
    {
        writeOne(m, 0);
        BinReader r("one.mat", 0);
        AmatMatrix back{};
        ASSERT_EQ(r.next(back), 0);
        EXPECT_EQ(back.ncol, 4);
        EXPECT_STREQ(static_cast<char**>(back.data)[0], "ab");
        EXPECT_STREQ(static_cast<char**>(back.data)[1], "abcd");
        amatFreeMatrix(&back);
    }
    // A row of blanks: null with trimming, blanks without (only zero bytes go).
    const char* blankRows[2] = {"   ", "x"};
    amatSetMatrix("b", 2, 0, charMatrix, blankRows, &m);
    for (int trim : {1, 0}) {
        SCOPED_TRACE(trim);
        // Padding with zero bytes instead of blanks lets the reader tell the filler after "x" from
        // the real blanks of the first row.
        writeOne(m, 1, '\0');
        BinReader r("one.mat", 1);
        AmatMatrix back{};
        ASSERT_EQ(r.next(back, voidMatrix, trim), 0);
        char** got = static_cast<char**>(back.data);
        if (trim != 0) {
            EXPECT_EQ(got[0], nullptr);
        } else {
            EXPECT_STREQ(got[0], "   ");
        }
        EXPECT_STREQ(got[1], "x");  // zero padding is dropped either way
        EXPECT_EQ(back.ncol, 3);  // "x" with its two zero bytes, or the three blanks
        amatFreeMatrix(&back);
    }
    // Characters stored as doubles (P = 0) are read as their codes.
    writeRaw(header(1, 1, 2, "d") + bytesOf(std::vector<double>{'h', 'i'}));
    BinReader r("raw.mat", 0);
    AmatMatrix back{};
    ASSERT_EQ(r.next(back), 0);
    EXPECT_STREQ(static_cast<char**>(back.data)[0], "hi");
    amatFreeMatrix(&back);
}

TEST_F(AmatBinary, ConversionToTheRequestedType) {
    writeRaw(header(10, 1, 3, "f") + bytesOf(std::vector<float>{2.9f, -2.9f, 3e10f}) + header(0, 1, 3, "d") +
             bytesOf(std::vector<double>{1e300, -1e12, -std::numeric_limits<double>::infinity()}));
    BinReader r("raw.mat", 0);
    AmatMatrix i{}, f{};
    // Floats lose their fraction towards zero, 2.9 to 2 and -2.9 to -2, and 3e10, which no 32-bit
    // integer can hold, ends at the largest one.
    ASSERT_EQ(r.next(i, integerMatrix), 0);
    const std::int32_t* iv = static_cast<std::int32_t*>(i.data);
    EXPECT_EQ(std::vector<std::int32_t>(iv, iv + 3), (std::vector<std::int32_t>{2, -2, INT32_MAX}));
    // Continues at the second matrix, which works because the first call consumed exactly its 12
    // data bytes, whatever type they were converted to.
    ASSERT_EQ(r.next(f, realMatrix), 0);
    const float* fv = static_cast<float*>(f.data);
    EXPECT_EQ(fv[0], std::numeric_limits<float>::max());  // saturated, not infinite
    EXPECT_EQ(fv[1], -1e12f);
    EXPECT_EQ(fv[2], -std::numeric_limits<float>::infinity());  // an infinity is no out-of-range value
    amatFreeMatrix(&i);
    amatFreeMatrix(&f);
}

TEST_F(AmatBinary, HeaderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* requiredName;
        int code;
        std::string message;
    };
    const std::string longName(101, 'q');
    // Code 3 stands for a file that ends inside the fixed 20-byte part, code 4 for a malformed
    // header or a name that is cut short, and code 2 for a name other than the required one. The
    // type number is read by its digits: 30 has a 3 in the tens place, the precision, and 2 has a
    // 2 in the units place, the kind of matrix.
    const Case cases[] = {
        {"other machine code", header(1000, 1, 1, "x"), nullptr, 4,
         "Cannot read matrix from file \"raw.mat\".\nThe file has incorrect format (note that binary files must be "
         "saved with '-v4' in MATLAB).\n"},
        {"int16 data", header(30, 1, 1, "s"), nullptr, 4,
         "Wrong precision flag (= 3) of numeric matrix \"s\" on file \"raw.mat\"\nFlag must be 0 (= 64-bit) or 1 "
         "(32-bit).\n"},
        {"sparse kind", header(2, 1, 1, "s"), nullptr, 4,
         "Wrong type flag (= 2) of matrix \"s\" on file \"raw.mat\".\nThe type flag must be 0 (= numeric matrix) or "
         "1 (= character matrix).\n"},
        {"long stored name", header(0, 1, 1, longName), "qq", 2,
         "Error when reading matrix \"" + std::string(100, 'q') +
             "\" from file \"raw.mat\",\nbecause matrix-name = \"qq\" required.\n"},
        {"wrong name", header(0, 1, 1, "a"), "b", 2,
         "Error when reading matrix \"a\" from file \"raw.mat\",\nbecause matrix-name = \"b\" required.\n"},
        {"short header", std::string(7, '\0'), nullptr, 3,
         "Error reading matrix header from file \"raw.mat\":\nEnd-Of-File reached.\n"},
        {"short name", le32(0) + le32(1) + le32(1) + le32(0) + le32(9) + "abc", nullptr, 4,
         "Error reading matrix header from file \"raw.mat\":\nEnd-Of-File reached.\n"},
        {"hostile name length", le32(0) + le32(1) + le32(1) + le32(0) + le32(INT32_MAX), nullptr, 4,
         "Error when reading matrix from file \"raw.mat\",\nbecause it is not possible to allocate storage for\nthe "
         "matrix name (length = 2147483647)\n:The stored name length is out of range.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(c.bytes);
        BinReader r("raw.mat", 0);
        AmatMatrix m{};
        m.name = c.requiredName;
        EXPECT_EQ(r.next(m), c.code);
        EXPECT_EQ(std::string(amatMessage()), c.message);
    }
}

TEST_F(AmatBinary, HostileDimensionsAreRefusedBeforeAllocating) {
    // A char header promising 4e9 characters in a file of a few bytes.
    writeRaw(header(51, 65535, 65535, "c") + "abc");
    {
        AmatGetFile g{};
        g.stream = std::fopen("raw.mat", "rb");
        g.fileName = detail::copyText("raw.mat");
        g.header.name = "c";
        char name[detail::kBinNameCapacity + 1];
        int p = 0;
        ASSERT_EQ(detail::amatReadBinHeader(&g, &g.header, name, &p), 0);
        // The row vector for the promised rows, as the reading layer would give it.
        g.header.data = std::calloc(65535, sizeof(char*));
        // The header promises 65535 * 65535 = 4294836225 characters and the file has 3 left, so
        // the read must end in code 4 with the end-of-file message.
        EXPECT_EQ(detail::amatReadBinChar(&g, &g.header, p, 1), 4);
        EXPECT_EQ(std::string(amatMessage()),
                  "Error reading data of text matrix \"c(65535,65535)\" from file \"raw.mat\":\nEnd-Of-File reached.\n");
        std::free(g.header.data);
        std::fclose(g.stream);
        std::free(g.fileName);
    }
    std::size_t bytes = 0;
    // The product 34358689800 is beyond 32 bits but fits a 64-bit size_t. The refused requests
    // below are a negative count, a product of about 1.5 * INT64_MAX, and 2^31 * 2^31 * 8 = 2^65.
    EXPECT_TRUE(detail::checkedBytes(65535, 65535, 8, bytes));
    EXPECT_EQ(bytes, 65535ull * 65535ull * 8ull);
    EXPECT_FALSE(detail::checkedBytes(-1, 5, 8, bytes));
    EXPECT_FALSE(detail::checkedBytes(INT64_MAX / 2, 3, 1, bytes));
    EXPECT_FALSE(detail::checkedBytes(1ll << 31, 1ll << 31, 8, bytes));
}

TEST_F(AmatBinary, RowWiseRecordsFromTransposedFiles) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen("rows.mat", 1, 1, nullptr, nullptr, nullptr, &f), 0);
    // In a transposed file each record is one stored column, so a new row goes at the end of the
    // data and the header's second dimension counts the rows, 0 at first.
    ASSERT_EQ(amatPutRinit(&f, "data", 2, realMatrix), 0);
    ASSERT_EQ(amatPutRend(&f), 0);  // no rows yet: a readable empty matrix
    amatPutClose(&f);
    {
        BinReader r("rows.mat", 1);
        AmatMatrix m{};
        ASSERT_EQ(r.next(m), 0);
        EXPECT_EQ(m.nrow, 0);
        EXPECT_EQ(m.ncol, 2);
        EXPECT_EQ(readFile("rows.mat"), header(10, 2, 0, "data"));
        amatFreeMatrix(&m);
    }
    ASSERT_EQ(amatPutOpen("rows.mat", 1, 1, nullptr, nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "data", 2, doubleRowMatrix), 0);
    for (int k = 0; k < 10; ++k) {
        const double row[2] = {double(k), 10.0 * k};
        ASSERT_EQ(amatPutRdouble(&f, row), 0);
    }
    amatPutClose(&f);  // without amatPutRend: the count is current after every row
    {
        // Keep only the last three of the ten stored rows.
        BinReader r("rows.mat", 1);
        AmatMatrix m{};
        ASSERT_EQ(r.next(m, doubleRowMatrix, 1, 3, -11), 0);
        // Row k was written as (k, 10k), so keeping 3 of 10 leaves rows 7, 8 and 9, with 70, 80
        // and 90 in the second column. irow comes back as 10, the number of rows gone through, not
        // the 3 kept.
        EXPECT_EQ(m.irow, 10);
        double** rows = static_cast<double**>(m.data);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i][1], 10.0 * (7 + i));
        amatFreeMatrix(&m);
    }
    {
        // Continue after five rows read before: with the stream past them,
        // only rows 5..9 are read.
        BinReader r("rows.mat", 1);
        AmatMatrix m{};
        // The offset is 5 rows of 2 doubles, 80 bytes, and irow 5 tells the reader that those rows
        // are already dealt with, so it fills slots 5 to 9 of the ten and leaves irow at 10.
        ASSERT_EQ(r.next(m, doubleRowMatrix, 1, 0, 10, 5, 5 * 2 * sizeof(double)), 0);
        EXPECT_EQ(m.irow, 10);
        double** rows = static_cast<double**>(m.data);
        EXPECT_EQ(rows[4][0], 0.0);  // untouched
        for (int i = 5; i < 10; ++i) EXPECT_EQ(rows[i][0], double(i));
        amatFreeMatrix(&m);
    }
}

TEST_F(AmatBinary, InterruptStopsReadingFloatRows) {
    AmatPutFile f{};
    ASSERT_EQ(amatPutOpen("rows.mat", 1, 1, nullptr, nullptr, nullptr, &f), 0);
    ASSERT_EQ(amatPutRinit(&f, "data", 1, realMatrix), 0);
    const float row[1] = {1};
    ASSERT_EQ(amatPutRfloat(&f, row), 0);
    amatPutClose(&f);
    // The hook is not tied to the reader, so it is installed after the last ASSERT and cleared
    // below; the check in between is an EXPECT, which lets control reach the clearing line. A
    // nonzero result stops the reading.
    amatInterrupt() = [] { return 1; };
    BinReader r("rows.mat", 1);
    AmatMatrix m{};
    EXPECT_EQ(r.next(m, realRowMatrix), 4);
    amatInterrupt() = nullptr;
    EXPECT_STREQ(amatMessage(), "Reading of file \"rows.mat\" stopped by user.\n");
    amatFreeMatrix(&m);
}

// Files of an independent writer are read by our element readers.
TEST_F(AmatBinary, ReadsScipySavematFiles) {
    const std::string p = (dir.path() / "scipy.mat").string();
    testsupport::saveMat(dir.path(),
                         "scipy.io.savemat(sys.argv[1], {"
                         "'a_d': np.array([[1.5, -2.0, 3.0], [4.0, 1e300, 6.0]]),"
                         "'b_f': np.array([[0.5, 2.5]], dtype=np.float32),"
                         "'c_i': np.array([[7], [-8]], dtype=np.int32),"
                         "'d_s': np.array(['hello', 'world'])}, format='4')\n",
                         p);
    BinReader r(p, 0);
    // The same m serves for several reads, and next takes m.name as the required name.
    // amatFreeMatrix therefore has to leave it null, or the following matrix, which has another
    // name, would be refused.
    AmatMatrix m{};
    // savemat stores the keys in the order given.
    ASSERT_EQ(r.next(m), 0);
    EXPECT_STREQ(m.name, "a_d");
    EXPECT_EQ(m.type, doubleMatrix);
    const double* d = static_cast<double*>(m.data);
    EXPECT_EQ(std::vector<double>(d, d + 6), (std::vector<double>{1.5, 4, -2, 1e300, 3, 6}));
    amatFreeMatrix(&m);
    ASSERT_EQ(r.next(m), 0);
    EXPECT_EQ(m.type, realMatrix);
    EXPECT_EQ(static_cast<float*>(m.data)[1], 2.5f);
    amatFreeMatrix(&m);
    ASSERT_EQ(r.next(m), 0);
    EXPECT_EQ(m.type, integerMatrix);
    EXPECT_EQ(m.nrow, 2);
    EXPECT_EQ(static_cast<std::int32_t*>(m.data)[1], -8);
    amatFreeMatrix(&m);
    ASSERT_EQ(r.next(m), 0);
    EXPECT_EQ(m.type, charMatrix);
    EXPECT_STREQ(static_cast<char**>(m.data)[0], "hello");
    EXPECT_STREQ(static_cast<char**>(m.data)[1], "world");
    amatFreeMatrix(&m);
    // Four matrices were stored, so the fifth header read finds the end of the file and gives code
    // 3, which is how a caller learns that there are no more.
    EXPECT_EQ(r.next(m), 3);

    testsupport::saveMat(dir.path(), "scipy.io.savemat(sys.argv[1], {'s': np.array([[1, 2]], dtype=np.int16)}, format='4')\n", p);
    BinReader s(p, 0);
    EXPECT_EQ(s.next(m), 4);
    EXPECT_EQ(std::string(amatMessage()), "Wrong precision flag (= 3) of numeric matrix \"s\" on file \"" + p +
                                              "\"\nFlag must be 0 (= 64-bit) or 1 (32-bit).\n");
}

}  // namespace
