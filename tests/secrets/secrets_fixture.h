#pragma once
// A temporary home with the settings folder inside it, an in-memory keychain
// installed for the store, and every log line captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::core::secrets::testing {

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest();
  ~SecretsTest() override;

  std::filesystem::path file() const { return settings_path(); }
  void write(std::string_view text) const;
  std::string read() const;
  std::string service() const;
  // Puts the cloud key straight into the keychain, as a new run finds it:
  // the store asks the keychain once and keeps the answer.
  void put_key(std::string_view key);
  // The keychain's cloud key item, if any.
  std::optional<std::string> stored_key() const;
  bool warned(std::string_view needle) const { return log_->contains(needle); }
  std::vector<std::string> messages() const { return log_->messages(); }

  paths::ScopedBundleId identity_{std::string(bundle::kProductionId)};
  brindor::testing::TempHome home_;
  platform::sim::SimKeychain keychain_;
  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
};

// The file as Python's tomllib reads it, as JSON with the file's key order.
util::OrderedJson python_view(const std::filesystem::path& path);

// Every field of the document, nested by table in declaration order; an
// unset value is null.
util::OrderedJson as_json(const Secrets& doc);

// A document with every key away from its default and every optional set,
// with texts that need escaping.
Secrets awkward_document();

}  // namespace brindor::core::secrets::testing
