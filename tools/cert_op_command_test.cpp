// Black-box tests of cryptosvc cert-op: the binary is run and its one JSON line compared whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Outcome {
  int exit_status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// stdout and stderr go to files, read once the child has exited.
Outcome RunCertOp(std::vector<std::string> args) {
  const std::string base = ::testing::TempDir() + "cert_op_test_" + std::to_string(getpid());
  const std::string out_path = base + ".out", err_path = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), CRYPTOSVC_PATH);
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Outcome outcome;
  pid_t pid;
  const int spawned = posix_spawn(&pid, CRYPTOSVC_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " CRYPTOSVC_PATH;
    return outcome;
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  outcome.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return outcome;
}

constexpr const char *kSuccess = "{\"status\":\"EFI_SUCCESS\",\"status_code\":\"0x0\"";
// The answer for an empty Data: all bits set, a status without a name.
constexpr const char *kNoData = "{\"status\":\"0xFFFFFFFFFFFFFFFF\",\"status_code\":\"0xFFFFFFFFFFFFFFFF\"}";
constexpr const char *kSecurityViolation =
    "{\"status\":\"EFI_SECURITY_VIOLATION\",\"status_code\":\"0x800000000000001A\"}";

// Test files: {small} holds "abc", {empty} nothing, {missing} does not exist.
class CertOpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string base = ::testing::TempDir() + "cert_op_test_" + std::to_string(getpid());
    small_ = base + ".small";
    empty_ = base + ".empty";
    missing_ = base + ".missing";
    std::ofstream(small_, std::ios::binary) << "abc";
    std::ofstream(empty_, std::ios::binary).flush();
  }
  static void TearDownTestSuite() {
    for (const std::string *path : {&small_, &empty_}) std::remove(path->c_str());
  }

  // "cert-op" first, then args with {small}, {empty} and {missing} replaced.
  static std::vector<std::string> Args(std::vector<std::string> args) {
    for (std::string &arg : args) {
      for (auto [placeholder, value] : {std::pair<const char *, const std::string *>{"{small}", &small_},
                                        {"{empty}", &empty_}, {"{missing}", &missing_}}) {
        const size_t at = arg.find(placeholder);
        if (at != std::string::npos) arg.replace(at, std::string(placeholder).size(), *value);
      }
    }
    args.insert(args.begin(), "cert-op");
    return args;
  }

  static inline std::string small_, empty_, missing_;
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  const char *message_mentions;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class CertOpUsageTest : public CertOpTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CertOpUsageTest, ExitsTwoWithOneLineOnStderr) {
  const Outcome outcome = RunCertOp(Args(GetParam().args));
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().message_mentions), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    CertOp, CertOpUsageTest,
    ::testing::Values(
        UsageCase{"NoOp", {"--data", "{small}"}, "missing option --op"},
        UsageCase{"NoData", {"--op", "0"}, "missing option --data"},
        UsageCase{"DataFileMissing", {"--op", "0", "--data", "{missing}"}, "cannot read '"},
        UsageCase{"OpPastAByte", {"--op", "256", "--data", "{small}"}, "--op is an 8-bit value"},
        UsageCase{"OpNegative", {"--op", "-1", "--data", "{small}"}, "bad --op '-1'"},
        UsageCase{"TwoInputs", {"--op", "1", "--data", "{small}", "--input-hex", "00", "--input-null"},
                  "at most one of --input-hex, --input-file and --input-null"},
        UsageCase{"OddHex", {"--op", "1", "--data", "{small}", "--input-hex", "abc"}, "even number of hex digits"},
        UsageCase{"NotHex", {"--op", "1", "--data", "{small}", "--input-hex", "0g"}, "--input-hex is not hex"},
        UsageCase{"NullInputIntoABuffer", {"--op", "9", "--data", "{small}", "--input-null", "--output-buffer", "32"},
                  "cannot go with --output-buffer"},
        UsageCase{"BufferShorterThanInput",
                  {"--op", "1", "--data", "{small}", "--input-hex", "0011", "--output-buffer", "1"},
                  "smaller than the input"},
        // Code 9 writes 32 bytes wherever *Output points; a shorter buffer would be overrun.
        UsageCase{"KeyHashIntoShortBuffer", {"--op", "9", "--data", "{small}", "--input-hex", "00112233"},
                  "give --output-buffer 32"}),
    CaseName<UsageCase>);

// A run and the whole JSON line it must print.
struct RunCase {
  const char *name;
  std::vector<std::string> args;
  int exit_status;
  std::string (*expected)();
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class CertOpRunTest : public CertOpTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CertOpRunTest, PrintsTheResult) {
  const Outcome outcome = RunCertOp(Args(GetParam().args));
  EXPECT_EQ(outcome.exit_status, GetParam().exit_status) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, GetParam().expected() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Status, CertOpRunTest,
    ::testing::Values(
        RunCase{"NoneOnAnyBytes", {"--op", "0", "--data", "{small}"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":0}"; }},
        RunCase{"NoneKeepsTheInputSize", {"--op", "0", "--data", "{small}", "--input-hex", "0102"}, 0,
                [] { return std::string(kSuccess) + ",\"output_size\":2}"; }},
        RunCase{"EmptyData", {"--op", "0", "--data", "{empty}"}, 1,
                [] { return std::string(kNoData); }},
        // Codes past 19 reach the driver, which refuses them; a failure prints the status only.
        RunCase{"Code20", {"--op", "20", "--data", "{small}", "--output-buffer", "64"}, 1,
                [] { return std::string(kSecurityViolation); }},
        RunCase{"Code255", {"--op", "0xff", "--data", "{small}"}, 1, [] { return std::string(kSecurityViolation); }},
        RunCase{"SignerOfNoSignedData", {"--op", "2", "--data", "{small}"}, 1,
                [] { return std::string(kSecurityViolation); }}),
    CaseName<RunCase>);

}  // namespace
