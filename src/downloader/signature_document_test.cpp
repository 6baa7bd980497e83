/*
 * Tests the signature documents with one Ed25519 key pair generated per process. Documents with
 * and without a described file open to what was signed. Single alterations, a foreign key and
 * malformed shapes are each refused, while the untouched text still opens. SignedPathOfUrl is
 * checked on sample URLs, and signing refuses a path that spans lines or a public key.
 */
#include "downloader/signature_document.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ed25519.h"

namespace downloader {
namespace {

using launchweave::platform::Ed25519KeyPair;
using launchweave::platform::GenerateEd25519KeyPair;

const Ed25519KeyPair& Key() {
  // A function-local static, so every test in the process shares one key pair.
  static const Ed25519KeyPair pair = *GenerateEd25519KeyPair();
  return pair;
}

SignatureDocument MetaDocument() {
  SignatureDocument document;
  document.path = "Builds/Quillmap241/24_1_162/64Bit/Quillmap 24.msi.meta";
  document.signed_file = {168, std::string(64, 'a')};
  document.described = SignedDigest{3145728, std::string(64, 'b')};
  return document;
}

// Replaces the first occurrence only, and returns the text unchanged when from is absent.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SignatureDocument, OpensWhatWasSignedWithAndWithoutDescribedFile) {
  std::string why;
  SignatureDocument meta = MetaDocument();
  SignatureDocument manifest;
  manifest.path = "Quillmap/24/installerlist.js";
  manifest.signed_file = {4096, std::string(64, 'c')};
  for (const SignatureDocument& document : {meta, manifest}) {
    auto text = SignDocument(document, Key().private_pem, &why);
    ASSERT_TRUE(text) << why;
    auto opened = OpenSignatureDocument(*text, Key().public_pem, &why);
    ASSERT_TRUE(opened) << why;
    EXPECT_EQ(opened->path, document.path);
    EXPECT_EQ(opened->signed_file, document.signed_file);
    EXPECT_EQ(opened->described, document.described);
  }
}

TEST(SignatureDocument, RefusesEveryAlteration) {
  std::string why;
  const std::string good = *SignDocument(MetaDocument(), Key().private_pem, &why);
  auto other_key = GenerateEd25519KeyPair();
  ASSERT_TRUE(other_key);
  SignatureDocument shorter = MetaDocument();
  shorter.described.reset();
  const std::string without_file = *SignDocument(shorter, Key().private_pem, &why);
  struct Case {
    const char* name;
    std::string text;
  };
  // The first 64 'a' digits are the sha256 line's value, so "another digest" changes one digit of
  // the signed file's digest.
  const Case cases[] = {
      {"another path", Replaced(good, "64Bit", "32Bit")},
      {"another length", Replaced(good, "length: 168", "length: 169")},
      {"another digest", Replaced(good, std::string(64, 'a'), std::string(63, 'a') + "b")},
      {"another file length", Replaced(good, "file-length: 3145728", "file-length: 3145727")},
      {"another file digest", Replaced(good, std::string(64, 'b'), std::string(63, 'b') + "c")},
      {"described file dropped",
       Replaced(
           good,
           good.substr(good.find("file-length"), good.find("ed25519") - good.find("file-length")),
           "")},
      {"signature of the shorter document",
       good.substr(0, good.find("ed25519")) + without_file.substr(without_file.find("ed25519"))},
      {"signature altered",
       [&] {
         std::string s = good;
         // Flips the eleventh signature digit between '0' and '1', so the text keeps a valid
         // shape.
         char& digit = s[s.find("ed25519: ") + 20];
         digit = digit == '0' ? '1' : '0';
         return s;
       }()},
      {"upper-case signature", Replaced(good, good.substr(good.find("ed25519: ") + 9, 128),
                                        [&] {
                                          // The same signature bytes in upper case, which
                                          // IsLowerHex refuses before any verification.
                                          std::string s =
                                              good.substr(good.find("ed25519: ") + 9, 128);
                                          for (char& c : s) c = static_cast<char>(toupper(c));
                                          return s;
                                        }())},
      {"line endings changed", Replaced(good, "path: ", "path: \r")},
      {"last newline missing", good.substr(0, good.size() - 1)},
      {"line added after the signature", good + "path: x\n"},
      {"another header", Replaced(good, "launchweave-signature: 1", "launchweave-signature: 2")},
      {"empty", ""},
      {"too large", good + std::string(kMaxSignatureDocumentSize, '\n')},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(OpenSignatureDocument(c.text, Key().public_pem, &why)) << c.name;
  }
  EXPECT_FALSE(OpenSignatureDocument(good, other_key->public_pem, &why)) << "another key";
  // The untouched document still opens, so each refusal above comes from its alteration.
  EXPECT_TRUE(OpenSignatureDocument(good, Key().public_pem, &why)) << why;
}

TEST(SignatureDocument, PathOfUrl) {
  struct Case {
    const char* url;
    const char* path;
  };
  // The port is dropped, "%20" decodes to a space, the query and fragment are cut, and a URL
  // without a path or without "://" gives "".
  const Case cases[] = {
      {"https://h:8443/Builds/24_1_162/64Bit/Quillmap%2024.msi",
       "Builds/24_1_162/64Bit/Quillmap 24.msi"},
      {"https://h/Quillmap/24/installerlist.js?timestamp=1#x", "Quillmap/24/installerlist.js"},
      {"http://h", ""},
      {"http://h?x=/a", ""},
      {"no url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SignedPathOfUrl(c.url), c.path) << c.url;
}

TEST(SignatureDocument, PathThatSpansLinesIsNotSigned) {
  std::string why;
  SignatureDocument document = MetaDocument();
  // A newline would let the path add its own "sha256:" line to the signed body.
  document.path = "a\nsha256: x";
  EXPECT_FALSE(SignDocument(document, Key().private_pem, &why));
  document.path = "a";
  // A public key is not an Ed25519 private key, so Ed25519Sign fails.
  EXPECT_FALSE(SignDocument(document, Key().public_pem, &why)) << "a public key signs nothing";
}

}  // namespace
}  // namespace downloader
