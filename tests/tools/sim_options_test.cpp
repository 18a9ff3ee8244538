/*
 * Tests ParseOptions on argument lists. Accepted lists are checked through FaultSummary of the
 * parsed faults, and rejected ones by the exact error text with no options returned. Further tests
 * cover the cut-off and the seed, help in both spellings, the link path, the version flag and the
 * items UsageText must name. Each table names its cases by slugging the joined arguments.
 */
#include "simoptions.h"

#include "tests/tools/test_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dalmora::sim {
namespace {

using test::Slug;

// Joins the arguments with a space after each before slugging, which gives one name for both
// failure output and test names.
std::string ArgsName(const std::vector<std::string>& args) {
    std::string all;
    for (const std::string& a : args)
        all += a + " ";
    return Slug(all);
}

struct GoodCase {
    std::vector<std::string> args;
    std::string faults; // FaultSummary of the result
};

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << ArgsName(c.args);
}

class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

// None of these lists asks for help.
TEST_P(GoodOptions, AreTakenIntoTheFaults) {
    const GoodCase& c = GetParam();
    const ParsedOptions parsed = ParseOptions(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(FaultSummary(parsed.options->faults), c.faults);
    EXPECT_FALSE(parsed.options->help);
}

// A zero delay counts as no fault. Frame types may be given by number, 0x hex or name, and
// FaultSummary lists them sorted without repeats: rgb and computer both land on 6, and close, 7
// and 0x0b give 4,7,11. The summary order is fixed (silent, then delay, then no-answer, then
// partial) whatever order the arguments came in.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, GoodOptions,
    ::testing::Values(
        GoodCase{{}, "none"}, GoodCase{{"--delay", "250"}, "delay 250 ms"},
        GoodCase{{"--delay=0"}, "none"},
        GoodCase{{"--no-answer", "7", "--no-answer=close", "--no-answer", "0x0b"},
                 "no answer to 4,7,11"},
        GoodCase{{"--partial", "rgb", "--partial", "computer", "--partial", "params"},
                 "partial answer to 6,8"},
        GoodCase{{"--reorder", "--garbage", "5", "--seed", "42"},
                 "reorder, 5 garbage bytes (seed 42)"},
        GoodCase{{"--silent", "--no-answer", "screen", "--partial", "projector", "--delay", "10"},
                 "silent, delay 10 ms, no answer to 10, partial answer to 11"},
        GoodCase{{"--no-answer", "open", "--no-answer", "video", "--no-answer", "delay"},
                 "no answer to 5,7,9"},
        GoodCase{{"--silent-first", "screen:2", "--silent-first=8:1"},
                 "no answer to the first 1 of 8, no answer to the first 2 of 10"}),
    [](const auto& info) { return ArgsName(info.param.args); });

TEST(Options, SetTheCutOffAndTheSeed) {
    // 4294967295, that is 2^32 - 1, is the largest seed accepted; one more is refused in the table
    // of bad options.
    const std::vector<std::string> args{"--cut-off", "300", "--seed=4294967295"};
    const ParsedOptions parsed = ParseOptions(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->cutOff, Millis{300});
    EXPECT_EQ(parsed.options->faults.seed, 4294967295u);
    // Without --cut-off the default is 1000 ms.
    EXPECT_EQ(ParseOptions(std::vector<std::string>{}).options->cutOff, Millis{1000});
}

TEST(Options, HelpIsRecognisedAndListsEveryOption) {
    // Help is recognised even after other options, and parsing still succeeds.
    for (const char* help : {"--help", "-h"}) {
        const std::vector<std::string> args{"--delay", "5", help};
        const ParsedOptions parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.options) << help;
        EXPECT_TRUE(parsed.options->help);
    }
    const std::string usage = UsageText();
    // Each option's usage form must appear, along with the exit-code section and the answer bytes
    // 7E 01 00.
    for (const char* item :
         {"--delay MS", "--no-answer TYPE", "--partial TYPE", "--reorder", "--garbage N",
          "--seed S", "--silent", "--silent-first TYPE:N", "--cut-off MS", "--link PATH",
          "--version", "--help", "Exit codes", "7E 01 00"})
        EXPECT_NE(usage.find(item), std::string::npos) << item;
}

