// Remote addresses: the parts the leak check keeps of them, and which hosts are the hosting
// service's.
#include <gtest/gtest.h>

#include "core/safety/leaks.h"
#include "tests/safety/printers.h"

namespace dustpail::leaks {
namespace {

// Stands for a remote part that was missing or refused.
const auto none = std::nullopt;

TEST(ParseRemote, Table) {
  // One character over the limit of 100 that clean_part keeps.
  const std::string long_owner(101, 'o');
  const struct {
    std::string url;
    // Host, owner and repo in that order. The host is lower-cased while owner and repo keep their
    // case, and only a lower-case ".git" ending is removed. With more than two path parts the
    // first and the last count: group/sub/shop gives "group" and "shop". A colon after a slash
    // belongs to a local path, and a refused owner does not take the repo with it.
    Remote want;
  } cases[] = {
      {"git@github.com:octo/shop.git", {"github.com", "octo", "shop"}},
      {"  git@GitHub.COM:Octo/Shop.git\n", {"github.com", "Octo", "Shop"}},
      {"https://user:pw@github.com:8443/octo/shop.git", {"github.com", "octo", "shop"}},
      {"ssh://git@ssh.github.com:443/octo/shop", {"ssh.github.com", "octo", "shop"}},
      {"/home/u/mirrors/shop.git", {"local", none, none}},
      {"../shop", {"local", none, none}},
      {"shop", {"local", none, none}},
      {":shop", {"local", none, none}},
      {"dir/sub:thing", {"local", none, none}},
      {"file:///srv/git/shop.git", {"unknown", none, none}},
      {"https://github.com/octo", {"github.com", none, none}},
      {"https://github.com/octo/shop?tab=readme#top", {"github.com", "octo", "shop"}},
      {"https://gitlab.com/group/sub/shop.git", {"gitlab.com", "group", "shop"}},
      {"https://github.com/.hidden/shop.git", {"github.com", none, "shop"}},
      {"https://github.com/" + long_owner + "/shop", {"github.com", none, "shop"}},
      {"https://github.com//octo//shop.git/", {"github.com", "octo", "shop"}},
      {"https://github.com/octo/.git", {"github.com", "octo", none}},
      {"https://github.com/octo/shop.GIT", {"github.com", "octo", "shop.GIT"}},
      {"https://gi$thub.com/octo/sh op", {"github.com", "octo", none}},
      {"https://@/octo/shop", {"unknown", none, none}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_remote(c.url), c.want) << c.url;
}

TEST(CleanPart, Table) {
  EXPECT_EQ(clean_part("  my-repo_1.x "), "my-repo_1.x");
  EXPECT_EQ(clean_part(std::string(100, 'a')), std::string(100, 'a'));
  // Spaces at the ends are trimmed before the check, so " " becomes empty and is refused like "".
  // In "-ok?" the question mark is at fault, as the next check shows that a leading dash passes.
  for (const std::string& bad : std::vector<std::string>{"", " ", ".dot", std::string(101, 'a'), "a/b", "a b", "ä", "-ok?"}) {
    EXPECT_EQ(clean_part(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(clean_part("-dash"), "-dash");  // allowed here; never passed to gh as an option (it sits in a path)
}

TEST(HostingHost, ExactlyTheThreeHosts) {
  for (const char* h : {"github.com", "www.github.com", "ssh.github.com"}) EXPECT_TRUE(hosting_host(h)) << h;
  // The comparison is exact and case-sensitive, so a host has to be lower-cased first, as
  // parse_remote does.
  for (const char* h : {"gitlab.com", "github.com.evil", "api.github.com", "GITHUB.COM", "local", "unknown"}) {
    EXPECT_FALSE(hosting_host(h)) << h;
  }
}

}  // namespace
}  // namespace dustpail::leaks
