#include <gtest/gtest.h>

#include "main/view.h"

namespace {

using launcher::MainInput;
using launcher::make_main_view;
using launcher::Rgb;
using update::Phase;

MainInput input(Phase phase, bool running, bool installed) {
    MainInput in;
    in.status.phase = phase;
    in.status.message = "msg";
    in.running = running;
    in.game_installed = installed;
    in.started = launcher::Clock::time_point(std::chrono::seconds(1000));
    in.now = in.started + std::chrono::seconds(10);
    in.launcher_version = "1.0.0";
    return in;
}

TEST(MainView, FollowsThePhaseTable) {
    using launcher::ButtonView;
    using launcher::Intent;
    struct Case {
        Phase phase;
        bool running;
        bool installed;
        Rgb colour;
        bool progress;
        ButtonView action;
        Rgb fill;
        ButtonView check;
    };
    const Rgb W = launcher::TEXT_BRIGHT, R = launcher::TEXT_ALERT, O = launcher::TEXT_WARN;
    const Rgb BLUE = launcher::PLAY_FILL, IDLE = launcher::IDLE_FILL;
    const ButtonView UPDATING{"UPDATING", false}, PLAY{"PLAY", true, Intent::Play}, PLAY_OFF{"PLAY", false},
        INSTALL{"INSTALL", true, Intent::Check}, INSTALL_OFF{"INSTALL", false};
    const ButtonView CHECK{"Check for updates", true, Intent::Check}, CHECK_OFF{"Check for updates", false, Intent::Check},
        RETRY{"Retry", true, Intent::Check};
    const Case cases[] = {
        // While a worker runs: UPDATING in the phases that lead on, never enabled.
        {Phase::Checking, true, true, W, false, UPDATING, IDLE, CHECK_OFF},
        {Phase::UpdatingLauncher, true, true, W, true, UPDATING, IDLE, CHECK_OFF},
        {Phase::Verifying, true, false, W, true, UPDATING, IDLE, CHECK_OFF},
        {Phase::Downloading, true, false, W, true, UPDATING, IDLE, CHECK_OFF},
        {Phase::Installing, true, true, W, true, UPDATING, IDLE, CHECK_OFF},
        // Just started, no status written yet: the old final phase, disabled.
        {Phase::UpToDate, true, true, W, false, PLAY_OFF, IDLE, CHECK_OFF},
        {Phase::Failed, true, false, R, false, INSTALL_OFF, IDLE, CHECK_OFF},
        // No worker.
        {Phase::UpToDate, false, true, W, false, PLAY, BLUE, CHECK},
        {Phase::UpToDate, false, false, W, false, INSTALL, IDLE, CHECK},
        {Phase::Offline, false, true, O, false, PLAY, BLUE, RETRY},
        {Phase::Offline, false, false, O, false, INSTALL, IDLE, RETRY},
        {Phase::CloseGame, false, true, R, false, PLAY_OFF, IDLE, RETRY},
        {Phase::Failed, false, true, R, false, PLAY_OFF, IDLE, RETRY},
        {Phase::Failed, false, false, R, false, INSTALL, IDLE, RETRY},
        // A worker that stopped in a phase that leads on (cancelled): not updating any more.
        {Phase::Downloading, false, true, W, true, PLAY_OFF, IDLE, CHECK},
        {Phase::Checking, false, false, W, false, INSTALL, IDLE, CHECK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(update::phase_name(c.phase)) + (c.running ? " running" : " idle") +
                     (c.installed ? " installed" : " not installed"));
        auto v = make_main_view(input(c.phase, c.running, c.installed));
        EXPECT_EQ(v.status_line, "msg");
        EXPECT_EQ(v.status_colour, c.colour);
        EXPECT_EQ(v.progress, c.progress);
        EXPECT_EQ(v.action_button, c.action);
        EXPECT_EQ(v.action_fill, c.fill);
        EXPECT_EQ(v.check_button, c.check);
        EXPECT_EQ(v.repair_enabled, !c.running);
        EXPECT_EQ(v.next_frame, c.running ? launcher::FRAME_WHILE_RUNNING : launcher::FRAME_WHILE_IDLE);
    }
}

// The figures themselves are the update module's (see progress_test.cpp); the view
// carries them as they are.
TEST(MainView, CarriesTheProgressOfItsStatus) {
    MainInput in = input(Phase::Downloading, true, false);
    in.status.bytes_done = 12'897'485;
    in.status.bytes_total = 1'288'490'189;
    in.status.files_total = 9;
    in.status.speed = 3'565'158;
    auto v = make_main_view(in);
    EXPECT_TRUE(v.progress);
    EXPECT_FLOAT_EQ(v.fraction, 12'897'485.0f / 1'288'490'189.0f);
    EXPECT_EQ(v.detail, "12.3 MB of 1.20 GB · 3.4 MB/s · 5m 57s left");
}

TEST(MainView, RechecksOnlyAfterMoreThanFifteenIdleMinutes) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case { Phase phase; bool running; std::chrono::milliseconds since; bool recheck; };
    const Case cases[] = {
        {Phase::UpToDate, false, seconds(900), false},
        {Phase::UpToDate, false, seconds(900) + milliseconds(1), true},
        {Phase::Offline, false, seconds(5000), true},
        {Phase::Failed, false, seconds(5000), false},
        {Phase::CloseGame, false, seconds(5000), false},
        {Phase::UpToDate, true, seconds(5000), false},
        {Phase::UpToDate, false, seconds(-5000), false},  // a clock before started: no time passed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since.count());
        MainInput in = input(c.phase, c.running, true);
        in.now = in.started + c.since;
        EXPECT_EQ(make_main_view(in).recheck_now, c.recheck);
    }
}

TEST(MainView, FillsTheTextsAroundTheStatus) {
    MainInput in = input(Phase::UpToDate, false, true);
    struct Case { std::string notes; std::string shown; };
    const std::string placeholder = "Release notes show here when an update comes out.";
    const Case cases[] = {{"", placeholder}, {" \n\t \r\n", placeholder}, {"\xe2\x80\x83", placeholder},
                          {"  New boots. \n", "  New boots. \n"}};
    for (const Case& c : cases) {
        in.status.notes = c.notes;
        EXPECT_EQ(make_main_view(in).notes, c.shown);
    }
    EXPECT_EQ(make_main_view(in).footer, "Game not installed · Launcher 1.0.0");
    in.status.version = "2.4.1";
    EXPECT_EQ(make_main_view(in).footer, "Game 2.4.1 · Launcher 1.0.0");
    EXPECT_EQ(make_main_view(in).error_line, std::nullopt);
    in.error = "Corvanthia could not be started: No such file or directory";
    in.status.phase = Phase::Checking;  // the error shows in every phase
    EXPECT_EQ(make_main_view(in).error_line, in.error);
    // A poisoned record reads as the empty one, which still draws.
    MainInput empty = input(Phase::Checking, false, false);
    empty.status = update::Status{};
    auto v = make_main_view(empty);
    EXPECT_EQ(v.status_line, "");
    EXPECT_FALSE(v.progress);
    EXPECT_EQ(v.footer, "Game not installed · Launcher 1.0.0");
}

TEST(TitleColour, RunsTheGradientLetterByLetter) {
    // The published colours: each channel truncated, not rounded (letter 2 has red 130.89).
    const Rgb want[] = {{124, 196, 255}, {127, 188, 255}, {130, 180, 255}, {134, 172, 255}, {137, 164, 255},
                        {141, 156, 255}, {144, 148, 255}, {148, 140, 255}, {151, 132, 255}, {155, 124, 255}};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(launcher::title_colour(i), want[i]);
    }
}

TEST(CompactView, NamesTheSiteAndCarriesTheMessage) {
    auto u = launcher::uninstall_view("play.example.org");
    EXPECT_EQ(u.heading, "Uninstall Corvanthia?");
    EXPECT_EQ(u.text,
              "This removes the game and the launcher from this computer. Your character is saved on "
              "play.example.org and stays.");
    EXPECT_TRUE(u.uninstall);
    auto m = launcher::message_view("Corvanthia could not be installed: Disk full", {140, 140, 140});
    EXPECT_EQ(m.heading, "Corvanthia");
    EXPECT_EQ(m.text, "Corvanthia could not be installed: Disk full");
    EXPECT_FALSE(m.uninstall);
}

}  // namespace
