#include <gtest/gtest.h>

#include "install/command_line.h"
#include "install/windows_tools.h"

namespace {

using install::Command;

const std::string TARGET = "C:\\Users\\Ann \"Q\" Lee\\AppData\\Local\\Corvanthia\\launcher\\Corvanthia Launcher.exe";
const std::string ROOT = "C:\\Users\\Ann \"Q\" Lee\\AppData\\Local\\Corvanthia";
const std::string KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanthia";

TEST(WindowsTools, RegistrationRunsPowerShellThenSevenRegistryRows) {
    std::vector<Command> runs = install::registration_runs(TARGET, ROOT, "1.0.0");
    ASSERT_EQ(runs.size(), 8u);
    const Command& ps = runs[0];
    EXPECT_EQ(ps.program, "powershell.exe");
    ASSERT_EQ(ps.args.size(), 4u);
    EXPECT_EQ(ps.args[0], "-NoProfile");
    EXPECT_EQ(ps.args[1], "-NonInteractive");
    EXPECT_EQ(ps.args[2], "-Command");
    EXPECT_EQ(ps.args[3].size(), 376u);
    EXPECT_EQ(ps.args[3].substr(0, 48), "$w = New-Object -ComObject WScript.Shell; foreac");
    EXPECT_EQ(ps.extra_env, (std::vector<std::pair<std::string, std::string>>{
                                {"CV_TARGET", TARGET},
                                {"CV_ICON", ROOT + "\\icon.ico"},
                                {"CV_DIR", "C:\\Users\\Ann \"Q\" Lee\\AppData\\Local\\Corvanthia\\launcher"}}));

    const std::vector<std::vector<std::string>> rows = {
        {"DisplayName", "REG_SZ", "Corvanthia"},
        {"Publisher", "REG_SZ", "Corvanthia"},
        {"DisplayVersion", "REG_SZ", "1.0.0"},
        {"DisplayIcon", "REG_SZ", TARGET},
        {"InstallLocation", "REG_SZ", ROOT},
        {"UninstallString", "REG_SZ", "\"" + TARGET + "\" --uninstall"},
        {"NoModify", "REG_DWORD", "1"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i][0]);
        const Command& reg = runs[i + 1];
        EXPECT_EQ(reg.program, "reg.exe");
        EXPECT_EQ(reg.args, (std::vector<std::string>{"add", KEY, "/v", rows[i][0], "/t", rows[i][1], "/d", rows[i][2], "/f"}));
        EXPECT_TRUE(reg.extra_env.empty());
    }
    for (const Command& run : runs) {
        EXPECT_EQ(run.flags, install::FLAG_CREATE_NO_WINDOW);
        EXPECT_FALSE(run.verbatim);
        EXPECT_TRUE(run.working_dir.empty());
    }
    // The data with its double quotes reaches reg.exe as one argument.
    EXPECT_EQ(install::command_line("reg.exe", runs[6].args),
              "\"reg.exe\" add " + KEY + " /v UninstallString /t REG_SZ /d "
              "\"\\\"C:\\Users\\Ann \\\"Q\\\" Lee\\AppData\\Local\\Corvanthia\\launcher\\Corvanthia Launcher.exe\\\" "
              "--uninstall\" /f");
}

TEST(WindowsTools, UnregistrationRemovesShortcutsThenTheKey) {
    std::vector<Command> runs = install::unregistration_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, "powershell.exe");
    ASSERT_EQ(runs[0].args.size(), 4u);
    EXPECT_EQ(runs[0].args[3].size(), 209u);
    EXPECT_EQ(runs[1].program, "reg.exe");
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"delete", KEY, "/f"}));
    for (const Command& run : runs) EXPECT_EQ(run.flags, install::FLAG_CREATE_NO_WINDOW);
}

TEST(WindowsTools, TheRemovalReachesCmdExactlyAsWritten) {
    Command run = install::removal_run(ROOT, "C:\\Users\\Ann\\AppData\\Local\\Temp\\");
    EXPECT_EQ(run.program, "cmd.exe");
    EXPECT_TRUE(run.verbatim);
    EXPECT_EQ(run.flags, install::FLAG_CREATE_NO_WINDOW);
    EXPECT_EQ(run.working_dir, "C:\\Users\\Ann\\AppData\\Local\\Temp\\");
    EXPECT_EQ(run.extra_env, (std::vector<std::pair<std::string, std::string>>{{"CV_ROOT", ROOT}}));
    // The command line cmd.exe gets; /s strips the outer quotes and leaves the command,
    // its own quotes included: two seconds' wait, then the removal, and 9 more tries
    // three seconds apart, each while the root stays.
    std::string again = " & if exist \"%CV_ROOT%\" ping -n 4 127.0.0.1 >nul & rmdir /s /q \"%CV_ROOT%\"";
    std::string command = "ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%CV_ROOT%\"";
    for (int i = 0; i < 9; ++i) command += again;
    // Within cmd.exe's 8,191 characters once a root of 400 is put in for each %CV_ROOT%.
    std::size_t uses = 0;
    for (std::size_t at = command.find("%CV_ROOT%"); at != std::string::npos; at = command.find("%CV_ROOT%", at + 1)) ++uses;
    EXPECT_LE(command.size() + uses * (400 - std::string("%CV_ROOT%").size()), 8191u);
    std::string line = "\"cmd.exe\"";
    for (const std::string& arg : run.args) line += " " + arg;
    EXPECT_EQ(line, "\"cmd.exe\" /s /c \"" + command + "\"");
    EXPECT_EQ(command.find(ROOT), std::string::npos);  // the root is never in the text
}

}  // namespace
