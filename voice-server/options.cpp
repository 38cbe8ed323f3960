/*
 * Turns the argument list and the environment into the values the server starts from, or into a
 * refusal text. parse_command_line hands the value after --bind to parse_bind, while
 * read_environment pulls its variables through whatever lookup it is given; process_environment
 * supplies the one backed by getenv. No state is kept between calls. A bad argument ends the parse
 * at once, whereas read_environment itself refuses only over the token and lets other values fall
 * back or stay unset.
 */
#include "voice-server/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "util/test_time_scale.h"

namespace brindor::voice_server {

namespace {

constexpr std::string_view kUsage = "usage: voice-server --bind 127.0.0.1:PORT";

// Empty items are dropped and spaces are kept: "a,,b," gives "a" and "b", and an empty text gives
// an empty list.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string item(text.substr(start, comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::expected<BindAddress, std::string> parse_bind(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(fmt::format("--bind {}: expected HOST:PORT", text));
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host != kLoopbackHost) {
    return std::unexpected(fmt::format("--bind {}: only {} is served", text, kLoopbackHost));
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
  // from_chars takes no sign or leading space, and the end check catches trailing text such as
  // "80x". 65536 still fits in unsigned, so the explicit range test has to reject it before the
  // cast to uint16_t would wrap it to 0.
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535) {
    return std::unexpected(fmt::format("--bind {}: port must be a number from 0 to 65535", text));
  }
  return BindAddress{std::string(host), static_cast<uint16_t>(value)};
}

std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args) {
  std::optional<BindAddress> bind;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--bind") return std::unexpected(fmt::format("unknown argument {}; {}", args[i], kUsage));
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("--bind needs a value; {}", kUsage));
    if (bind) return std::unexpected(fmt::format("--bind given twice; {}", kUsage));
    // The increment consumes the value, so the loop goes on at the next flag.
    auto parsed = parse_bind(args[++i]);
    if (!parsed) return std::unexpected(parsed.error());
    bind = *parsed;
  }
  if (!bind) return std::unexpected(std::string(kUsage));
  return CommandLine{*bind};
}

std::optional<std::filesystem::path> Environment::data_dir() const {
  // A bare file name has no parent path and falls through to the next choice.
  if (biasing_path && biasing_path->has_parent_path()) return biasing_path->parent_path();
  if (models_dir && models_dir->has_parent_path()) return models_dir->parent_path();
  return std::nullopt;
}

namespace {

// A descriptor number of at least 3 (0 to 2 are the standard streams).
std::optional<int> parse_fd(std::string_view text) {
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 3) return std::nullopt;
  return value;
}

}  // namespace

std::expected<Environment, std::string> read_environment(const EnvLookup& lookup) {
  Environment env;
  auto token = lookup("BRINDOR_SIDECAR_TOKEN");
  if (!token || token->empty()) return std::unexpected(std::string("BRINDOR_SIDECAR_TOKEN is not set"));
  env.token = *token;
  // value_or covers only an unset variable; one set to an empty text stays empty here, unlike the
  // key and the paths below, which treat empty as unset.
  env.backend = lookup("MERLOW_BACKEND").value_or("mlx_local");
  env.tier = lookup("MERLOW_MLX_TIER").value_or("balanced");
  if (auto key = lookup("MERLOW_MODEL_KEY"); key && !key->empty()) env.model_key = *key;
  if (auto dir = lookup("MERLOW_MODELS_DIR"); dir && !dir->empty()) env.models_dir = *dir;
  if (auto path = lookup("MERLOW_BIASING_PATH"); path && !path->empty()) env.biasing_path = *path;
  // Only the exact text "0" turns history off, and only "1" turns the test endpoints on.
  env.keep_history = lookup("MERLOW_KEEP_HISTORY").value_or("1") != "0";
  if (auto packs = lookup("MERLOW_VOCAB_PACKS")) env.vocab_packs = split_list(*packs);
  env.test_endpoints = lookup("MERLOW_TEST_ENDPOINTS").value_or("") == "1";
  env.time_scale = util::test_time_scale([&](std::string_view name) { return lookup(std::string(name).c_str()); });
  // An unusable descriptor number leaves the field empty and does not stop the start.
  if (auto fd = lookup("BRINDOR_SIDECAR_LIFE_FD")) env.life_line_fd = parse_fd(*fd);
  return env;
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied, because a later change to the environment may invalidate getenv's pointer. A
    // variable set to nothing yields an empty string, which callers can tell from an unset one.
    return std::string(value);
  };
}

}  // namespace brindor::voice_server
