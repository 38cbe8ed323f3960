/*
 * Runs short Python scripts in a child process and returns what they print, so tests can compare
 * JSON with a second parser's view of it. The three readers share run_python, which collects
 * standard output and throws when Python exits with an error. Two of them parse that output as
 * JSON again, the third as a number.
 */
#include "py_json.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "platform/posix/process.h"

namespace brindor::history::test {

namespace {

constexpr const char* kJsonl =
    "import json, sys\n"
    "out = []\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    for raw in f.read().split(b'\\n'):\n"
    "        if not raw.strip():\n"
    "            continue\n"
    "        value = json.loads(raw.decode('utf-8'))\n"
    "        out.append({'keys': list(value.keys()), 'value': value})\n"
    "sys.stdout.write(json.dumps(out))\n";

// Python calls the hook for inner objects before outer ones, so the last list belongs to the top
// level. For {"a":{"b":1},"a":2} the lists are [b] and [a, a], and key a gives 2.
constexpr const char* kKeyCount =
    "import json, sys\n"
    "top = []\n"
    "def hook(pairs):\n"
    "    top.append([k for k, _ in pairs])\n"
    "    return dict(pairs)\n"
    "json.loads(sys.argv[1], object_pairs_hook=hook)\n"
    "sys.stdout.write(str(top[-1].count(sys.argv[2])))\n";

constexpr const char* kFile =
    "import json, sys\n"
    "with open(sys.argv[1], 'rb') as f:\n"
    "    sys.stdout.write(json.dumps(json.load(f)))\n";

std::string run_python(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  platform::posix::SpawnSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = args;
  spec.env = platform::posix::current_environment();
  spec.new_session = false;
  spec.stdout_fd = out[1];
  // The parent's write end is closed right after this, or read() would never see the end of the
  // output.
  auto child = platform::posix::spawn(spec);
  ::close(out[1]);
  if (!child) {
    ::close(out[0]);
    throw std::runtime_error("python3 could not start: " + child.error().message);
  }
  std::string text;
  char buf[4096];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  const auto status = child->wait();
  if (!status.code || *status.code != 0) throw std::runtime_error("python3 refused the input");
  return text;
}

}  // namespace

util::OrderedJson python_jsonl(const std::filesystem::path& path) {
  return util::OrderedJson::parse(run_python({"-c", kJsonl, path.string()}));
}

int python_key_count(const std::string& text, const std::string& key) {
  return std::stoi(run_python({"-c", kKeyCount, text, key}));
}

util::OrderedJson python_json_file(const std::filesystem::path& path) {
  return util::OrderedJson::parse(run_python({"-c", kFile, path.string()}));
}

}  // namespace brindor::history::test