TEST(Options, LinkAndVersion) {
    // Both the separate form and the = form take the whole path, space included.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--link", "/tmp/room sim"},
          std::vector<std::string>{"--link=/tmp/room sim", "--delay", "5"}}) {
        const ParsedOptions parsed = ParseOptions(args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->link, "/tmp/room sim");
        EXPECT_FALSE(parsed.options->version);
    }
    // The link is empty unless it is asked for.
    EXPECT_TRUE(ParseOptions(std::vector<std::string>{}).options->link.empty());
    const ParsedOptions version = ParseOptions(std::vector<std::string>{"--version"});
    ASSERT_TRUE(version.options);
    EXPECT_TRUE(version.options->version);
}

struct BadCase {
    std::vector<std::string> args;
    std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << ArgsName(c.args);
}

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreRefusedNamingTheOption) {
    const BadCase& c = GetParam();
    const ParsedOptions parsed = ParseOptions(c.args);
    // On a refusal no options come back, only the message.
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.error);
}

// -- and a lone - are unknown options, and any bare argument is refused. delay runs from 0 to
// 60000 ms but cut-off from 1 to 60000, so 0 fails only for cut-off. Type names are lower-case
// only, and numbers outside 4..11 fail. Flags reject any =value, but --help=1 reads as an unknown
// option. Prefixes of option names are never matched. The index before the name keeps each test
// name distinct whatever the slugs are.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, BadOptions,
    ::testing::Values(
        BadCase{{"--fast"}, "unknown option '--fast'"},
        BadCase{{"--fast=1"}, "unknown option '--fast'"}, BadCase{{"-x"}, "unknown option '-x'"},
        BadCase{{"--"}, "unknown option '--'"},
        BadCase{{"/dev/pts/3"}, "unexpected argument '/dev/pts/3'"},
        BadCase{{"--delay"}, "--delay needs a value"},
        BadCase{{"--delay", "abc"},
                "--delay: 'abc' is not a number of milliseconds from 0 to 60000"},
        BadCase{{"--delay=-5"}, "--delay: '-5' is not a number of milliseconds from 0 to 60000"},
        BadCase{{"--delay", "60001"},
                "--delay: '60001' is not a number of milliseconds from 0 to 60000"},
        BadCase{{"--delay", "10ms"},
                "--delay: '10ms' is not a number of milliseconds from 0 to 60000"},
        BadCase{{"--cut-off", "0"},
                "--cut-off: '0' is not a number of milliseconds from 1 to 60000"},
        BadCase{{"--no-answer", "3"},
                "--no-answer: '3' is no frame type (4..11, or open, close, video, computer, "
                "params, delay, screen, projector)"},
        BadCase{{"--partial", "12"},
                "--partial: '12' is no frame type (4..11, or open, close, video, computer, "
                "params, delay, screen, projector)"},
        BadCase{{"--partial", "Open"},
                "--partial: 'Open' is no frame type (4..11, or open, close, video, computer, "
                "params, delay, screen, projector)"},
        BadCase{{"--garbage", "1025"}, "--garbage: '1025' is not a byte count from 0 to 1024"},
        BadCase{{"--seed", "4294967296"},
                "--seed: '4294967296' is not a number from 0 to 4294967295"},
        BadCase{{"--silent=yes"}, "--silent takes no value"},
        BadCase{{"--reorder=1"}, "--reorder takes no value"},
        BadCase{{"--version=2"}, "--version takes no value"},
        BadCase{{"--link"}, "--link needs a value"}, BadCase{{"--link="}, "--link needs a path"},
        BadCase{{"--silent-first", "screen"},
                "--silent-first: 'screen' is not TYPE:N (a frame type, then 1 to 1000 frames)"},
        BadCase{{"--silent-first", "3:1"},
                "--silent-first: '3:1' is not TYPE:N (a frame type, then 1 to 1000 frames)"},
        BadCase{{"--silent-first", "delay:0"},
                "--silent-first: 'delay:0' is not TYPE:N (a frame type, then 1 to 1000 frames)"},
        // Only whole option names: no abbreviations, no bundled letters.
        BadCase{{"--del", "5"}, "unknown option '--del'"}, BadCase{{"--s"}, "unknown option '--s'"},
        BadCase{{"-hh"}, "unknown option '-hh'"}, BadCase{{"--help=1"}, "unknown option '--help'"},
        BadCase{{"-"}, "unknown option '-'"},
        BadCase{{"--delay", "5", "x"}, "unexpected argument 'x'"}),
    [](const auto& info) { return std::to_string(info.index) + "_" + ArgsName(info.param.args); });

} // namespace
} // namespace dalmora::sim
