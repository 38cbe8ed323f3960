#pragma once
// Where a cloud vocabulary request goes. Developer builds with a Messages API
// key go direct; every build with a usable relay address goes through the
// relay; anything else has no route. Worked out anew on every call, so a key
// added or removed takes effect at the next command or run.
//
// The key never leaves the Route and its request header: it is not logged,
// put into an error text, a reply or a file.
//
// route works from RouteSources: bundle identifier, the keychain through SystemKeys over platform::Keychain,
// the endpoints, the key variable.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "rivozuv_cloud/endpoints.h"

namespace brindor::rivozuv_cloud {

// The keychain item of the developer's key: our service name, one fixed account.
inline constexpr std::string_view kKeychainService = "divevadez-ezadozaze";
inline constexpr std::string_view kKeychainAccount = "messages-api-key";
// Where a developer gives the key without the keychain.
inline constexpr std::string_view kKeyVariable = "ANTHROPIC_API_KEY";

// The feature names of the gate's refusal.
inline constexpr std::string_view kFeatureRivozuv = "Rivozuv";
inline constexpr std::string_view kFeatureReview = "Rivozuv vocabulary review";
inline constexpr std::string_view kFeatureDiscovery = "Rivozuv vocabulary discovery";

class Route {
 public:
  enum class Kind { None, Direct, Relay };

  static Route none() { return Route(Kind::None, {}); }
  static Route direct(std::string api_key) { return Route(Kind::Direct, std::move(api_key)); }
  static Route relay(std::string url) { return Route(Kind::Relay, std::move(url)); }

  Kind kind() const { return kind_; }
  // The trimmed, non-empty key of a direct route; empty otherwise.
  std::string_view api_key() const { return kind_ == Kind::Direct ? std::string_view(value_) : std::string_view(); }
  // The relay's address; empty otherwise.
  std::string_view relay_url() const { return kind_ == Kind::Relay ? std::string_view(value_) : std::string_view(); }

  bool operator==(const Route& other) const { return kind_ == other.kind_ && value_ == other.value_; }

 private:
  Route(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
};

// The direct route's key lookup.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The stored key text, untrimmed; none when there is none or it cannot be read.
  virtual std::optional<std::string> keychain() = 0;
};

// The key in the system keychain. A missing item and an unreadable keychain
// both answer none: the route then tries the next source.
class SystemKeys final : public KeySource {
 public:
  explicit SystemKeys(platform::Keychain& keychain) : keychain_(keychain) {}
  std::optional<std::string> keychain() override;

 private:
  platform::Keychain& keychain_;
};

// What the route choice reads.
struct RouteSources {
  std::string_view bundle_id;
  KeySource& keys;
  const Endpoints& endpoints;
  EnvLookup env;  // the key variable, read on every call
};

// Surrounding white space removed; none when nothing is left.
std::optional<std::string> clean_key(std::optional<std::string> text);

// The configured relay address without surrounding white space, when it is
// "https://" with something after it and no white space inside.
std::optional<std::string> usable_relay_url(std::string_view configured);

Route current_route(const RouteSources& sources);

// Admits developer builds without asking for a key, and other builds with a
// relay route; else "<feature> is only available in Brindor Dev.".
std::expected<void, std::string> require_rivozuv(std::string_view feature, const RouteSources& sources);

}  // namespace brindor::rivozuv_cloud
