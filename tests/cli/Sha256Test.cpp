// The digest that tells a backup from a changed one: the published test vectors, fed whole and
// in pieces that cut across the 64-byte blocks and the padding's boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/Sha256.h"

namespace tvx::cli {
namespace {

std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(Sha256Hex(BytesOf(v.message)), v.digest) << v.message.size() << " bytes whole";
    for (const size_t piece : {1u, 7u, 63u, 64u, 65u}) {
      Sha256 sha;
      for (size_t at = 0; at < v.message.size(); at += piece)
        sha.Add(BytesOf(v.message.substr(at, piece)));
      EXPECT_EQ(sha.FinishHex(), v.digest) << v.message.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256, EveryLengthAroundTheBlockGivesItsOwnDigest) {
  // 55, 56 and 64 bytes are where padding goes wrong; no two lengths may share a digest.
  std::vector<std::string> seen;
  for (size_t length = 50; length <= 130; ++length) {
    const std::string digest = Sha256Hex(BytesOf(std::string(length, '\0')));
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), digest), seen.end()) << length;
    seen.push_back(digest);
  }
  EXPECT_EQ(Sha256Hex(BytesOf(std::string(64, '\0'))),
            "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b");
}

}  // namespace
}  // namespace tvx::cli
