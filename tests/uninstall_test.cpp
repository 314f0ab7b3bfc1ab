// The install root's late removal, run for real: cmd.exe on Windows (under Wine here),
// sh elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "expect_ok.h"
#include "install/files.h"
#include "install/paths.h"
#include "install/platform.h"
#include "install/self_install.h"
#include "temp_dir.h"
#include "test_env.h"

namespace {

using install::join;

// A file of the root that the system lets go only after the first try, as a slow
// machine lets go of the ending launcher's executable: the removal outlasts it.
TEST(RemoveRootLater, OutlastsAFileHeldPastItsFirstTry) {
    testing_util::TempDir dir;
    const std::string root = dir / "Ann Lee root";
    ASSERT_OK(install::create_dirs(join(root, "launcher")));
    testing_util::write_file(join(root, "launcher/held.exe"), "the ending launcher");
    testing_util::write_file(join(root, "state.json"), "{}");
    testing_util::FileHold hold(join(root, "launcher/held.exe"));
    if (!hold.held()) GTEST_SKIP() << "no way to hold a file here";
    install::remove_root_later(root);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the first try came at about 2 s
    EXPECT_TRUE(install::exists(join(root, "launcher/held.exe")));
    hold.release();
    for (int i = 0; i < 400 && install::exists(root); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(install::exists(root));
}

}  // namespace
