// The cells store shared by separate processes: what one run SETs, the
// next run DISPLAYs, in a VELDRA_CELLS file and in the machine's default
// shared-memory store.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "process/process_support.h"

namespace veldra::process {
namespace {

using namespace std::chrono_literals;

const fs::path kSharedStore = "/dev/shm/veldra-cells";

// The machine's own cells are put back as they were found, or removed when
// there were none.
class SharedStoreGuard {
 public:
  SharedStoreGuard() : existed_(fs::exists(kSharedStore)) {
    if (existed_) found_ = readCells(kSharedStore);
  }
  ~SharedStoreGuard() {
    std::error_code ignored;
    if (existed_)
      writeCells(kSharedStore, found_);
    else
      fs::remove(kSharedStore, ignored);
  }

 private:
  bool existed_;
  Cells found_;
};

// The machine's store is shared by every run on the machine, other test
// runs among them. Where it may (as root), the test gets a /dev/shm of its
// own, in a mount namespace its nodes inherit; elsewhere it uses the
// machine's store and puts it back.
bool ownSharedMemory() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

class CellsStoreTest : public ProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CellsStoreTest, SetInOneProcessIsSeenByDisplayInAnother) {
  const bool sharedMemory = GetParam();
  std::optional<SharedStoreGuard> guard;
  if (sharedMemory && !ownSharedMemory()) guard.emplace();
  const fs::path store = sharedMemory ? kSharedStore : cells();

  struct Round {
    const char* flag;
    const char* count;
    Cells stored;
    const char* event;
    const char* shown;
  };
  for (const Round& r : {Round{"255", "40", {255, 40}, "Active", "40"}, Round{"0", "7", {0, 7}, "Not Active", "7"}}) {
    Launch set = veldra({"SET", r.flag, r.count});
    Launch display = veldra({"DISPLAY"});
    if (sharedMemory) {
      set.env.erase("VELDRA_CELLS");
      display.env.erase("VELDRA_CELLS");
    }
    display.stdoutFile = dir() / "display.out";
    const Finished s = runToEnd(set, 60s);
    EXPECT_TRUE(s.exited && s.status == 0) << s;
    EXPECT_EQ(readCells(store), r.stored);

    const Finished d = runToEnd(display, 60s);
    EXPECT_TRUE(d.exited && d.status == 0) << d;
    const std::string shown = withoutAttributes(readFile(dir() / "display.out"));
    EXPECT_NE(shown.find(std::string("  Main Event is: ") + r.event + "\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("  Node Count is: ") + r.shown + "\r\n"), std::string::npos) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, CellsStoreTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "SharedMemory" : "CellsFile"; });

}  // namespace
}  // namespace veldra::process
