// The page grants against what the pages really call and what the shell
// really routes. The pages' sources (web/src) are read as text: each window's
// view and the frame every page runs in are followed through their relative
// imports, and every string in them that names a command counts as a call of
// that window (a name kept in a table and called later counts too). A name
// built at run time from pieces could not be checked, so none may be.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/startup/startup_steps.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "shell/builtin_plugins.h"
#include "shell/log_plugin.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/runtime.h"
#include "webui/capabilities.h"
#include "webui/context.h"

namespace brindor::app {
namespace {

namespace fs = std::filesystem;

fs::path web_src() { return testing::source_dir() / "web" / "src"; }

// The file each view of the page starts from.
const std::map<std::string, fs::path>& view_roots() {
  static const std::map<std::string, fs::path> roots{
      {"crash", "views/crash/CrashView.tsx"},
      {"gallery-label", "views/galleryLabel/GalleryLabel.tsx"},
      {"hud", "hud/hud_page.tsx"},
      {"manage", "views/manage/ManageFrame.tsx"},
      {"settings", "views/settings/SettingsView.tsx"},
      {"setup", "views/setup/SetupView.tsx"},
      {"updater", "views/updater/UpdaterView.tsx"},
  };
  return roots;
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<fs::path> resolve(const fs::path& from, const std::string& spec) {
  const fs::path base = (from.parent_path() / spec).lexically_normal();
  for (const auto& candidate : {base, fs::path(base.string() + ".ts"), fs::path(base.string() + ".tsx"),
                                base / "index.ts", base / "index.tsx"}) {
    if (fs::is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Every source file reached from `start` through relative imports, not
// entering the files in `stops` (other than `start` itself).
std::set<fs::path> reached(const fs::path& start, const std::set<fs::path>& stops) {
  static const std::regex kImport(R"re((?:from|import)\s*\(?\s*["'](\.[^"']+)["'])re");
  std::set<fs::path> seen;
  std::vector<fs::path> todo{start};
  while (!todo.empty()) {
    const fs::path file = todo.back();
    todo.pop_back();
    if (seen.contains(file) || (file != start && stops.contains(file))) continue;
    seen.insert(file);
    if (file.extension() != ".ts" && file.extension() != ".tsx") continue;
    const std::string text = read(file);
    for (std::sregex_iterator it(text.begin(), text.end(), kImport), end; it != end; ++it) {
      if (auto next = resolve(file, (*it)[1].str())) todo.push_back(*next);
    }
  }
  return seen;
}

struct Sources {
  std::set<std::string> strings;  // every quoted text
  std::vector<std::string> faults;  // what could not be checked, "file: why"
};

// The quoted texts of the files, and the call sites whose command name is not a plain text.
Sources strings_of(const std::set<fs::path>& files) {
  static const std::regex kQuoted(R"re("((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')re");
  static const std::regex kBuiltName(R"re((?:callCommand|sendCommand|callCoded|invoke)\s*(?:<[^>()]*>)?\(\s*`)re");
  static const std::regex kJoinedName(R"re(["']([a-z][a-z0-9]*_|plugin:[a-z-]*\|?)["']\s*\+)re");
  Sources out;
  for (const auto& file : files) {
    if (file.extension() != ".ts" && file.extension() != ".tsx") continue;
    const std::string text = read(file);
    for (std::sregex_iterator it(text.begin(), text.end(), kQuoted), end; it != end; ++it) {
      out.strings.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    const auto where = fs::relative(file, web_src()).string();
    if (std::regex_search(text, kBuiltName)) out.faults.push_back(where + ": a command name written as a template");
    std::smatch joined;
    if (std::regex_search(text, joined, kJoinedName)) {
      out.faults.push_back(where + ": a command name joined from \"" + joined[1].str() + "\"");
    }
  }
  return out;
}

// Full name -> topic of every application command.
std::map<std::string, std::string> command_topics() {
  auto table = commands::build_command_table({platform::Platform::make_sim()});
  std::map<std::string, std::string> topics;
  for (const auto* row : table->rows()) topics.emplace(std::string(row->name), std::string(row->topic));
  return topics;
}

struct Called {
  std::set<std::string> builtins;
  std::map<std::string, std::set<std::string>> by_topic;  // topic -> commands
};

Called called_by(const std::set<fs::path>& files, const std::map<std::string, std::string>& topics,
                 std::vector<std::string>& faults) {
  auto sources = strings_of(files);
  faults.insert(faults.end(), sources.faults.begin(), sources.faults.end());
  Called called;
  for (const auto& text : sources.strings) {
    static const std::regex kBuiltin(R"re(plugin:[a-z-]+\|[a-z_]+)re");
    if (std::regex_match(text, kBuiltin)) called.builtins.insert(text);
    if (auto it = topics.find(text); it != topics.end()) called.by_topic[it->second].insert(text);
  }
  return called;
}

std::set<fs::path> view_root_files() {
  std::set<fs::path> files;
  for (const auto& [view, root] : view_roots()) files.insert(web_src() / root);
  return files;
}

// The window values the page draws a view of its own for (OWN_VIEWS), and the HUD.
std::set<std::string> page_views() {
  const std::string text = read(web_src() / "page.tsx");
  static const std::regex kOwnViews(R"re(OWN_VIEWS\s*=\s*\[([^\]]*)\])re");
  std::smatch list;
  std::set<std::string> views{"hud"};
  if (!std::regex_search(text, list, kOwnViews)) return {};
  const std::string inner = list[1].str();
  static const std::regex kName(R"re("([^"]+)")re");
  for (std::sregex_iterator it(inner.begin(), inner.end(), kName), end; it != end; ++it) views.insert((*it)[1].str());
  return views;
}

TEST(PageGrants, EveryViewOfThePageHasItsRootHereAndAWindowThatDrawsIt) {
  ASSERT_TRUE(fs::is_directory(web_src())) << web_src();
  std::set<std::string> known;
  for (const auto& [view, root] : view_roots()) {
    known.insert(view);
    EXPECT_TRUE(fs::is_regular_file(web_src() / root)) << root;
  }
  EXPECT_EQ(page_views(), known) << "a view was added to page.tsx or left it";
  std::set<std::string> drawn;
  for (const auto& grant : webui::window_grants()) {
    EXPECT_TRUE(known.contains(std::string(grant.view))) << grant.label << " draws " << grant.view;
    drawn.insert(std::string(grant.view));
  }
  EXPECT_EQ(drawn, known);
}

// Each window is granted what its pages call and nothing they do not.
TEST(PageGrants, EachWindowIsGrantedExactlyWhatItsPagesCall) {
  const auto topics = command_topics();
  ASSERT_FALSE(topics.empty());
  const auto stops = view_root_files();
  const auto frame = reached(web_src() / "main.tsx", stops);
  ASSERT_TRUE(frame.contains(web_src() / "frame" / "commands.ts")) << "the frame's files were not followed";
  std::vector<std::string> faults;
  for (const auto& grant : webui::window_grants()) {
    SCOPED_TRACE(std::string(grant.label));
    const auto root = view_roots().find(std::string(grant.view));
    ASSERT_NE(root, view_roots().end());
    auto files = reached(web_src() / root->second, stops);
    files.insert(frame.begin(), frame.end());
    const auto called = called_by(files, topics, faults);

    const std::set<std::string> builtins(grant.builtins.begin(), grant.builtins.end());
    EXPECT_EQ(builtins, called.builtins) << "the built-ins granted differ from those its pages call";

    const std::set<std::string> granted_topics(grant.topics.begin(), grant.topics.end());
    const std::set<std::string> granted_names(grant.commands.begin(), grant.commands.end());
    std::set<std::string> called_names;
    for (const auto& [topic, names] : called.by_topic) {
      called_names.insert(names.begin(), names.end());
      if (granted_topics.contains(topic)) continue;
      for (const auto& name : names) {
        EXPECT_TRUE(granted_names.contains(name)) << "its pages call " << name << " (topic " << topic
                                                  << "), which is not granted";
      }
    }
    for (const auto& topic : granted_topics) {
      EXPECT_TRUE(called.by_topic.contains(topic)) << "granted topic " << topic << " that no page of it calls";
    }
    for (const auto& name : granted_names) {
      EXPECT_TRUE(called_names.contains(name)) << "granted " << name << ", which no page of it calls";
      const auto topic = topics.find(name);
      ASSERT_NE(topic, topics.end()) << "granted " << name << ", which the command table does not have";
      EXPECT_FALSE(granted_topics.contains(topic->second)) << name << " is granted twice, by name and by topic";
    }
  }
  std::sort(faults.begin(), faults.end());
  faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Pages of the HUD ask for the state, and nothing of the dictionary; a page of
// the crash report asks for the report. Shows that the reading above finds
// calls at all, whatever the table says.
TEST(PageGrants, TheReadingFindsKnownCallsOfKnownViews) {
  const auto topics = command_topics();
  const auto stops = view_root_files();
  std::vector<std::string> faults;
  const auto hud = called_by(reached(web_src() / "hud/hud_page.tsx", stops), topics, faults);
  EXPECT_TRUE(hud.by_topic.contains("dictation_clipboard_hud"));
  EXPECT_FALSE(hud.by_topic.contains("dictionary"));
  const auto crash = called_by(reached(web_src() / "views/crash/CrashView.tsx", stops), topics, faults);
  ASSERT_TRUE(crash.by_topic.contains("crash_report_stats_updates"));
  EXPECT_TRUE(crash.by_topic.at("crash_report_stats_updates").contains("crash_report_prompt"));
  const auto manage = called_by(reached(web_src() / "views/manage/ManageFrame.tsx", stops), topics, faults);
  EXPECT_TRUE(manage.builtins.contains("plugin:app|version"));
  EXPECT_TRUE(manage.builtins.contains("plugin:process|restart"));
}

// The reading over a small page of its own: names kept in a table, passed to
// a helper or written as the call's argument all count; a name put together
// at run time is reported, since no grant could be checked against it.
TEST(PageGrants, TheReadingCountsTabledNamesAndReportsBuiltOnes) {
  testing::TempHome home;
  const fs::path dir = home.path() / "page";
  fs::create_directories(dir / "parts");
  testing::write_file(dir / "root.tsx",
                      "import { ROWS } from \"./parts/rows\";\n"
                      "const go = (row: number) => callCommand(ROWS[row]);\n"
                      "callCommand<void>(\"plugin:window|show\");\n");
  testing::write_file(dir / "parts" / "rows.ts",
                      "export const ROWS = [\"dict_list\", 'get_state'];\n"
                      "sendCommand(`dict_${kind}`);\n");
  testing::write_file(dir / "parts" / "joined.ts", "callCommand(\"recordings_\" + verb);\n");
  testing::write_file(dir / "unreached.ts", "callCommand(\"delete_history_entry\");\n");
  const auto files = reached(dir / "root.tsx", {});
  EXPECT_EQ(files, (std::set<fs::path>{dir / "root.tsx", dir / "parts" / "rows.ts"}));
  std::vector<std::string> faults;
  const auto called = called_by(files, command_topics(), faults);
  EXPECT_EQ(called.builtins, std::set<std::string>{"plugin:window|show"});
  ASSERT_TRUE(called.by_topic.contains("dictionary"));
  EXPECT_EQ(called.by_topic.at("dictionary"), std::set<std::string>{"dict_list"});
  EXPECT_EQ(called.by_topic.at("core"), std::set<std::string>{"get_state"});
  EXPECT_FALSE(called.by_topic.contains("history"));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("a command name written as a template"), std::string::npos) << faults[0];
  faults.clear();
  (void)called_by({dir / "parts" / "joined.ts"}, command_topics(), faults);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("joined from \"recordings_\""), std::string::npos) << faults[0];
}

// A shell as the application builds it: its plugins, its context and gate, the real command table.
void start_application_shell(shell::test::RunningShell& shell, std::shared_ptr<util::log::CaptureSink> log) {
  core::paths::init(std::string(core::bundle::kDeveloperId));
  auto table = commands::build_command_table({platform::Platform::make_sim()});
  shell::Builder builder;
  builder.plugin(std::make_unique<shell::LogPlugin>(shell::LogConfig{{log}, util::log::Level::Info}));
  builder.plugin(std::make_unique<shell::ProcessPlugin>());
  builder.plugin(std::make_unique<shell::GlobalShortcutPlugin>());
  builder.plugin(std::make_unique<shell::DialogPlugin>());
  builder.invoke_handler(std::make_shared<commands::Dispatcher>(table, std::make_shared<util::Runtime>()));
  shell.build(builder, startup::shell_context(webui::generate_context(std::string(core::bundle::kDeveloperId)), table));
  shell.start();
}

// What one call from a window's page is answered, through the headless front end.
shell::InvokeReply page_call(shell::test::RunningShell& shell, const std::string& label, const std::string& command) {
  auto answer = std::make_shared<std::promise<shell::InvokeReply>>();
  auto reply = answer->get_future();
  shell.front.page_invoke(shell::InvokeCall{command, util::Json::object(), label,
                                            shell::Responder(command, [answer](shell::InvokeReply r) {
                                              answer->set_value(std::move(r));
                                            }),
                                            std::string(shell::kPageOrigin)});
  return reply.get();
}

// A page's call of a command its window is not granted is refused with the
// refusal text and a log line, and nothing of it runs; the same command from
// the window whose pages call it is answered by the dispatcher.
TEST(PageGrants, APageCallOfAnotherWindowsCommandIsRefusedAndLogged) {
  testing::TempHome home;
  auto log = std::make_shared<util::log::CaptureSink>();
  shell::test::RunningShell shell;
  start_application_shell(shell, log);
  const struct {
    std::string label;
    std::string command;
  } refused[] = {
      {"hud", "dict_list"}, {"updater", "history_trash_list"}, {"crash-prompt", "updater_check"},
      {"setup", "plugin:process|restart"}, {"dev-gallery-label", "recordings_list"},
  };
  for (const auto& call : refused) {
    SCOPED_TRACE(call.label + " " + call.command);
    const auto reply = page_call(shell, call.label, call.command);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().value(), util::Json("Command " + call.command + " not allowed by ACL"));
    EXPECT_TRUE(log->contains("shell: refused " + call.command + " from window " + call.label + " at brindor://localhost"))
        << fmt::format("{}", fmt::join(log->messages(), "\n"));
  }
  // A name that would write a line of its own is quoted in the log.
  const auto forged = page_call(shell, "hud", "plugin:menu|new\n2026-01-01T00:00:00.000Z[INFO][brindor] forged");
  ASSERT_FALSE(forged.has_value());
  EXPECT_TRUE(log->contains(R"(shell: refused "plugin:menu|new\n2026-01-01T00:00:00.000Z[INFO][brindor] forged" from window hud)"))
      << fmt::format("{}", fmt::join(log->messages(), "\n"));
  for (const auto& message : log->messages()) EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  const auto granted = page_call(shell, "manage", "is_dev_build");
  EXPECT_TRUE(granted.has_value()) << granted.error().text();
  const auto unknown = page_call(shell, "hud", "no_such_command");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().value(), util::Json("Command no_such_command not found"));
  EXPECT_EQ(shell.run_events(), std::vector<std::string>{}) << "the refused restart never ran";
  shell.stop();
}

// Every built-in a window is granted reaches a handler of the shell the
// application builds: none answers "Command {} not found". Each is asked from
// a window it is granted to, through the application's own gate.
TEST(PageGrants, EveryGrantedBuiltinIsRouted) {
  testing::TempHome home;
  shell::test::RunningShell shell;
  start_application_shell(shell, std::make_shared<util::log::CaptureSink>());
  std::vector<std::pair<std::string, std::string>> asks;  // label, command; the process module last
  for (const auto command : webui::granted_builtins()) {
    for (const auto& grant : webui::window_grants()) {
      if (!std::binary_search(grant.builtins.begin(), grant.builtins.end(), command)) continue;
      asks.emplace_back(std::string(grant.label), std::string(command));
      break;
    }
  }
  std::stable_partition(asks.begin(), asks.end(), [](const auto& a) { return !a.second.starts_with("plugin:process|"); });
  ASSERT_EQ(asks.size(), webui::granted_builtins().size()) << "a built-in is granted to no window";
  for (const auto& [label, command] : asks) {
    auto reply = shell.handle().invoke(label, command, util::Json::object()).get();
    if (reply) continue;
    const auto value = reply.error().value();
    const std::string error = value.is_string() ? value.get<std::string>() : reply.error().text();
    EXPECT_NE(error, "Command " + command + " not found") << label;
    EXPECT_NE(error, "Command " + command + " not allowed by ACL") << label;
  }
  shell.stop();
}

// The gate the application builds: a page's call of another window's command
// is refused with the refusal text and never reaches the dispatcher; the same
// call from the window that owns it, or from the application itself, runs.
TEST(PageGrants, TheGateTheApplicationBuildsFindsEachCommandsTopic) {
  testing::TempHome home;
  auto table = commands::build_command_table({platform::Platform::make_sim()});
  ASSERT_NE(table->find("dict_list"), nullptr);
  const auto gate = startup::shell_context(webui::generate_context(std::string(core::bundle::kDeveloperId)), table).call_gate;
  ASSERT_TRUE(gate);
  const std::string_view local = shell::kPageOrigin;
  EXPECT_EQ(gate("dict_list", shell::Caller{"hud", local, true}), "Command dict_list not allowed by ACL");
  EXPECT_EQ(gate("delete_history_entry", shell::Caller{"updater", local, true}),
            "Command delete_history_entry not allowed by ACL");
  EXPECT_EQ(gate("dict_list", shell::Caller{"manage", local, true}), std::nullopt);
  EXPECT_EQ(gate("dict_list", shell::Caller{"hud", local, false}), std::nullopt);
  EXPECT_EQ(gate("no_such_command", shell::Caller{"hud", local, true}), std::nullopt) << "the dispatcher answers it";
  EXPECT_EQ(gate("plugin:process|restart", shell::Caller{"settings", local, true}),
            "Command plugin:process|restart not allowed by ACL");
}

}  // namespace
}  // namespace brindor::app
