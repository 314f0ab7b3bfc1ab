#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "install/paths.h"
#include "main/app.h"
#include "temp_dir.h"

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

void wait_until_finished(const App& app) {
    for (int i = 0; i < 500 && app.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class AppTest : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override { setenv("LOCALAPPDATA", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("LOCALAPPDATA"); }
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
    EXPECT_EQ(end.message.rfind("Can't reach 127.0.0.1:1 (", 0), 0u) << end.message;

    app.start(false);  // finished: a new worker with a new flag
    EXPECT_NE(app.cancel(), flag);
    EXPECT_GE(app.started(), started);
    wait_until_finished(app);
}

TEST_F(AppTest, PlayReportsAMissingGameAndStartClearsIt) {
    App app(Mode{}, unreachable);
    FrameRequests requests;
    app.play(requests);
    ASSERT_TRUE(app.error().has_value());
    EXPECT_EQ(*app.error(), "Corvanthia could not be started: No such file or directory");
    EXPECT_FALSE(requests.close);
    app.start(false);
    EXPECT_FALSE(app.error().has_value());
    wait_until_finished(app);
}

TEST_F(AppTest, PlayStartsTheGameInItsFolderAndClosesWhenAsked) {
    std::string game = install::game_dir();
    std::filesystem::create_directories(game);
    std::string client = install::join(game, "tarnel-player.exe");
    write_file(client, "#!/bin/sh\npwd >> played\n");
    chmod(client.c_str(), 0755);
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
    std::string played;
    for (int i = 0; i < 200 && played.size() < 2 * game.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        played = read_file(install::join(game, "played"));
    }
    // Each press starts one more game, in the game folder.
    std::string real = std::filesystem::canonical(game).string();
    EXPECT_EQ(played, real + "\n" + real + "\n");
}

TEST_F(AppTest, OnExitAsksTheCurrentWorkerToStop) {
    App app(Mode{}, unreachable);
    app.start(false);
    auto flag = app.cancel();
    app.on_exit();
    EXPECT_TRUE(flag->load());
    wait_until_finished(app);
}

}  // namespace
