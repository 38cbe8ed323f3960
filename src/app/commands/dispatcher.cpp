/*
 * Looks a call up by its command name, runs the row's body and turns what comes back, or what is
 * thrown, into a resolve or a reject on the call's responder. find takes no lock, and a task on
 * the runtime still reads its row, so the table must be filled before calls come in. Sync rows
 * finish inside dispatch; the others run later from a closure that shares the table.
 */
#include "app/commands/dispatcher.h"

#include <fmt/format.h>

#include "app/app_context.h"
#include "util/fatal.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::app::commands {

namespace {
constexpr std::string_view kTarget = "brindor::commands";

bool length_can_name_a_command(size_t n) { return n >= kMinNameLength && n <= kMaxNameLength && n != 32; }
}  // namespace

void CommandTable::add(CommandRow row) {
  const auto n = row.name.size();
  // Tested first because n is the bucket index below, and because find answers null for a bad
  // length, which would pass here for a free name.
  if (!length_can_name_a_command(n)) util::fatal(fmt::format("command name {} has a length no command may have", row.name));
  if (find(row.name)) util::fatal(fmt::format("command {} is in the table twice", row.name));
  auto owned = std::make_unique<CommandRow>(std::move(row));
  // Both containers refer to the same heap row, so this pointer and those find gives out stay good
  // when a bucket grows. `list_history`, 12 bytes, lands in bucket 12.
  ordered_.push_back(owned.get());
  by_length_[n].push_back(std::move(owned));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  const auto n = name.size();
  if (!length_can_name_a_command(n)) return nullptr;
  for (const auto& row : by_length_[n]) {
    if (row->name == name) return row.get();
  }
  return nullptr;
}

void run_row(const CommandRow& row, shell::InvokeCall& call, const shell::AppHandle& app) {
  auto& responder = call.responder;
  try {
    auto args = Args::decode(row.name, row.args, call.payload);
    if (!args) {
      responder.reject(shell::Payload(args.error()));
      return;
    }
    std::shared_ptr<app::AppContext> ctx;
    // A row without this flag runs with a null ctx, so its body must not touch c.ctx.
    if (row.uses_context) {
      ctx = app.try_state<app::AppContext>();
      if (!ctx) {
        responder.reject(shell::Payload(fmt::format(
            "state not managed for field `ctx` on command `{}`. You must call `.manage()` before using this command",
            row.name)));
        return;
      }
    }
    Call c{app, call.window_label, *args, std::move(ctx)};
    auto reply = row.body(c);
    if (reply) responder.resolve(std::move(*reply));
    else responder.reject(std::move(reply.error()));
  } catch (const nlohmann::json::exception& e) {
    // The parser's own text ("[json.exception...] at line 1") is for the log, not the page.
    util::log::error(kTarget, "command {} failed: {}", row.name, e.what());
    responder.reject(shell::Payload(fmt::format("command {} failed", row.name)));
  } catch (const std::exception& e) {
    util::log::error(kTarget, "command {} failed: {}", row.name, e.what());
    responder.reject(shell::Payload(fmt::format("command {} failed: {}", row.name, e.what())));
  } catch (...) {
    util::log::error(kTarget, "command {} failed", row.name);
    responder.reject(shell::Payload(fmt::format("command {} failed", row.name)));
  }
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::shared_ptr<util::Runtime> runtime)
    : table_(std::move(table)), runtime_(std::move(runtime)) {}

bool Dispatcher::dispatch(shell::InvokeCall call, shell::AppHandle app) {
  const CommandRow* row = table_->find(call.command);
  if (!row) {
    call.responder.reject(shell::Payload(shell::command_not_found(call.command)));
    return false;
  }
  if (row->mode == Mode::Sync) {
    run_row(*row, call, app);
    return true;
  }
  // The table outlives every task: it is shared with the task.
  auto shared_call = std::make_shared<shell::InvokeCall>(std::move(call));
  // Captured copies are const in this lambda, so the call sits behind a shared_ptr to give run_row
  // a mutable one. row is a bare pointer that stays valid through the captured table.
  runtime_->spawn_blocking([table = table_, row, shared_call, app] { run_row(*row, *shared_call, app); });
  return true;
}

}  // namespace brindor::app::commands
