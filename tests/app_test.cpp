#include <gtest/gtest.h>

#include <thread>

#include "child.h"
#include "install/files.h"
#include "install/paths.h"
#include "main/app.h"
#include "temp_dir.h"
#include "test_env.h"
#include "expect_ok.h"

namespace {

using launcher::App;
using launcher::FrameRequests;
using launcher::Mode;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Runs that fail fast: the site is a closed port.
update::Settings unreachable() {
    update::Settings s;
    s.site_url = "https://127.0.0.1:1";
    s.site_host = "127.0.0.1:1";
    return s;
}

// Gives up silently after about 5 seconds (500 waits of 10 ms), so a test that depends on the end
// must still check running().
void wait_until_finished(const App& app) {
    for (int i = 0; i < 500 && app.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class AppTest : public testing::Test {
protected:
    // Google Test builds a new fixture for each test, so no installed state carries over. The
    // member outlives TearDown, so the variable is cleared before the folder's destructor runs.
    TempDir dir;
    void SetUp() override { testing_util::set_env("LOCALAPPDATA", dir.path()); }
    void TearDown() override { testing_util::set_env("LOCALAPPDATA", std::nullopt); }
};

TEST_F(AppTest, StartsOneWorkerAtATime) {
    App app(Mode{}, unreachable);
    EXPECT_FALSE(app.running());
    auto first_flag = app.cancel();
    app.start(false);
    auto started = app.started();
    auto flag = app.cancel();
    EXPECT_NE(flag, first_flag);  // a fresh flag for the new worker
    app.start(true);              // refused while the first runs
    if (app.running()) {
        EXPECT_EQ(app.cancel(), flag);
        EXPECT_EQ(app.started(), started);
    }
    wait_until_finished(app);
    ASSERT_FALSE(app.running());
    update::Status end = update::snapshot(*app.status());
    EXPECT_EQ(end.phase, update::Phase::Offline);
    // rfind from position 0 that returns 0 means "starts with"; the reason after the bracket is
    // left open.
    EXPECT_EQ(end.message.rfind("Can't reach 127.0.0.1:1 (", 0), 0u) << end.message;

    app.start(false);  // finished: a new worker with a new flag
    EXPECT_NE(app.cancel(), flag);
    // Not strictly later: two starts may read the same clock value.
    EXPECT_GE(app.started(), started);
    wait_until_finished(app);
}

// The window's first frame shows the check as started while its thread waits for the
// frame; once launched, it runs to its end, and later runs are not held.
TEST_F(AppTest, AHeldRunShowsAsRunningAndRunsWhenLaunched) {
    App app(Mode{}, unreachable);
    app.hold_workers();
    app.start(false);
    EXPECT_TRUE(app.running());
    launcher::MainView view = app.frame_view(launcher::Clock::now());
    EXPECT_EQ(view.action_button.text, "UPDATING");
    EXPECT_FALSE(view.check_button.enabled);
    auto flag = app.cancel();
    app.start(true);  // one run at a time, held or not
    EXPECT_EQ(app.cancel(), flag);

    app.launch_held();
    wait_until_finished(app);
    ASSERT_FALSE(app.running());
    EXPECT_EQ(update::snapshot(*app.status()).phase, update::Phase::Offline);
    app.launch_held();  // nothing held: nothing happens

    update::set(*app.status(), [](update::Status& s) { s.phase = update::Phase::Checking; });
    app.start(false);
    wait_until_finished(app);
    ASSERT_FALSE(app.running());
    EXPECT_EQ(update::snapshot(*app.status()).phase, update::Phase::Offline);
}

TEST_F(AppTest, PlayReportsAMissingGameAndStartClearsIt) {
    App app(Mode{}, unreachable);
    FrameRequests requests;
    ASSERT_OK(install::create_dirs(install::game_dir()));
    app.play(requests);
    ASSERT_TRUE(app.error().has_value());
    // The system's own words for a missing file follow.
    std::string client = install::join(install::game_dir(), "tarnel-player.exe");
    EXPECT_EQ(*app.error(), "Corvanthia could not be started: " + testing_util::missing_text(client));
    EXPECT_FALSE(requests.close);
    app.start(false);
    EXPECT_FALSE(app.error().has_value());
    wait_until_finished(app);
}

TEST_F(AppTest, PlayStartsTheGameInItsFolderAndClosesWhenAsked) {
    // The game is this test program, which notes each start in the log.
    std::string game = install::game_dir();
    ASSERT_OK(install::create_dirs(game));
    ASSERT_OK(install::copy_file(testing_child::self(), install::join(game, "tarnel-player.exe")));
    std::string log = dir / "played";
    testing_util::set_env(testing_child::LOG_VARIABLE, log);
    App app(Mode{}, unreachable);

    app.close_on_play = false;
    FrameRequests stay;
    app.play(stay);
    EXPECT_FALSE(stay.close);
    FrameRequests close;
    app.close_on_play = true;
    app.play(close);
    EXPECT_TRUE(close.close);
    EXPECT_FALSE(app.error().has_value());
    std::vector<std::string> played;
    for (int i = 0; i < 1000 && played.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        played = testing_child::read_log(log);
    }
    testing_util::set_env(testing_child::LOG_VARIABLE, std::nullopt);
    // Each press starts one more game, in the game folder, with no arguments.
    ASSERT_EQ(played.size(), 2u);
    for (const std::string& cwd : played) EXPECT_TRUE(testing_util::same_place(cwd, game)) << cwd;
}

TEST_F(AppTest, AClickIsShownWithTheNextFrameAtOnce) {
    App app(Mode{}, unreachable);
    launcher::MainView view = app.frame_view(launcher::Clock::now());
    ASSERT_EQ(view.next_frame, launcher::FRAME_WHILE_IDLE);
    // No click leaves the frame delay as it was; the clicks below must bring it down to zero.
    EXPECT_EQ(app.apply(launcher::Intent::None, view).next_frame, launcher::FRAME_WHILE_IDLE);
    for (launcher::Intent intent : {launcher::Intent::Check, launcher::Intent::Repair, launcher::Intent::Play}) {
        SCOPED_TRACE(static_cast<int>(intent));
        // start refuses while a worker runs, so each click begins with the one before it finished.
        wait_until_finished(app);
        EXPECT_EQ(app.apply(intent, view).next_frame, std::chrono::milliseconds(0));
    }
    wait_until_finished(app);
}

TEST_F(AppTest, AnIdleWindowChecksAgainAfterFifteenMinutes) {
    App app(Mode{}, unreachable);
    app.start(false);
    wait_until_finished(app);
    ASSERT_EQ(update::snapshot(*app.status()).phase, update::Phase::Offline);
    // The frame time is an argument, so the test counts on from this start instead of waiting
    // fifteen minutes.
    auto started = app.started();
    (void)app.frame_view(started + std::chrono::seconds(900));
    EXPECT_EQ(app.started(), started);  // exactly fifteen minutes is not more
    EXPECT_FALSE(app.running());
    (void)app.frame_view(started + std::chrono::seconds(901));
    EXPECT_NE(app.started(), started);  // a new check began with that frame
    wait_until_finished(app);
}

TEST_F(AppTest, TheBigButtonFollowsTheInstalledStateOnDisk) {
    App app(Mode{}, unreachable);
    EXPECT_EQ(app.frame_view(launcher::Clock::now()).action_button.text, "INSTALL");
    EXPECT_EQ(app.frame_view(launcher::Clock::now()).site_host, "127.0.0.1:1");  // the link, from the same settings
    // Installed: the game client is there and the state names a version.
    ASSERT_OK(install::create_dirs(install::game_dir()));
    write_file(install::join(install::game_dir(), "tarnel-player.exe"), "game");
    update::Installed installed;
    installed.version = "1.0";
    ASSERT_OK(update::save_installed(installed, install::state_file()));
    EXPECT_EQ(app.frame_view(launcher::Clock::now()).action_button.text, "PLAY");
    ASSERT_OK(install::remove_file(install::state_file()));
    EXPECT_EQ(app.frame_view(launcher::Clock::now()).action_button.text, "INSTALL");
}

TEST_F(AppTest, OnExitAsksTheCurrentWorkerToStop) {
    App app(Mode{}, unreachable);
    app.start(false);
    // Taken after start, which puts a fresh flag in place; one taken earlier would not be this
    // worker's.
    auto flag = app.cancel();
    app.on_exit();
    EXPECT_TRUE(flag->load());
    // on_exit only asks, so the worker may still be running here; it gets time to end before its
    // folder goes.
    wait_until_finished(app);
}

}  // namespace
