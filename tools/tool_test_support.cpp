/*
 * Runs programs for the tests and moves bytes between them and the test through files. RunProgram
 * sends a child's output to files in a directory the caller supplies, waits for it, and loads both
 * files with ReadFile. RunCryptosvc supplies a TempDir that lives just for the call, so its
 * results must be in memory before it returns.
 */
#include "tools/tool_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <fstream>
#include <iterator>

extern char **environ;

namespace tool_test {

// A file that cannot be opened reads as an empty string, with no failure raised.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Json::Value ParseJson(const std::string &text) {
  Json::Value value;
  std::istringstream in(text);
  std::string errors;
  // EXPECT does not stop the test, so the caller still gets a value back after a parse failure.
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << errors << "\n" << text;
  return value;
}

std::string Hex(const std::string &bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The unsigned loop variable keeps both indexes within 0 to 15; 0xAF gives "af".
  for (const unsigned char b : bytes) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}

TempDir::TempDir() {
  std::string pattern = ::testing::TempDir() + "tool_test_XXXXXX";
  // mkdtemp replaces the X's in place, so the new name is read from pattern after the call. On
  // failure the path stays empty.
  path_ = mkdtemp(pattern.data()) ? pattern + "/" : "";
  EXPECT_FALSE(path_.empty());
}

TempDir::~TempDir() {
  if (!path_.empty()) std::filesystem::remove_all(path_);
}

Outcome RunProgram(const std::string &program, std::vector<std::string> args, const std::string &dir) {
  const std::string out_path = dir + "run.out", err_path = dir + "run.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), program);
  std::vector<char *> argv;
  // The pointers refer into args, which must not change from here until the spawn.
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Outcome outcome;
  pid_t pid;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return outcome;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // A child killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137. This
  // keeps -1 free to mean that nothing was started.
  outcome.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  return outcome;
}

Outcome RunCryptosvc(const std::vector<std::string> &args) {
  const TempDir dir;
  const Outcome outcome = RunProgram(CRYPTOSVC_PATH, args, dir.path());
  if (outcome.exit_status < 0) ADD_FAILURE() << "cannot run " CRYPTOSVC_PATH;
  return outcome;
}

bool Available(const std::string &program, const std::string &dir) {
  // Only starting counts: a program that rejects the option with status 1 is still available.
  return RunProgram(program, {"--help"}, dir).exit_status >= 0 || RunProgram(program, {"--version"}, dir).exit_status >= 0;
}

}  // namespace tool_test
