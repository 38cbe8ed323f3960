/*
 * Starts python3 as a child with its standard output on a pipe, reads the pipe to its end, then
 * reaps the child and judges its exit status. Both string lists, arguments and environment, are
 * turned into null-terminated pointer arrays, and the strings have to stay unchanged until the
 * spawn call returns. Standard error is not redirected, so a script's traceback appears beside the
 * test's own output.
 */
#include "python_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace brindor::recordings::testing {

namespace {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // The "=" is part of the comparison, so an extra PATH replaces "PATH=..." but leaves
    // "PATHEXT=..." alone.
    for (const auto& [k, v] : extra) replaced = replaced || entry.starts_with(k + "=");
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// The answer points into the caller's strings, hence the non-const reference; adding to or
// destroying texts afterwards leaves dangling pointers.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string run_python(const std::string& script, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv_texts{"python3", "-c", script};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  auto env_texts = child_environment(env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("python3 could not start: ") + std::strerror(rc));
  }
  std::string text;
  char buf[4096];
  // read answers 0 only when no write end is open, which is why the parent closed its own copy
  // first; otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  // Waiting comes after reading: a child with more output than the pipe holds would block, and so
  // would a parent already waiting for it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python3 failed: " + text);
  return text;
}

}  // namespace brindor::recordings::testing
