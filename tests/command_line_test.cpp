#include <gtest/gtest.h>

#include "install/command_line.h"

namespace {

TEST(QuoteArgument, FollowsTheCRuntimeConvention) {
    struct Case { const char* arg; const char* want; };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"with\ttab", "\"with\ttab\""},
        {"say \"hi\" now", "\"say \\\"hi\\\" now\""},
        {"a\"b", "a\\\"b"},                                  // a quote alone does not force quoting
        {"\"", "\\\""},
        {"C:\\Program Files\\Some Dir\\", "\"C:\\Program Files\\Some Dir\\\\\""},  // before the closing quote: doubled
        {"C:\\dir\\", "C:\\dir\\"},                          // unquoted: a trailing run stays as it is
        {"a\\\\b", "a\\\\b"},                                // a run not before a quote stays
        {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},        // two before a quote: four, then \"
        {"x\\\"", "x\\\\\\\""},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"two trailing\\\\", "\"two trailing\\\\\\\\\""},
        {"Ünic Ω", "\"Ünic Ω\""},
        {"--opt=va lue \"q\" \\", "\"--opt=va lue \\\"q\\\" \\\\\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(install::quote_argument(c.arg), c.want);
    }
}

TEST(CommandLine, QuotesTheProgramAndSeparatesArgumentsByOneSpace) {
    EXPECT_EQ(install::command_line("C:\\Users\\Some One\\game.exe", {}), "\"C:\\Users\\Some One\\game.exe\"");
    EXPECT_EQ(install::command_line("reg.exe", {"add", "HKCU\\Software\\x", "/v", "Display Name", "/d", "", "/f"}),
              "\"reg.exe\" add HKCU\\Software\\x /v \"Display Name\" /d \"\" /f");
    EXPECT_EQ(install::command_line("a.exe", {"--updated"}), "\"a.exe\" --updated");
}

}  // namespace
