/*
 * Drives the file operations through the OperationTest fixture's Call against a scratch folder and
 * checks the returned text or booleans and the log lines. The folder given by LW_FIXTURES supplies
 * the MSI and PE files used for version reading. Some tests call the plain functions directly, for
 * example to compare FileCrc32 with zlib's one-shot answer.
 */
#include "operations/file_operations.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "operations/certificate_table.h"
#include "operations/operation_test_fixture.h"
#include "platform/process.h"
#include "support/property_store.h"

namespace launchweave::operations::testing {
namespace {

using launchweave::testing::ReadFile;
using launchweave::testing::WriteFile;

const std::string kFixtures = LW_FIXTURES;

using FileOperations = OperationTest;

// An empty file, a missing file, a folder and an empty path all answer "0" for both CRC and size,
// so "0" does not tell an empty file from a failure.
TEST_F(FileOperations, CrcAndSizeOfFiles) {
  WriteFile(scratch_ / "digits", "123456789");
  WriteFile(scratch_ / "empty", "");
  std::filesystem::create_directories(scratch_ / "folder");
  struct Case {
    std::string path;
    const char* crc;
    const char* size;
  } cases[] = {
      {scratch_ / "digits", "3421780262", "9"},
      {scratch_ / "empty", "0", "0"},
      {scratch_ / "missing", "0", "0"},
      {scratch_ / "folder", "0", "0"},
      {"", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Call("getCrc", {S(c.path)}).value, S(c.crc));
    EXPECT_EQ(Call("getFileSize", {S(c.path)}).value, S(c.size));
  }
  EXPECT_TRUE(Logged("EMGetCRC args " + (scratch_ / "digits") + ", Result 3421780262"));
  EXPECT_TRUE(Logged("EMGetFileSize 9"));
}

// 3 MiB plus 12345 bytes takes three full reads and one of 12345 bytes. Matching the one-shot CRC
// shows the value is carried correctly across blocks.
TEST_F(FileOperations, CrcCoversEveryBlockOfALargeFile) {
  // Three full 1 MiB blocks and a partial one, against zlib's one-shot answer.
  std::string data(3 * 1024 * 1024 + 12345, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  WriteFile(scratch_ / "large", data);
  uLong expected =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  EXPECT_EQ(FileCrc32(scratch_ / "large"), static_cast<uint32_t>(expected));
}

// Truncation to 5368709120 bytes (5 × 1073741824) makes a sparse file beyond 32 bits without
// writing it.
TEST_F(FileOperations, SizeOfAFileBeyondFourGibibytes) {
  std::string path = scratch_ / "sparse";
  { std::ofstream(path).put('x'); }
  ASSERT_EQ(::truncate(path.c_str(), 5368709120LL), 0);
  EXPECT_EQ(Call("getFileSize", {S(path)}).value, S("5368709120"));
}

// The answer is compared within 512 MiB of a fresh statvfs, and "0" is expected for a folder that
// does not exist.
TEST_F(FileOperations, FreeSpaceIsTheWholeNumber) {
  std::string free_space = Call("getDiskAvailableSpace", {S(scratch_.path())}).value.bstr;
  struct statvfs volume;
  ASSERT_EQ(::statvfs(scratch_.path().c_str(), &volume), 0);
  // Other processes write meanwhile: compare at a coarse grain, without truncation to 32 bits.
  unsigned long long expected = static_cast<unsigned long long>(volume.f_bfree) * volume.f_frsize;
  unsigned long long got = std::stoull(free_space);
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 512.0 * 1024 * 1024);
  EXPECT_EQ(Call("getDiskAvailableSpace", {S("/no/such/folder")}).value, S("0"));
  EXPECT_TRUE(Logged("EMGetDiskAvailableSpace args: /no/such/folder, Result"));
}

TEST_F(FileOperations, ExistenceAndFolderCreation) {
  std::string nested = scratch_ / "a/b/c";
  EXPECT_EQ(Call("isFileExists", {S(nested)}).value, B(false));
  // The missing parents a and b are created together with c.
  EXPECT_EQ(Call("createDirectory", {S(nested)}).value, B(true));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(Call("isFileExists", {S(nested)}).value, B(true));
  // The call reports creation, not existence, so it answers false the second time.
  EXPECT_EQ(Call("createDirectory", {S(nested)}).value, B(false)) << "it exists already";
  WriteFile(scratch_ / "file", "x");
  EXPECT_EQ(Call("createDirectory", {S(scratch_ / "file")}).value, B(false));
  EXPECT_EQ(Call("createDirectory", {S("")}).value, B(false));
  EXPECT_TRUE(Logged("args: " + nested + ", Result: exist"));
  EXPECT_TRUE(Logged("args: " + nested + ", Result: not exist"));
}

// A link at a folder of the path is not followed: root would make folders wherever it points.
TEST_F(FileOperations, FolderCreationNeverGoesThroughALink) {
  // The link sits at one folder of the requested path. Creation must fail, and the link's target
  // must stay empty.
  std::filesystem::create_directories(scratch_ / "elsewhere");
  std::filesystem::create_directories(scratch_ / "Quillmap");
  std::filesystem::create_directory_symlink(scratch_ / "elsewhere", scratch_ / "Quillmap/24_1_162");
  EXPECT_EQ(Call("createDirectory", {S(scratch_ / "Quillmap/24_1_162/64Bit")}).value, B(false));
  EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "elsewhere"));
}

