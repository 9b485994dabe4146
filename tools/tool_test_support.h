// Helpers shared by the black-box tests of the cryptosvc binary: running a program, files in and out.
#ifndef TOOLS_TOOL_TEST_SUPPORT_H_
#define TOOLS_TOOL_TEST_SUPPORT_H_

#include <json/json.h>

#include <string>
#include <vector>

namespace tool_test {

// Inline, so that it is initialised before any test file's static objects that might use it.
inline const std::string kFixtures = std::string(CRYPTO_SOURCE_DIR) + "/pkcs7/fixtures/";

struct Outcome {
  int exit_status = -1;  // stays -1 when the program could not be started
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

// Lower-case hex of the bytes.
std::string Hex(const std::string &bytes);

// The JSON document in text; a test failure, naming the parser's complaint, when it is not one.
Json::Value ParseJson(const std::string &text);

// A directory of the test's own, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }  // ends with '/'

 private:
  std::string path_;
};

// Runs program (looked up in PATH when it has no '/') with args. stdout and stderr go to files in dir,
// read once the child has exited, so neither stream can stall the child.
Outcome RunProgram(const std::string &program, std::vector<std::string> args, const std::string &dir);

// Runs the cryptosvc under test in a directory of its own; failing to start it fails the test.
Outcome RunCryptosvc(const std::vector<std::string> &args);

// Whether program can be started at all, for skipping tests of tools the machine lacks.
bool Available(const std::string &program, const std::string &dir);

}  // namespace tool_test

#endif  // TOOLS_TOOL_TEST_SUPPORT_H_
