/*
 * Tests the ownership rule and the safe.directory matching against real files, links and
 * environment variables. The expected results depend on who runs them: the link test needs root to
 * give a link away, and the SUDO_UID test expects a different answer for root. The matching test
 * calls listed_in() with its own entries, so the machine's git settings play no part.
 */
#include "util/trust.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace velmark::util::trust {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(TrustTest, YouAreTheUserAndForRootWhomSudoNames) {
  ScopedEnv unset("SUDO_UID", nullptr);
  EXPECT_TRUE(is_you(::geteuid()));
  EXPECT_FALSE(is_you(::geteuid() + 1));
  // One value for each way to be refused: empty, no digits, something after the digits, and a
  // sign, which an unsigned parse does not take.
  for (const char* value : {"", "x", "12 ", "-1"}) {
    ScopedEnv odd("SUDO_UID", value);
    EXPECT_FALSE(is_you(::geteuid() + 1)) << value;
  }
  ScopedEnv sudo("SUDO_UID", std::to_string(::geteuid() + 1));
  EXPECT_EQ(is_you(::geteuid() + 1), ::geteuid() == 0);
}

TEST(TrustTest, StrangersOnTheWayToTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's files needs root";
  ScopedEnv unset("SUDO_UID", nullptr);
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  write_file(dir / "file", "");
  std::filesystem::create_symlink("file", dir / "mine");
  std::filesystem::create_symlink("mine", dir / "theirs");
  // lchown changes the link itself; chown would follow it and give away "file".
  ASSERT_EQ(::lchown((dir / "theirs").c_str(), kNobody, kNobody), 0);
  std::filesystem::create_symlink(dir / "theirs", dir / "again");
  EXPECT_EQ(stranger(dir / "file"), std::nullopt);
  EXPECT_EQ(stranger(dir / "mine"), std::nullopt);
  EXPECT_EQ(stranger(dir / "theirs"), kNobody);
  // "again" belongs to root, but its way leads through "theirs".
  EXPECT_EQ(stranger(dir / "again"), kNobody);
  // Nothing at the end: nothing to take.
  std::filesystem::create_symlink("gone", dir / "dangling");
  EXPECT_EQ(stranger(dir / "dangling"), std::nullopt);
  // A loop ends.
  std::filesystem::create_symlink("loop", dir / "loop");
  EXPECT_EQ(stranger(dir / "loop"), std::nullopt);
  EXPECT_EQ(user_name(kNobody), "nobody");
  // Relies on no account having this uid, so the number itself comes back.
  EXPECT_EQ(user_name(2111222333), "2111222333");
}

TEST(TrustTest, SafeDirectoryEntriesAsGitReadsThem) {
  TempDir dir;
  std::filesystem::create_directories(dir / "shared/tarvel");
  std::filesystem::create_symlink(dir / "shared", dir / "link");
  const std::string tarvel = dir / "shared/tarvel";
  ScopedEnv home("HOME", dir.path());
  struct Case {
    std::vector<std::string> entries;
    bool listed;
  };
  for (const Case& k : std::vector<Case>{
           {{}, false},
           {{"*"}, true},
           {{tarvel}, true},
           {{tarvel + "/"}, true},
           {{dir / "link/tarvel"}, true},  // the same directory once links are resolved
           {{"~/shared/tarvel"}, true},
           {{dir / "shared/*"}, true},
           {{dir / "*"}, true},
           {{"/*"}, true},  // every directory below the root
           {{dir / "shared"}, false},
           {{tarvel + "x"}, false},
           {{dir / "shared/tarvel/*"}, false},
           {{"*", ""}, false},  // an empty entry drops those before it
           {{"", tarvel}, true},
       }) {
    EXPECT_EQ(listed_in(k.entries, tarvel), k.listed) << testing::PrintToString(k.entries);
  }
}

}  // namespace
}  // namespace velmark::util::trust
