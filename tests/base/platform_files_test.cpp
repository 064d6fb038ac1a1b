// The platform's file calls by UTF-8 names: on Windows a name outside the
// ANSI code page (Greek here, in a process whose code page is not UTF-8)
// names the file the system shows under that name. The spare space that a
// run holds while rows are written, and gives back.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include "base/platform/platform.h"
#include "base/whole_file.h"
#include "tests/support/kernel_fixture.h"

namespace {

namespace platform = base::platform;

// "Ωμέγα" in UTF-8, as a name and as the path the system spells it by.
constexpr const char* kGreek = "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1";
std::filesystem::path systemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A text stream's line end as its file holds it.
constexpr const char* kLineEnd = platform::kTextLineEndBytes == 2 ? "\r\n" : "\n";

std::string fileBytes(const char* name) {
    std::string bytes;
    std::FILE* f = platform::openFile(name, "rb");
    if (f == nullptr) return bytes;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    return bytes;
}

std::set<std::string> folderNames(const char* folder) {
    std::set<std::string> names;
    platform::FolderReader reader(folder);
    EXPECT_TRUE(reader.isOpen()) << folder;
    while (const char* name = reader.next()) names.insert(name);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(reader.close());
    return names;
}

TEST(PlatformFiles, NamesOutsideTheCodePageReachTheirFiles) {
    testsupport::TempDir dir;
    const std::string folder = kGreek;
    const std::string a = folder + "/a.txt", b = folder + "/b.txt", c = folder + "/c.txt";
    ASSERT_TRUE(std::filesystem::create_directory(systemPath(folder)));

    std::FILE* f = platform::openFile(a.c_str(), "wb");
    ASSERT_NE(f, nullptr) << std::strerror(errno);
    ASSERT_GE(std::fputs("one\n", f), 0);
    ASSERT_EQ(std::fclose(f), 0);
    // The system shows the file under the Greek name, not under its bytes.
    EXPECT_EQ(testsupport::readFile(systemPath(a)), "one\n");
    EXPECT_EQ(platform::fileSize(a.c_str()), 4);
    EXPECT_EQ(folderNames(".").count(folder), 1u);
    EXPECT_EQ(folderNames(folder.c_str()), (std::set<std::string>{".", "..", "a.txt"}));

    f = platform::createNewFile(b.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(platform::createNewFile(b.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(platform::sameExistingFile(a.c_str(), (folder + "/./a.txt").c_str()), 1);
    EXPECT_EQ(platform::sameExistingFile(a.c_str(), b.c_str()), 0);

    EXPECT_TRUE(platform::replaceFile(b.c_str(), a.c_str()));
    EXPECT_EQ(testsupport::readFile(systemPath(a)), "two\n");
    EXPECT_FALSE(std::filesystem::exists(systemPath(b)));
    EXPECT_EQ(platform::renameFile(a.c_str(), c.c_str()), 0);
    std::filesystem::permissions(systemPath(c), std::filesystem::perms::owner_read);
    EXPECT_TRUE(platform::fileIsReadOnly(c.c_str()));
    std::filesystem::permissions(systemPath(c), std::filesystem::perms::owner_all);
    EXPECT_FALSE(platform::fileIsReadOnly(c.c_str()));
    f = platform::openFile(c.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 't');
    std::fclose(f);
    EXPECT_EQ(platform::removeFile(c.c_str()), 0);
    EXPECT_EQ(platform::fileSize(c.c_str()), -1);
    EXPECT_EQ(folderNames(folder.c_str()), (std::set<std::string>{".", ".."}));

    // A missing folder is said, not listed.
    errno = 0;
    platform::FolderReader missing((folder + "/none").c_str());
    EXPECT_FALSE(missing.isOpen());
    EXPECT_NE(errno, 0);
}

// The path of this program's own file: it opens. The Windows suite also runs
// a copy of this program from a folder with a Greek name.
TEST(PlatformFiles, TheOwnModulePathNamesTheProgram) {
    const std::string path = platform::ownModulePath();
    ASSERT_FALSE(path.empty());
    std::FILE* f = platform::openFile(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) std::fclose(f);
}

// An environment variable whose value (a folder's name, say) lies outside
// the code page: its UTF-8 text.
TEST(PlatformFiles, AnEnvironmentValueOutsideTheCodePage) {
    constexpr const char* kName = "MARVEK_PLATFORM_TEST_VALUE";
#if defined(_WIN32)
    ASSERT_NE(SetEnvironmentVariableW(L"MARVEK_PLATFORM_TEST_VALUE", L"\u03a9\u03bc\u03ad\u03b3\u03b1"), 0);
#else
    ASSERT_EQ(setenv(kName, kGreek, 1), 0);
#endif
    std::string value = "before";
    EXPECT_TRUE(platform::environmentValue(kName, value));
    EXPECT_EQ(value, kGreek);
#if defined(_WIN32)
    SetEnvironmentVariableW(L"MARVEK_PLATFORM_TEST_VALUE", nullptr);
#else
    unsetenv(kName);
#endif
    EXPECT_FALSE(platform::environmentValue(kName, value));
}

// The spare is held by a file no one else can open (on Windows a hidden one
// named by the process id, elsewhere one without a name) and is gone when
// released; a folder that does not exist gives none.
TEST(PlatformFiles, TheSpareSpaceIsHeldAndGivenBack) {
    testsupport::TempDir dir;
    constexpr long long kBytes = 128 * 1024;
    ASSERT_TRUE(platform::holdSpareSpace(".", kBytes));
    const std::set<std::string> held = folderNames(".");
#if defined(_WIN32)
    const std::string name = ".spare-space." + std::to_string(platform::processId());
    EXPECT_EQ(held, (std::set<std::string>{".", "..", name}));
    EXPECT_EQ(platform::fileSize(name.c_str()), kBytes);
    EXPECT_EQ(platform::openFile(name.c_str(), "rb"), nullptr) << "the spare is shared";
#else
    EXPECT_EQ(held, (std::set<std::string>{".", ".."}));
#endif
    // Holding again keeps one spare.
    ASSERT_TRUE(platform::holdSpareSpace(".", kBytes));
    EXPECT_EQ(folderNames("."), held);
    platform::releaseSpareSpace();
    EXPECT_EQ(folderNames("."), (std::set<std::string>{".", ".."}));
    platform::releaseSpareSpace();
    EXPECT_FALSE(platform::holdSpareSpace("none", kBytes));
    EXPECT_EQ(folderNames("."), (std::set<std::string>{".", ".."}));
}

// A file's kind; one written in place (never through a link, never made);
// a file of lines cut back to its last line end, the descriptor then on the
// null device; a new file beside a long name has a short name.
TEST(PlatformFiles, KindsInPlaceWritesCutsAndReplacementNames) {
    testsupport::TempDir dir;
    std::FILE* f = platform::openFile("lines.csv", "w+");
    ASSERT_NE(f, nullptr);
    std::fputs("a;b\n1;2\n3;4", f);  // the last line cut inside a number
    ASSERT_EQ(std::fflush(f), 0);
    EXPECT_TRUE(platform::cutToLastLineInSignal(platform::fileDescriptor(f)));
    std::fputs("lost\n", f);  // to the null device
    std::fclose(f);
    EXPECT_EQ(fileBytes("lines.csv"), std::string("a;b") + kLineEnd + "1;2" + kLineEnd);

    EXPECT_EQ(platform::fileKind("lines.csv"), platform::FileKind::kRegular);
    EXPECT_EQ(platform::fileKind("."), platform::FileKind::kFolder);
    EXPECT_EQ(platform::fileKind("none.txt"), platform::FileKind::kNone);
    EXPECT_EQ(platform::fileKind(platform::kNullDevice), platform::FileKind::kOther);

    EXPECT_EQ(base::writeInPlace("lines.csv", "Failed\n"), 0);
    EXPECT_EQ(fileBytes("lines.csv"), "Failed\n");
    EXPECT_NE(base::writeInPlace("none.txt", "x"), 0);
    EXPECT_EQ(platform::fileKind("none.txt"), platform::FileKind::kNone);
#if !defined(_WIN32)
    std::filesystem::create_symlink("lines.csv", "link");
    EXPECT_NE(base::writeInPlace("link", "through"), 0);
    EXPECT_EQ(fileBytes("lines.csv"), "Failed\n");
#endif

    const std::string longName(240, 'f');
    const std::string beside = base::replacementName("sub/" + longName);
    EXPECT_EQ(beside.rfind("sub/", 0), 0u);
    EXPECT_LT(beside.size(), 40u);
    EXPECT_EQ(base::replacementName(longName).size(), beside.size() - 4);
}

}  // namespace
