// The DOS name mapping against a directory tree in memory that counts how
// often each directory is read.
#include "dos/dos_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace veldra {
namespace {

class CountingTree final : public DirectorySource {
 public:
  std::map<std::string, std::set<std::string>> dirs;  // directory -> names
  std::map<std::string, int> reads;                   // directory -> lists asked
  int looks = 0;                                      // exists asked

  bool exists(const std::string& path) override {
    ++looks;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    auto d = dirs.find(dir);
    return d != dirs.end() && d->second.count(path.substr(slash + 1)) > 0;
  }
  void list(const std::string& directory, const std::function<void(std::string_view)>& visit) override {
    ++reads[directory];
    auto d = dirs.find(directory);
    if (d == dirs.end()) return;
    for (const std::string& name : d->second) visit(name);
  }
};

CountingTree bbsTree() {
  CountingTree t;
  t.dirs["/"] = {"srv"};
  t.dirs["/srv"] = {"BBS"};
  t.dirs["/srv/BBS"] = {"PCBOARD.DAT", "tavrikon.log", "Tavrikon.log", "tavrikon.dat", "NODE1"};
  t.dirs["/srv/BBS/NODE1"] = {};
  return t;
}

// Each name maps as a case-insensitive file system would, and a directory
// is read only where a component is not there by its exact name, at most
// once however often the name is asked for.
TEST(DosNames, ExactNameFirstAndEachDirectoryReadAtMostOncePerName) {
  struct Case { std::string dosName, hostPath; std::map<std::string, int> reads; };
  const Case cases[] = {
      {"/SRV/BBS/PCBOARD.DAT", "/srv/BBS/PCBOARD.DAT", {{"/", 1}}},
      {"/SRV/BBS/TAVRIKON.LOG", "/srv/BBS/Tavrikon.log", {{"/", 1}, {"/srv/BBS", 1}}},
      {"/SRV/BBS/TAVRIKON.DAT", "/srv/BBS/tavrikon.dat", {{"/", 1}, {"/srv/BBS", 1}}},
      {"/SRV/BBS/NODE1/NEW.LOG", "/srv/BBS/NODE1/NEW.LOG", {{"/", 1}, {"/srv/BBS/NODE1", 1}}},
      {"/SRV/NONE/X.DAT", "/srv/NONE/X.DAT", {{"/", 1}, {"/srv", 1}}},
  };
  for (const Case& c : cases) {
    CountingTree tree = bbsTree();
    DosNames names(tree);
    for (int ask = 0; ask < 5000; ++ask) {
      const auto path = names.hostName(c.dosName);
      ASSERT_TRUE(path.has_value()) << c.dosName;
      ASSERT_EQ(*path, c.hostPath) << c.dosName << ", asked " << ask + 1 << " times";
    }
    EXPECT_EQ(tree.reads, c.reads) << c.dosName;
  }
}

// A directory read for one name in other letters maps every other name
// asked for in it, looked up by no call of its own; one of more names than
// are kept is read again for the next such name.
TEST(DosNames, ADirectoryReadForOneNameMapsTheOthersInIt) {
  CountingTree tree = bbsTree();
  DosNames names(tree);
  EXPECT_EQ(names.hostName("/SRV/BBS/TAVRIKON.LOG"), "/srv/BBS/Tavrikon.log");
  const int looks = tree.looks;
  EXPECT_EQ(names.hostName("/SRV/BBS/TAVRIKON.DAT"), "/srv/BBS/tavrikon.dat");
  EXPECT_EQ(names.hostName("/SRV/BBS/PCBOARD.DAT"), "/srv/BBS/PCBOARD.DAT");
  EXPECT_EQ(names.hostName("/SRV/BBS/NEW.LOG"), "/srv/BBS/NEW.LOG");
  EXPECT_EQ(tree.looks, looks);
  EXPECT_EQ(tree.reads, (std::map<std::string, int>{{"/", 1}, {"/srv/BBS", 1}}));

  CountingTree large;
  large.dirs["/"] = {"a.dat", "b.dat"};
  for (std::size_t i = 0; i < DosNames::kKeptNames; ++i) large.dirs["/"].insert("n" + std::to_string(i));
  DosNames inLarge(large);
  EXPECT_EQ(inLarge.hostName("/A.DAT"), "/a.dat");
  EXPECT_EQ(inLarge.hostName("/B.DAT"), "/b.dat");
  EXPECT_EQ(large.reads["/"], 2);
}

// After forget (an open found the entry gone), the name is mapped anew:
// once more, and to what the directory holds now.
TEST(DosNames, ForgottenMappingIsMadeAgainFromTheDirectoryAsItIsNow) {
  CountingTree tree = bbsTree();
  DosNames names(tree);
  ASSERT_EQ(names.hostName("/SRV/BBS/TAVRIKON.LOG"), "/srv/BBS/Tavrikon.log");
  tree.dirs["/srv/BBS"].erase("Tavrikon.log");
  EXPECT_EQ(names.hostName("/SRV/BBS/TAVRIKON.LOG"), "/srv/BBS/Tavrikon.log") << "kept until forgotten";
  names.forget();
  EXPECT_EQ(names.hostName("/SRV/BBS/TAVRIKON.LOG"), "/srv/BBS/tavrikon.log");
  EXPECT_EQ(tree.reads["/srv/BBS"], 2);
}

TEST(DosNames, NamesThatCannotNameAnEntry) {
  CountingTree tree = bbsTree();
  DosNames names(tree);
  for (std::string_view name : {"", "/SRV/", "/", "\\SRV\\BBS\\"})
    EXPECT_FALSE(names.hostName(name).has_value()) << '"' << name << '"';
  EXPECT_EQ(names.hostName("\\SRV\\BBS\\..\\BBS\\PCBOARD.DAT"), "/srv/BBS/../BBS/PCBOARD.DAT");
}

}  // namespace
}  // namespace veldra
