// The output's SHA-256 as it is written: equal to the digest of the bytes
// the file ends with, a workbook's headers filled in after their data
// included; none for a file that was not kept.
#include "platform/output_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/xlsx_zip.h"
#include "support/temp_dir.h"

namespace {

// Hashes the whole string in one call, giving the tests a reference that does not depend on how
// the output was cut into writes. Each byte becomes two lower-case digits, high half first: 0xA3
// gives 10 and 3, so "a3".
std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

// A failed read is recorded but does not stop the test, as ASSERT_TRUE cannot be used in a
// function that returns a value.
std::string ReadBack(const std::string& path) {
  std::string content;
  EXPECT_TRUE(file::ReadFile(path, 1 << 30, &content).ok());
  return content;
}

class OutputDigestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(digest_.Start().ok()); }
  // The watch is static and holds a pointer to digest_, so it is cleared here, before the
  // fixture's members are destroyed.
  void TearDown() override { file::OutputFile::Watch("", nullptr); }

  // The digest's answer for the file at `path`, or "none".
  std::string Digest(const std::string& path) {
    // The path serves only to compare sizes; the digest comes from digest_, whichever path is
    // given.
    uint64_t bytes = 0;
    std::string hex;
    if (!digest_.Result(&bytes, &hex)) return "none";
    EXPECT_EQ(bytes, ReadBack(path).size());
    return hex;
  }

  TempDir dir_;
  file::OutputDigest digest_;
};

TEST_F(OutputDigestTest, AFileWrittenInPiecesOfEverySize) {
  const std::string path = dir_.Path("out.csv");
  file::OutputFile::Watch(path, &digest_);
  std::unique_ptr<file::OutputFile> out;
  ASSERT_TRUE(file::OutputFile::Open(path, 4096, &out).ok());
  std::string piece;
  // The sizes fall just under, on and far over the buffer of 4096. Neighbouring pieces differ in
  // letter (4095 gives 'n', 4096 gives 'o'), so swapped pieces would change the hash.
  for (size_t size : {1u, 100u, 4095u, 4096u, 70000u, 1u << 20, 3u}) {
    piece.assign(size, static_cast<char>('a' + size % 26));
    ASSERT_TRUE(out->Write(piece).ok());
  }
  ASSERT_TRUE(out->Close().ok());
  EXPECT_EQ(Digest(path), Sha256Hex(ReadBack(path)));
}

TEST_F(OutputDigestTest, AWorkbooksHeadersFilledInAfterTheirData) {
  const std::string path = dir_.Path("out.xlsx");
  file::OutputFile::Watch(path, &digest_);
  std::unique_ptr<xlsx::ZipPackage> zip;
  ASSERT_TRUE(xlsx::ZipPackage::Create(path, std::time(nullptr), &zip).ok());
  std::string text;
  // About 3.3 MB for each entry, so much data follows a header before it is filled in.
  for (int i = 0; i < 200000; ++i) text += "<row r=\"" + std::to_string(i) + "\"/>";
  for (const char* entry : {"a.xml", "b.xml", "c.xml"}) {
    ASSERT_TRUE(zip->BeginEntry(entry).ok());
    ASSERT_TRUE(zip->Write(text).ok());
    ASSERT_TRUE(zip->EndEntry().ok());
  }
  ASSERT_TRUE(zip->Close().ok());
  EXPECT_EQ(Digest(path), Sha256Hex(ReadBack(path)));
}

TEST_F(OutputDigestTest, OnlyTheFileKeptCounts) {
  const std::string path = dir_.Path("out.csv");
  file::OutputFile::Watch(path, &digest_);
  {
    std::unique_ptr<file::OutputFile> dropped;
    ASSERT_TRUE(file::OutputFile::OpenReplacement(path, 4096, &dropped).ok());
    ASSERT_TRUE(dropped->Write("written ahead, then dropped\n").ok());
  }
  // No file has this name: with no result, Digest returns before it reads the path.
  EXPECT_EQ(Digest(path + ".none"), "none");
  std::unique_ptr<file::OutputFile> kept;
  // The watch set above still holds for this second file, and the expected hash covers its bytes
  // alone.
  ASSERT_TRUE(file::OutputFile::Open(path, 4096, &kept).ok());
  ASSERT_TRUE(kept->Write("the table\n").ok());
  ASSERT_TRUE(kept->Close().ok());
  EXPECT_EQ(Digest(path), Sha256Hex("the table\n"));
  // Another name is not watched.
  std::unique_ptr<file::OutputFile> other;
  ASSERT_TRUE(file::OutputFile::Open(dir_.Path("other.csv"), 4096, &other).ok());
  ASSERT_TRUE(other->Write("other\n").ok());
  ASSERT_TRUE(other->Close().ok());
  // The earlier result must outlast the unwatched file's writes and close.
  EXPECT_EQ(Digest(path), Sha256Hex("the table\n"));
}

}  // namespace
