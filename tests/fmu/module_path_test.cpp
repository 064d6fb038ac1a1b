// Where the library finds itself, its resources folder and the external
// libraries a model names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fmu/module_path.h"
#include "runfiles/model_libraries.h"

namespace {

// The folder set, the overridden library path and the mark that the derivation was tried outlive a
// single call, so each test starts from a reset state and leaves none of its own behind.
class ResourcesFolder : public ::testing::Test {
protected:
    void SetUp() override { fmu::resetResourcesState(); }
    void TearDown() override {
        // Null ends the override, so that a later test such as ModulePath sees the path of the
        // running program and not an invented one.
        fmu::overrideModulePath(nullptr);
        fmu::resetResourcesState();
    }
};

TEST_F(ResourcesFolder, TwoLevelsAboveTheLibrarysFolder) {
    struct Case {
        const char* library;
        const char* folder;
    };
    // The file name and two folders are dropped and resources is added with the path's own kind of
    // separator. For /a/b/unit.so that leaves nothing before /resources/, while /unit.so has too
    // few levels and gives the fallback.
    const Case cases[] = {
        {"/x/fmu/binaries/linux64/marvektolenbusk.so", "/x/fmu/resources/"},
        {"/a/b/unit.so", "/resources/"},
        {"D:\\fmu\\binaries\\win64\\unit.dll", "D:\\fmu\\resources\\"},
        {"unit.so", fmu::kFallbackResources},
        {"/unit.so", fmu::kFallbackResources},
        {"", fmu::kFallbackResources},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // Without this reset the one derivation would be spent on the first case, and the later
        // paths would never be looked at.
        fmu::resetResourcesState();
        fmu::overrideModulePath(c.library);
        EXPECT_STREQ(fmu::resourcesFolder(nullptr), c.folder);
    }
}

// The derivation is tried once, at the first call without a folder; a
// folder forgotten after that leaves the fallback.
TEST_F(ResourcesFolder, SetForgottenAndDerivedOnce) {
    fmu::overrideModulePath("/x/fmu/binaries/linux64/unit.so");
    fmu::setGlobalResourcesFolder("/data");
    // Answered from the folder set, with the separator added, so this call does not use up the
    // derivation.
    EXPECT_STREQ(fmu::resourcesFolder(nullptr), "/data/");
    fmu::setGlobalResourcesFolder("");
    EXPECT_STREQ(fmu::resourcesFolder(nullptr), "/x/fmu/resources/");
    fmu::setGlobalResourcesFolder("");
    EXPECT_STREQ(fmu::resourcesFolder(nullptr), fmu::kFallbackResources);
    fmu::setGlobalResourcesFolder(nullptr);
    EXPECT_STREQ(fmu::resourcesFolder(nullptr), fmu::kFallbackResources);
}

TEST_F(ResourcesFolder, AnInstanceFolderComesFirst) {
    fmu::overrideModulePath("/x/fmu/binaries/linux64/unit.so");
    model::ModelInstance instance;
    // The separator added is a slash even after a path with backslashes; a path that already ends
    // in a backslash stays as it is.
    fmu::setResourcesFolder(&instance, "E:\\data");
    EXPECT_STREQ(fmu::resourcesFolder(&instance), "E:\\data/");
    fmu::setResourcesFolder(&instance, "E:\\data\\");
    EXPECT_STREQ(fmu::resourcesFolder(&instance), "E:\\data\\");
    fmu::setResourcesFolder(&instance, "");
    EXPECT_STREQ(fmu::resourcesFolder(&instance), "/x/fmu/resources/");

    // Long paths are cut so that the separator still fits.
    const std::string longPath(2000, 'p');
    // The instance folder keeps 1022 characters and the global one 998, each followed by the
    // separator, so results have 1023 and 999 characters.
    fmu::setResourcesFolder(&instance, longPath.c_str());
    EXPECT_EQ(std::string(fmu::resourcesFolder(&instance)), std::string(1022, 'p') + "/");
    fmu::setGlobalResourcesFolder(longPath.c_str());
    EXPECT_EQ(std::string(fmu::resourcesFolder(nullptr)), std::string(998, 'p') + "/");
}

TEST(ModulePath, TheFileOfThisProgram) {
    const std::filesystem::path p = fmu::modulePath();
    EXPECT_TRUE(p.is_absolute()) << p;
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

TEST(ModelLibraries, LoadedFromTheLibrarysFolderAndReleased) {
    const std::filesystem::path library = MARVEK_MODEL_LIBRARY;
    // Only the folder of this path matters to the test: the relative names are looked up from
    // there, not from the working directory.
    const std::string inFolder = (library.parent_path() / "unit.so").string();
    const std::string relative = "./" + library.filename().string();
    const std::string absolute = library.string();
    // Null ends the list. Each name before it gets a handle at its own index, even when loading
    // fails.
    const char* const names[] = {relative.c_str(), "./no_such_library.so", absolute.c_str(),
                                 nullptr};
    std::vector<void*> handles;
    runfiles::loadModelLibraries(names, handles, 1, inFolder.c_str());
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);  // not found: no handle, no message
    EXPECT_NE(handles[2], nullptr);
    // With 0 as the third argument the call releases the handles and empties the vector.
    runfiles::loadModelLibraries(names, handles, 0, nullptr);
    EXPECT_TRUE(handles.empty());

    // A model without libraries makes no handles.
    const char* const none[] = {nullptr};
    runfiles::loadModelLibraries(none, handles, 1, inFolder.c_str());
    EXPECT_TRUE(handles.empty());
    runfiles::loadModelLibraries(nullptr, handles, 1, inFolder.c_str());
    EXPECT_TRUE(handles.empty());
}

}  // namespace
