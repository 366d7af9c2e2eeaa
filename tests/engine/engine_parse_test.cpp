// Settings and the tpmeter-style command line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "tplib.h"
#include "tpsh.h"

namespace {

using enginetest::Argv;

// Feeds word lists to scan_cmd_line and checks the global settings that come out. Because settings
// and parse state outlive a call, the fixture resets the engine before each of its tests, and
// table rows pair a vector with a lambda that inspects the globals. Other tests call set_defaults,
// convert and break_args directly. Usage errors end the process, so they run in death-test
// children.
class EngineParse : public ::testing::Test {
protected:
    void SetUp() override { enginetest::resetEngine(); }
    // The Argv lives only for this call; tests that hand over the same vector again build their
    // own and call scan_cmd_line themselves.
    void parse(const std::vector<std::string>& words) {
        Argv args(words);
        scan_cmd_line(args.argc(), args.argv());
    }
};

TEST_F(EngineParse, DefaultsAreTheDocumentedOnes) {
    // SetUp has already reset the engine, so a few settings are spoiled first; otherwise the
    // checks could pass without set_defaults writing anything.
    strcpy(host_name, "elsewhere");
    test_port = 1;
    interval = 0.5;
    shell_num_cpus = 4;  // keeps its value: set_defaults leaves it alone
    set_defaults();
    EXPECT_STREQ(host_name, "localhost");
    EXPECT_STREQ(test_name, "TCP_STREAM");
    EXPECT_EQ(test_port, 12865);
    EXPECT_EQ(debug, 0);
    EXPECT_EQ(print_headers, 1);
    EXPECT_EQ(verbosity, 1);
    EXPECT_EQ(test_time, 10);
    EXPECT_EQ(local_send_align, 8);
    EXPECT_EQ(remote_recv_align, 8);
    EXPECT_EQ(confidence_level, 99);
    EXPECT_EQ(interval, 0.05);
    EXPECT_EQ(iteration_max, 1);
    EXPECT_EQ(iteration_min, 1);
    EXPECT_STREQ(fill_file, "");
    EXPECT_EQ(shell_num_cpus, 4);
    EXPECT_EQ(libfmt, 'm');
    EXPECT_EQ(req_size, 1);
    EXPECT_EQ(client_port_min, 5000);
    EXPECT_EQ(client_port_max, 65535);
    EXPECT_EQ(where, stdout);
    // The waits of the engine keep their fixed lengths unless a test lowers them.
    EXPECT_EQ(tp_response_timeout, 60);
    EXPECT_EQ(tp_looper_settle_time, 30);
    EXPECT_EQ(tp_remote_calibrate_time, 40);
}

// One row of the table: check runs after args have been parsed into a freshly reset engine.
struct ParseCase {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> check;
};

TEST_F(EngineParse, VectorsToSettings) {
    const std::vector<ParseCase> cases = {
        {"the bandwidth test's vector",
         {"tpmeter", "-l", "10", "-H", "h", "-i", "10,2", "-I", "99,10", "-t", "UDP_STREAM", "--", "-m", "1024", "-s",
          "32768", "-S", "32768"},
         [] {
             EXPECT_EQ(test_time, 10);
             EXPECT_STREQ(host_name, "h");
             EXPECT_EQ(iteration_max, 10);
             EXPECT_EQ(iteration_min, 2);
             EXPECT_EQ(confidence_level, 99);
             // The second part of -I is a percentage kept as a fraction, so 10 becomes 0.10.
             EXPECT_DOUBLE_EQ(interval, 0.10);
             EXPECT_STREQ(test_name, "UDP_STREAM");
             EXPECT_EQ(send_size, 1024);
             // A value without a comma fills both parts: -s 32768 sets lss_size and lsr_size, and
             // -S does the same for rss_size and rsr_size.
             EXPECT_EQ(lss_size, 32768);
             EXPECT_EQ(lsr_size, 32768);
             EXPECT_EQ(rss_size, 32768);
             EXPECT_EQ(rsr_size, 32768);
             EXPECT_STREQ(program, "tpmeter");
         }},
        {"iterations capped at 30", {"t", "-i", "40,50"}, [] {
             // Both parts are capped separately: 40 and 50 each come down to 30.
             EXPECT_EQ(iteration_max, 30);
             EXPECT_EQ(iteration_min, 30);
         }},
        {"one value sets both parts", {"t", "-i", "5"}, [] {
             EXPECT_EQ(iteration_max, 5);
             EXPECT_EQ(iteration_min, 5);
         }},
        {"leading comma sets the second part", {"t", "-i", ",3"}, [] {
             // The empty first part leaves iteration_max at its default, even though the minimum
             // is then the larger of the two.
             EXPECT_EQ(iteration_max, 1);
             EXPECT_EQ(iteration_min, 3);
         }},
        {"trailing comma sets the first part", {"t", "-a", "16,", "-A", "4"}, [] {
             // The empty part after "16," leaves local_recv_align at its default 8, while the
             // plain 4 of -A fills both remote values.
             EXPECT_EQ(local_send_align, 16);
             EXPECT_EQ(local_recv_align, 8);
             EXPECT_EQ(remote_send_align, 4);
             EXPECT_EQ(remote_recv_align, 4);
         }},
        {"interval alone keeps the level", {"t", "-I", ",20"}, [] {
             EXPECT_EQ(confidence_level, 99);
             EXPECT_DOUBLE_EQ(interval, 0.20);
         }},
        {"negative length is a byte count", {"t", "-l", "-65536"}, [] {
             // The sign picks the kind of limit: a negative length clears the time and stores its
             // magnitude as the budget, in test_bytes and test_trans alike.
             EXPECT_EQ(test_time, 0);
             EXPECT_EQ(test_bytes, 65536);
             EXPECT_EQ(test_trans, 65536);
         }},
        {"length with a suffix", {"t", "-l", "64K"}, [] {
             // The suffix is applied first, 64 * 1024 = 65536, and the positive result counts as a
             // time.
             EXPECT_EQ(test_time, 65536);
             EXPECT_EQ(test_bytes, 0);
         }},
        {"most negative length does not overflow", {"t", "-l", "-2147483648"}, [] { EXPECT_EQ(test_time, 0); }},
        {"-c as the last word", {"t", "-c"}, [] {
             // The value of -c is optional, so a missing next word is no usage error; the rate
             // stays 0.
             EXPECT_EQ(local_cpu_usage, 1);
             EXPECT_EQ(local_cpu_rate, 0.0f);
         }},
        {"-c before another option", {"t", "-c", "-H", "x"}, [] {
             // A following word that starts an option is not taken as the rate, and -H still gets
             // its own value.
             EXPECT_EQ(local_cpu_usage, 1);
             EXPECT_EQ(local_cpu_rate, 0.0f);
             EXPECT_STREQ(host_name, "x");
         }},
        {"-c with a rate", {"t", "-c", "1234.5", "-H", "x", "-C", "77", "-c"}, [] {
             // Usage counts the occurrences of -c. The second one has no value and leaves the rate
             // of the first, 1234.5, in place.
             EXPECT_EQ(local_cpu_usage, 2);
             EXPECT_FLOAT_EQ(local_cpu_rate, 1234.5f);
             EXPECT_EQ(remote_cpu_usage, 1);
             EXPECT_FLOAT_EQ(remote_cpu_rate, 77.0f);
             EXPECT_STREQ(host_name, "x");
         }},
        {"the other global options",
         {"t", "-o", "1,2", "-O", ",3", "-W", "5,6", "-p", "2000", "-P", "0", "-v", "2", "-f", "K", "-n", "4", "-F",
          "/some/file", "-d", "-d"},
         [] {
             EXPECT_EQ(local_send_offset, 1);
             EXPECT_EQ(local_recv_offset, 2);
             // From ",3": the empty first part keeps the default 0.
             EXPECT_EQ(remote_send_offset, 0);
             EXPECT_EQ(remote_recv_offset, 3);
             EXPECT_EQ(send_width, 5);
             EXPECT_EQ(recv_width, 6);
             EXPECT_EQ(test_port, 2000);
             EXPECT_EQ(print_headers, 0);
             EXPECT_EQ(verbosity, 2);
             EXPECT_EQ(libfmt, 'K');
             EXPECT_EQ(shell_num_cpus, 4);
             EXPECT_STREQ(fill_file, "/some/file");
             // Each -d adds one to the level.
             EXPECT_EQ(debug, 2);
         }},
        {"port keeps its low 16 bits", {"t", "-p", "70000"}, [] { EXPECT_EQ(test_port, 70000 - 65536); }},
        {"socket buffer sizes with suffixes", {"t", "--", "-s", "1K,2K", "-S", ",4096"}, [] {
             // The word is split before the suffixes are applied, so each part has its own: 1K
             // gives 1024 and 2K gives 2048. The empty part of ",4096" leaves rss_size at 0.
             EXPECT_EQ(lss_size, 1024);
             EXPECT_EQ(lsr_size, 2048);
             EXPECT_EQ(rss_size, 0);
             EXPECT_EQ(rsr_size, 4096);
         }},
        {"the other test options",
         {"t", "-t", "TCP_STREAM", "--", "-m", "64K", "-M", "1m", "-D", "-p", "6000", "-r", "10,20", "-W", "4", "-w",
          "x", "-z", "-V"},
         [] {
             EXPECT_EQ(send_size, 65536);
             // Case matters in a suffix: the lowercase m multiplies by 1000000, the uppercase K
             // above by 1024.
             EXPECT_EQ(recv_size, 1000000);
             EXPECT_EQ(loc_nodelay, 1);
             EXPECT_EQ(rem_nodelay, 1);
             // After the "--" the letter -p sets this port range, not test_port as it does before
             // it. A single value pins both ends to 6000.
             EXPECT_EQ(client_port_min, 6000);
             EXPECT_EQ(client_port_max, 6000);
             EXPECT_EQ(req_size, 10);
             EXPECT_EQ(rsp_size, 20);
             EXPECT_EQ(send_width, 4);
             EXPECT_EQ(loc_sndavoid, 0);
             EXPECT_EQ(rem_sndavoid, 1);
             EXPECT_EQ(rem_rcvavoid, 1);
         }},
        {"test options of a test without them", {"t", "-t", "TCP_CC", "--", "-m", "1"}, [] {
             // The words after "--" are passed over for this test name, so -m 1 neither fails nor
             // changes send_size.
             EXPECT_STREQ(test_name, "TCP_CC");
             EXPECT_EQ(send_size, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table. Without a reset per row, the leading-comma row
        // would find iteration_max at 5 from the row before it instead of 1.
        enginetest::resetEngine();
        parse(c.args);
        c.check();
    }
}

TEST_F(EngineParse, NoticesOfMissingFeaturesLetParsingGoOn) {
    char* text = nullptr;
    size_t size = 0;
    where = open_memstream(&text, &size);
    parse({"t", "-b", "3", "-w", "1", "-H", "after"});
    // The text and its size are settled only once the memory stream is closed, and `where` must
    // leave the closed stream before anything else prints.
    fclose(where);
    where = stdout;
    EXPECT_STREQ(host_name, "after");
    EXPECT_STREQ(text, "Packet burst size is not compiled in. \nPacket rate control is not compiled in.\n");
    free(text);
}

TEST_F(EngineParse, CallersWordsAreNotCut) {
    Argv args({"t", "-i", "10,2", "--", "-s", "1,2"});
    scan_cmd_line(args.argc(), args.argv());
    // break_args cuts a word at its comma, so the parser has to split a copy. A caller that runs
    // the same vector again would otherwise pass "10" instead of "10,2".
    EXPECT_STREQ(args.argv()[2], "10,2");
    EXPECT_STREQ(args.argv()[5], "1,2");
}

TEST_F(EngineParse, SameVectorTwiceChangesNothing) {
    const std::vector<std::string> words = {"t", "-d", "-c", "-i", "10,2", "-H", "h1", "--", "-m", "100"};
    Argv args(words);
    scan_cmd_line(args.argc(), args.argv());
    // What a run writes back must survive the next parse of the same vector.
    strcpy(host_name, "changed");
    send_size = 4096;
    // Parses the same array again, then a copy with equal words in another Argv, so the repeat has
    // to be recognised by content. A real second parse would show in the counters: debug and
    // local_cpu_usage would become 2.
    scan_cmd_line(args.argc(), args.argv());
    Argv copy(words);
    scan_cmd_line(copy.argc(), copy.argv());
    EXPECT_STREQ(host_name, "changed");
    EXPECT_EQ(send_size, 4096);
    EXPECT_EQ(debug, 1);
    EXPECT_EQ(local_cpu_usage, 1);
    EXPECT_EQ(iteration_max, 10);
    EXPECT_EQ(iteration_min, 2);
}

TEST_F(EngineParse, NewVectorIsParsedFromItsStart) {
    // The host program's own getopt use leaves the parse position anywhere.
    Argv host({"host", "-x", "-y", "-z", "last"});
    // Word 4 of the next vector is the "5" of -l, so a scan starting there would miss both
    // options.
    optind = 4;
    Argv first({"t", "-H", "h1", "-l", "5"});
    scan_cmd_line(first.argc(), first.argv());
    EXPECT_STREQ(host_name, "h1");
    EXPECT_EQ(test_time, 5);
    Argv second({"t", "-H", "h2", "-l", "7"});
    scan_cmd_line(second.argc(), second.argv());
    EXPECT_STREQ(host_name, "h2");
    EXPECT_EQ(test_time, 7);
    // After set_defaults the same vector is a new configuration and is parsed again.
    set_defaults();
    // If the vector still counted as already parsed, host_name would stay at the "localhost" that
    // set_defaults has just written.
    scan_cmd_line(second.argc(), second.argv());
    EXPECT_STREQ(host_name, "h2");
}

struct ConvertCase {
    const char* text;
    uint32_t value;
};

// Uppercase suffixes multiply by powers of 1024, lowercase ones by powers of 1000, and several
// apply in turn: 1Kk is 1 * 1024 * 1000 = 1024000. The result wraps at 32 bits, so 4G, which is
// 2^32, gives 0. Text without digits gives 0 too.
TEST(EngineConvert, SuffixesAndWrap) {
    const ConvertCase cases[] = {
        {"64K", 65536u},      {"1m", 1000000u},   {"abc", 0u},  {"2M", 2097152u},          {"1G", 1073741824u},
        {"3k", 3000u},        {"1Kk", 1024000u},  {"4G", 0u},   {"-5", static_cast<uint32_t>(-5)},
        {"2g", 2000000000u},  {"12", 12u},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.text), c.value) << c.text;
}

struct BreakCase {
    const char* value;
    const char* first;
    const char* second;
};

// Without a comma the whole word lands in both parts, which is how one option value sets a pair of
// settings. Only the first comma splits, so "a,b,c" leaves "b,c" as the second part.
TEST(EngineBreakArgs, SplitsAtTheFirstComma) {
    const BreakCase cases[] = {
        {"a,b", "a", "b"}, {"a", "a", "a"}, {",b", "", "b"}, {"a,", "a", ""}, {"a,b,c", "a", "b,c"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string word = c.value;
        std::vector<char> first(kArgPartSize), second(kArgPartSize);
        // The word is written to, with a terminator put over its comma, so a string literal cannot
        // be passed here.
        break_args(&word[0], first.data(), second.data());
        EXPECT_STREQ(first.data(), c.first) << c.value;
        EXPECT_STREQ(second.data(), c.second) << c.value;
        EXPECT_STREQ(word.c_str(), c.first) << "the word is cut at its comma: " << c.value;
    }
}

struct DeathCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // on standard error, or on standard output joined to it
};

TEST(EngineParseDeath, UsageErrorsEndTheProcess) {
    const std::string tooLongHost(300, 'h');
    const std::string tooLongPart(9000, '7');
    const std::vector<DeathCase> cases = {
        {"-h", {"t", "-h"}, "Usage: tpmeter \\[global options\\] -- \\[test options\\].*Global options:"},
        {"unknown global option", {"t", "-x"}, "Usage: tpmeter.*-H name\\|ip +Specify the target machine"},
        {"missing value", {"t", "-H"}, "Usage: tpmeter.*For those options taking two parms"},
        {"unknown test option", {"t", "--", "-R", "5"}, "TCP/UDP BSD Sockets Test Options:.*-R bytes"},
        {"-h among the test options", {"t", "--", "-h"}, "TCP/UDP BSD Sockets Test Options:"},
        {"demonstration mode", {"t", "-D"}, "Demonstration mode is not available"},
        {"confidence level", {"t", "-I", "90"}, "Only 95% and 99% confidence level is supported"},
        {"host name too long", {"t", "-H", tooLongHost}, "value of -H is too long"},
        {"test name too long", {"t", "-t", std::string(64, 't')}, "value of -t is too long"},
        {"part too long", {"t", "-i", tooLongPart}, "option value is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The block runs in a child process, so neither the exit nor the changed globals reach the
        // next row. EXPECT_EXIT matches standard error only; the dup2 brings in messages that are
        // printed to standard output.
        EXPECT_EXIT(
            {
                enginetest::resetEngine();
                dup2(STDERR_FILENO, STDOUT_FILENO);
                Argv args(c.args);
                scan_cmd_line(args.argc(), args.argv());
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// No dup2 joins the streams here, so a match proves that the text was written to standard error
// itself; in the table above either stream would pass.
TEST(EngineParseDeath, TpmeterUsageGoesToStandardError) {
    // Standard output is closed: the usage must still arrive.
    EXPECT_EXIT(
        {
            enginetest::resetEngine();
            close(STDOUT_FILENO);
            Argv args({"t", "-h"});
            scan_cmd_line(args.argc(), args.argv());
        },
        ::testing::ExitedWithCode(1), "-W send,recv +Set the number of send,recv buffers");
}

}  // namespace
