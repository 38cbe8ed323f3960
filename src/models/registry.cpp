#include "models/registry.h"

#include <fmt/format.h>

#include <toml++/toml.h>

namespace brindor::models::registry {

namespace {

std::expected<std::string, std::string> required_text(const toml::table& t, std::string_view member,
                                                      std::string_view what) {
  const auto* node = t.get(member);
  if (!node) return std::unexpected(fmt::format("{} lacks {}", what, member));
  const auto* text = node->as_string();
  if (!text) return std::unexpected(fmt::format("{}.{} is not a text", what, member));
  return text->get();
}

std::expected<std::optional<std::string>, std::string> optional_text(const toml::table& t, std::string_view member,
                                                                     std::string_view what) {
  if (!t.get(member)) return std::nullopt;
  return required_text(t, member, what);
}

std::expected<bool, std::string> flag(const toml::table& t, std::string_view member, std::string_view key) {
  const auto* node = t.get(member);
  if (!node) return false;
  if (!node->as_boolean()) return std::unexpected(fmt::format("model {} {} is not true/false", key, member));
  return node->as_boolean()->get();
}

std::expected<File, std::string> read_file(const toml::node& node) {
  const auto* t = node.as_table();
  if (!t) return std::unexpected(std::string("model.files holds a value that is not a table"));
  auto path = required_text(*t, "path", "model.files");
  if (!path) return std::unexpected(path.error());
  auto sha = required_text(*t, "sha256", "model.files");
  if (!sha) return std::unexpected(sha.error());
  const auto* size = t->get("size");
  if (!size || !size->as_integer() || size->as_integer()->get() < 0)
    return std::unexpected(fmt::format("model.files {} lacks a size", *path));
  return File{*path, *sha, static_cast<uint64_t>(size->as_integer()->get())};
}

std::expected<Model, std::string> read_model(const toml::node& node) {
  const auto* t = node.as_table();
  if (!t) return std::unexpected(std::string("model holds a value that is not a table"));
  Model model;
  auto key = required_text(*t, "key", "model");
  if (!key) return std::unexpected(key.error());
  model.key = *key;
  const std::string what = fmt::format("model {}", model.key);
  auto revision = required_text(*t, "revision", what);
  if (!revision) return std::unexpected(revision.error());
  model.revision = *revision;
  auto tier = optional_text(*t, "tier", what);
  if (!tier) return std::unexpected(tier.error());
  model.tier = tier->value_or("");
  auto name = optional_text(*t, "display_name", what);
  if (!name) return std::unexpected(name.error());
  model.display_name = name->value_or(model.key);
  for (auto [member, field] : {std::pair{"default", &model.is_default}, std::pair{"shipped", &model.shipped},
                               std::pair{"bundled", &model.bundled}}) {
    auto value = flag(*t, member, model.key);
    if (!value) return std::unexpected(value.error());
    *field = *value;
  }
  if (const auto* disk = t->get("approx_disk_mb"); disk && disk->as_integer()) {
    model.approx_disk_mb = disk->as_integer()->get();
  }
  if (const auto* files = t->get("files")) {
    const auto* list = files->as_array();
    if (!list) return std::unexpected(fmt::format("model {} files is not a list", model.key));
    for (const auto& f : *list) {
      auto file = read_file(f);
      if (!file) return std::unexpected(file.error());
      model.files.push_back(std::move(*file));
    }
  }
  return model;
}

}  // namespace

std::expected<std::vector<Model>, std::string> parse(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(fmt::format("registry.toml: {}", e.description()));
  }
  std::vector<Model> models;
  const auto* node = doc.get("model");
  if (!node) return models;
  const auto* list = node->as_array();
  if (!list) return std::unexpected(std::string("registry.toml: model is not a list"));
  for (const auto& entry : *list) {
    auto model = read_model(entry);
    if (!model) return std::unexpected(fmt::format("registry.toml: {}", model.error()));
    models.push_back(std::move(*model));
  }
  return models;
}

}  // namespace brindor::models::registry
