// DOS names on the drives of a node's emulator: within the drive, never
// above its root, a drive not in the map, a root alone.
#include "dos/drive_map.h"

#include <gtest/gtest.h>

namespace veldra {
namespace {

using Kind = DriveName::Kind;

// One root ends in a slash and holds a blank, the other does neither; the cases expect each root
// back exactly as given here.
DriveMap nodeDrives(std::string_view current) {
  DriveMap map;
  map.roots = {{'C', "/srv/dos"}, {'D', "/srv/Data Disk/"}};
  // This must hold for E:\BBS as well, although no root is set for E. The missing drive shows only
  // when a name is resolved.
  EXPECT_TRUE(map.setCurrent(current)) << current;
  return map;
}

TEST(DriveMap, NamesTakenWithinTheirDrive) {
  struct Case { const char* what; const char* current; const char* name; Kind kind; const char* root; const char* below; };
  // From C:\BBS\NODE1, "..\NODE2\.\PCBOARD.DAT" drops NODE1, adds NODE2, ignores the dot and gives
  // BBS/NODE2/PCBOARD.DAT. From C:\BBS, the first of three dot-dots removes BBS and the other two
  // find nothing to remove, so ETC/PASSWD stays below the drive's root.
  const Case cases[] = {
      {"absolute", "C:\\", "C:\\BBS\\NODE1", Kind::Path, "/srv/dos", "BBS/NODE1"},
      {"either separator", "C:\\", "C:/BBS\\NODE1/PCBOARD.DAT", Kind::Path, "/srv/dos", "BBS/NODE1/PCBOARD.DAT"},
      {"lower-case drive letter", "C:\\", "d:\\LOGS", Kind::Path, "/srv/Data Disk/", "LOGS"},
      {"relative to the current directory", "C:\\BBS", "NODE1", Kind::Path, "/srv/dos", "BBS/NODE1"},
      {"drive-relative on the current drive", "C:\\BBS", "C:NODE1", Kind::Path, "/srv/dos", "BBS/NODE1"},
      {"drive-relative on another drive starts at its root", "C:\\BBS", "D:LOGS", Kind::Path, "/srv/Data Disk/", "LOGS"},
      {"a leading separator takes the current drive", "D:\\LOGS", "\\BBS\\NODE1", Kind::Path, "/srv/Data Disk/", "BBS/NODE1"},
      {"dot and dot-dot", "C:\\BBS\\NODE1", "..\\NODE2\\.\\PCBOARD.DAT", Kind::Path, "/srv/dos", "BBS/NODE2/PCBOARD.DAT"},
      {"dot-dot never above the root", "C:\\BBS", "..\\..\\..\\ETC\\PASSWD", Kind::Path, "/srv/dos", "ETC/PASSWD"},
      {"dot-dot never above the root, absolute", "C:\\", "C:\\..\\..\\BBS", Kind::Path, "/srv/dos", "BBS"},
      {"a drive the map does not hold", "C:\\", "E:\\BBS", Kind::NoDrive, "", ""},
      {"a current drive the map does not hold", "E:\\BBS", "NODE1", Kind::NoDrive, "", ""},
      {"a drive alone", "C:\\BBS", "C:", Kind::Nothing, "", ""},
      {"a root alone", "C:\\BBS", "C:\\", Kind::Nothing, "", ""},
      {"a leading separator alone", "C:\\BBS", "\\", Kind::Nothing, "", ""},
      {"back up to the root", "C:\\BBS", "..", Kind::Nothing, "", ""},
      {"ending in a separator", "C:\\", "C:\\BBS\\", Kind::Nothing, "", ""},
      {"empty", "C:\\", "", Kind::Nothing, "", ""},
  };
  for (const Case& c : cases) {
    const DriveName on = resolveDrive(nodeDrives(c.current), c.name);
    EXPECT_EQ(on.kind, c.kind) << c.what;
    // Where no path results, root and below must both be empty, so no half-resolved name gets out.
    EXPECT_EQ(on.root, c.root) << c.what;
    EXPECT_EQ(on.below, c.below) << c.what;
  }
}

TEST(DriveMap, CurrentDirectoryMustBeADriveAndAnAbsoluteDirectory) {
  struct Case { const char* current; bool taken; };
  // A letter, a colon and a separator are all needed: "C:" and "C:BBS" lack the separator, "\BBS"
  // the drive, and "1:\" has no letter.
  const Case cases[] = {{"C:\\", true}, {"c:/bbs", true}, {"C:", false}, {"C:BBS", false}, {"\\BBS", false}, {"", false}, {"1:\\", false}};
  for (const Case& c : cases) {
    DriveMap map;
    EXPECT_EQ(map.setCurrent(c.current), c.taken) << c.current;
  }
}

}  // namespace
}  // namespace veldra