TEST_F(FileOperations, RenameNeverReplaces) {
  WriteFile(scratch_ / "old", "old");
  WriteFile(scratch_ / "taken", "taken");
  std::filesystem::create_directories(scratch_ / "other");
  // A failed rename leaves the existing target's content intact, and the log records -1.
  EXPECT_EQ(Call("renameFile", {S(scratch_ / "old"), S(scratch_ / "taken")}).value, B(false));
  EXPECT_EQ(ReadFile(scratch_ / "taken"), "taken");
  EXPECT_TRUE(Logged("EMRenameFile args oldFileName:" + (scratch_ / "old") +
                     ", newFileName:" + (scratch_ / "taken") + ", Result: -1"));
  // This case moves the file into another folder under a non-ASCII name.
  std::string moved = scratch_ / "other/Grüße.txt";
  EXPECT_EQ(Call("renameFile", {S(scratch_ / "old"), S(moved)}).value, B(true));
  EXPECT_EQ(ReadFile(moved), "old");
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "old"));
  // The source is gone after the move, so renaming it again fails.
  EXPECT_EQ(Call("renameFile", {S(scratch_ / "old"), S(scratch_ / "again")}).value, B(false));
}

// The type is matched case-insensitively but must include the dot. A file of the other format, an
// "MZ" file with nothing else after it, a missing file and ".DLL" all answer "".
TEST_F(FileOperations, FileVersions) {
  WriteFile(scratch_ / "text.exe", "MZ but nothing else");
  struct Case {
    const char* type;
    std::string path;
    const char* expected;
  } cases[] = {
      {".MSI", kFixtures + "/fixture.msi", "24.1.5"},
      {".msi", kFixtures + "/fixture.msi", "24.1.5"},
      {"MSI", kFixtures + "/fixture.msi", ""},
      {".EXE", kFixtures + "/tiny32.exe", "14.38.33130.7"},
      {".exe", kFixtures + "/tiny64.exe", "14.38.33130.7"},
      {".EXE", kFixtures + "/fixture.msi", ""},
      {".MSI", kFixtures + "/tiny32.exe", ""},
      {".EXE", scratch_ / "text.exe", ""},
      {".MSI", scratch_ / "missing.msi", ""},
      {".DLL", kFixtures + "/tiny32.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.path);
    EXPECT_EQ(Call("getFileVersion", {S(c.type), S(c.path)}).value, S(c.expected));
  }
  EXPECT_TRUE(Logged("EMGetMSIFileVersion args " + kFixtures + "/fixture.msi, Result 24.1.5"));
}

TEST_F(FileOperations, WellKnownFolders) {
  shared_.context->properties().SetProperty("resourceLocation", "/tmp/bundle/");
  EXPECT_EQ(Call("getResourceLocation", {}).value, S("/tmp/bundle/"));

  // With a shortcut argument the current path is that shortcut's folder. Without one it is the
  // folder of the running executable.
  SetArguments({"run=1", "shortcut=/home/user/Setups/QuillmapSetup"});
  EXPECT_EQ(Call("getCurrentPath", {}).value, S("/home/user/Setups"));
  EXPECT_TRUE(Logged("EMGetCurrentPath /home/user/Setups"));
  SetArguments({"run=1"});
  std::string own = std::filesystem::path(platform::ExecutablePath()).parent_path();
  EXPECT_EQ(Call("getCurrentPath", {}).value, S(own));

  EXPECT_EQ(Call("getDesktopPath", {}).value, S(scratch_ / "root/Desktop"));

  // Folders are created under the scratch temp root, and asking again for an existing one returns
  // it.
  std::string temp = scratch_ / "tmp/";
  EXPECT_EQ(Call("getTempPath", {S("")}).value, S(temp + "Quillmap/"));
  EXPECT_TRUE(std::filesystem::is_directory(temp + "Quillmap"));
  EXPECT_EQ(Call("getTempPath", {S("Downloads")}).value, S(temp + "Downloads/"));
  EXPECT_EQ(Call("getTempPath", {S("Downloads")}).value, S(temp + "Downloads/"))
      << "an existing folder is fine";
  // A name whose parent folder is missing answers "" because only the last folder is made.
  EXPECT_EQ(Call("getTempPath", {S("no/parent")}).value, S("")) << "parents are not created";
  EXPECT_TRUE(Logged("EMGetTempPath " + temp + "Quillmap/"));
}

TEST_F(FileOperations, EmbeddedTextOfTheOwnProgramFile) {
  // The fixture's program file is a copy of this test program, stamped by the publisher's step.
  std::string self = scratch_ / "self.bin";
  std::filesystem::copy_file(platform::ExecutablePath(), self);
  // Before the certificate table is appended, the copy carries no embedded text.
  EXPECT_EQ(Call("getEmbeddedDataFromCurrentExe", {I(10)}).value, S("")) << "not stamped yet";
  std::string error;
  ASSERT_TRUE(AppendCertificateTable(self, {0x30, 0x82, 0x01}, "campaign=spring24", &error))
      << error;
  struct Case {
    int size;
    const char* expected;
  } cases[] = {{8, "campaign"}, {17, "campaign=spring24"}, {18, ""}, {0, ""}, {-3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Call("getEmbeddedDataFromCurrentExe", {I(c.size)}).value, S(c.expected));
  }
  EXPECT_TRUE(Logged("EMGetEmbeddedDataFromCurrentExe size : 8"));
  EXPECT_TRUE(Logged("EMGetEmbeddedDataFromCurrentExe Result : campaign"));
}

}  // namespace
}  // namespace launchweave::operations::testing
