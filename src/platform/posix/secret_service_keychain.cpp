/*
 * Stores, reads and deletes secrets through libsecret, turning its asynchronous calls into
 * blocking ones with a time limit. Each public operation first takes the session's lock and makes
 * its private context the thread's default, then starts calls through await() and collects each
 * outcome with the matching finish function. The service connection is shared by all operations,
 * opened when first needed and dropped after most failed calls, so that a later operation starts
 * afresh. Failures come back as a KeychainError naming the step and the reason.
 */
#include "platform/posix/secret_service_keychain.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace brindor::platform::posix {

namespace {

// These names, like the schema name and content type, are handed to C functions through data(), so
// they must stay string literals, which end in a zero byte.
constexpr std::string_view kServiceAttr = "service";
constexpr std::string_view kAccountAttr = "account";
constexpr std::string_view kContentType = "text/plain";
constexpr std::string_view kLabel = "{} ({})";
constexpr std::string_view kFailed = "secret service: {}: {}";
constexpr std::string_view kTimedOut = "the service did not answer within {} ms";
constexpr std::string_view kLocked = "the keyring is locked";
constexpr std::string_view kNoSecret = "the item's secret was not delivered";
constexpr std::string_view kNoDefault = "there is no default keyring";
constexpr std::string_view kNoBus = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";

// With SECRET_SCHEMA_NONE the schema's name takes part in matching too, so items of another schema
// with equal attributes are not found. The null name ends the attribute list.
const SecretSchema kSchema = {
    SecretServiceKeychain::kSchemaName.data(),
    SECRET_SCHEMA_NONE,
    {
        {kServiceAttr.data(), SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kAccountAttr.data(), SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Owns both the list and one reference to each item in it. A null list is simply an empty result.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  explicit ItemList(GList* list) : items(list) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// For example, step "read" with kLocked gives "secret service: read: the keyring is locked".
KeychainError failure(std::string_view step, std::string_view why) {
  return KeychainError{fmt::format(fmt::runtime(kFailed), step, why)};
}

// The attribute table of one item; the strings must outlive the table.
struct Attributes {
  std::string service;
  std::string account;
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);

  // The table keeps bare pointers to the keys and values and frees none of them. Copying is
  // deleted because a copied table would still point into the first object's strings.
  Attributes(std::string_view s, std::string_view a) : service(s), account(a) {
    g_hash_table_insert(table, const_cast<char*>(kServiceAttr.data()), service.data());
    g_hash_table_insert(table, const_cast<char*>(kAccountAttr.data()), account.data());
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

// Whether a session bus is named, so that connecting never autolaunches one
// (GIO would start a bus of its own for a process that has an X display).
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Without an address, a socket named "bus" in the runtime directory counts as a session bus. A
  // variable that is set but empty is treated as unset.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus");
}

}  // namespace

// One private main context, on which every asynchronous call of ours runs and
// is waited for, so a call is bounded by a timeout source on that context.
struct SecretServiceKeychain::Session {
  // Held for a whole keychain operation. The methods below do not lock it themselves, so their
  // caller must hold it and have pushed the context.
  std::mutex mu;
  GMainContext* context = g_main_context_new();
  SecretService* service = nullptr;  // dropped after a failure, reopened on the next call
  std::chrono::milliseconds wait;

  explicit Session(std::chrono::milliseconds w) : wait(w) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The service is released with its own context as the default, and whatever is then ready on
  // that context is dispatched without blocking before the context goes.
  ~Session() {
    g_main_context_push_thread_default(context);
    if (service) g_object_unref(service);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // A finished asynchronous call: its result, or a timeout.
  struct Done {
    // Set even after a timeout, since the cancelled call completes too; the matching finish
    // function is then what collects its error.
    GPtr<GAsyncResult> result;
    bool timed_out = false;
  };

  // Runs start(cancellable, callback, data) with our context as the thread's
  // default and iterates it until the call completes; past `wait` the call is
  // cancelled, which completes it promptly.
  template <class Start>
  Done await(Start start) {
    struct State {
      GAsyncResult* result = nullptr;
      GCancellable* cancellable = g_cancellable_new();
      bool timed_out = false;
    } state;
    // GIO lends the result only for the length of the callback, so a reference is taken here,
    // which Done later owns.
    auto on_ready = [](GObject*, GAsyncResult* result, gpointer data) {
      static_cast<State*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    };
    // Only asks for cancellation and does not end the wait. The loop below goes on until the
    // call's own callback has run, so no callback can arrive later and write to a state that has
    // left the stack.
    auto on_timeout = [](gpointer data) -> gboolean {
      auto* s = static_cast<State*>(data);
      s->timed_out = true;
      g_cancellable_cancel(s->cancellable);
      return G_SOURCE_REMOVE;
    };
    // The limit applies to each await, not to an operation: with a wait of 2000 ms, a read that
    // has to open the service and then search may take about 4000 ms.
    GSource* timer = g_timeout_source_new(static_cast<guint>(wait.count()));
    g_source_set_callback(timer, on_timeout, &state, nullptr);
    g_source_attach(timer, context);
    start(state.cancellable, +on_ready, &state);
    while (!state.result) g_main_context_iteration(context, TRUE);
    // The timer holds a pointer to the local state, so it must be gone before this returns. If it
    // has already fired, destroying it again does nothing, as our reference keeps it valid.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(state.cancellable);
    return Done{GPtr<GAsyncResult>(state.result), state.timed_out};
  }

  // The timeout is checked first because the error of a call we cancelled would only say that it
  // was cancelled.
  std::string explain(const Done& done, const ErrorPtr& error) const {
    if (done.timed_out) return fmt::format(fmt::runtime(kTimedOut), wait.count());
    return error ? error->message : "unknown error";
  }

  // The open service, opening it when needed.
  std::expected<SecretService*, KeychainError> open() {
    // The pointer is lent, not given: the session keeps the reference, and forget() ends it.
    if (service) return service;
    auto done = await([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    });
    GError* raw = nullptr;
    // On failure this stays null, so the next call tries to open again.
    service = secret_service_open_finish(done.result.get(), &raw);
    ErrorPtr error(raw);
    if (!service) return std::unexpected(failure("connect", explain(done, error)));
    return service;
  }

  // Forgets the service after a failure, so the next call reconnects (the
  // daemon may have restarted).
  void forget() {
    if (service) g_object_unref(service);
    service = nullptr;
  }

  // The items of our schema with these attributes, locked ones included,
  // with the secrets of unlocked ones loaded when asked.
  std::expected<std::shared_ptr<ItemList>, KeychainError> search(const Attributes& attrs, bool load_secrets) {
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    auto done = await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_search(*svc, &kSchema, attrs.table, static_cast<SecretSearchFlags>(flags), c, cb, data);
    });
    GError* raw = nullptr;
    GList* found = secret_service_search_finish(*svc, done.result.get(), &raw);
    ErrorPtr error(raw);
    // A timeout counts as a failure even if the finish function reports no error. A null list with
    // neither is a success that found nothing.
    if (error || done.timed_out) {
      forget();
      g_list_free_full(found, g_object_unref);
      return std::unexpected(failure("search", explain(done, error)));
    }
    return std::make_shared<ItemList>(found);
  }

  std::expected<GPtr<SecretCollection>, KeychainError> default_collection() {
    auto svc = open();
    if (!svc) return std::unexpected(svc.error());
    auto done = await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(*svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
    });
    GError* raw = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_finish(done.result.get(), &raw));
    ErrorPtr error(raw);
    if (error || done.timed_out) {
      forget();
      return std::unexpected(failure("find the default keyring", explain(done, error)));
    }
    // The service did answer here, only without a collection, so the connection is kept.
    if (!collection) return std::unexpected(failure("store", kNoDefault));
    return collection;
  }
};

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Session> session) : session_(std::move(session)) {}
SecretServiceKeychain::~SecretServiceKeychain() = default;

std::expected<std::unique_ptr<SecretServiceKeychain>, KeychainError> SecretServiceKeychain::connect(
    std::chrono::milliseconds wait) {
  if (!session_bus_named()) return std::unexpected(failure("connect", kNoBus));
  auto session = std::make_unique<Session>(wait);
  {
    // The inner block ends the lock before the session can be destroyed on the failure path; a
    // mutex must not be destroyed while held.
    std::lock_guard lock(session->mu);
    g_main_context_push_thread_default(session->context);
    auto opened = session->open();
    g_main_context_pop_thread_default(session->context);
    if (!opened) return std::unexpected(opened.error());
  }
  return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(session)));
}

namespace {

// Holds the session's lock with its context as this thread's default.
class OnContext {
 public:
  explicit OnContext(SecretServiceKeychain::Session& s);
  ~OnContext();
  OnContext(const OnContext&) = delete;
  OnContext& operator=(const OnContext&) = delete;

 private:
  // Declared first so that the lock is taken before the context is pushed, and released only after
  // the destructor has popped it.
  std::lock_guard<std::mutex> lock_;
  GMainContext* context_;
};

}  // namespace

OnContext::OnContext(SecretServiceKeychain::Session& s) : lock_(s.mu), context_(s.context) {
  g_main_context_push_thread_default(context_);
}
OnContext::~OnContext() { g_main_context_pop_thread_default(context_); }

// Returns the secret of the first unlocked match. A locked match is passed over but remembered:
// one locked and one unlocked item give the unlocked one's secret, a locked item alone gives an
// error, and no item at all gives an empty optional.
std::expected<std::optional<std::string>, KeychainError> SecretServiceKeychain::read(std::string_view service,
                                                                                     std::string_view account) {
  Session& s = *session_;
  OnContext on(s);
  Attributes attrs(service, account);
  auto found = s.search(attrs, true);
  if (!found) return std::unexpected(found.error());
  bool locked = false;
  for (GList* l = (*found)->items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::unexpected(failure("read", kNoSecret));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The length is passed on explicitly, so zero bytes inside a secret survive. The copy is made
    // before the value is released.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }
  if (locked) return std::unexpected(failure("read", kLocked));
  return std::optional<std::string>();
}

// The keyring's lock is checked before anything is created, so a locked one is reported as such.
std::expected<void, KeychainError> SecretServiceKeychain::write(std::string_view service, std::string_view account,
                                                                std::string_view secret) {
  Session& s = *session_;
  OnContext on(s);
  auto collection = s.default_collection();
  if (!collection) return std::unexpected(collection.error());
  if (secret_collection_get_locked(collection->get())) return std::unexpected(failure("store", kLocked));
  Attributes attrs(service, account);
  const std::string label = fmt::format(fmt::runtime(kLabel), account, service);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType.data());
  // The lambda captures locals by reference, which holds because await() returns only once the
  // call has completed. With the replace flag, a second write for the same service and account
  // overwrites the first item instead of adding another.
  auto done = s.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_item_create(collection->get(), &kSchema, attrs.table, label.c_str(), value, SECRET_ITEM_CREATE_REPLACE, c,
                       cb, data);
  });
  secret_value_unref(value);
  GError* raw = nullptr;
  GPtr<SecretItem> item(secret_item_create_finish(done.result.get(), &raw));
  ErrorPtr error(raw);
  // The item decides, not the timer: a creation that completed although the limit had passed still
  // counts as stored.
  if (!item) {
    s.forget();
    return std::unexpected(failure("store", s.explain(done, error)));
  }
  return {};
}

// Deletes every match one after another, and finding none is a success. The first locked item or
// failed deletion ends the loop, and earlier deletions stand: with three items and the second
// locked, the first is gone and the third remains.
std::expected<void, KeychainError> SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  Session& s = *session_;
  OnContext on(s);
  Attributes attrs(service, account);
  // Deleting needs no secrets, so they are not loaded.
  auto found = s.search(attrs, false);
  if (!found) return std::unexpected(found.error());
  for (GList* l = (*found)->items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) return std::unexpected(failure("remove", kLocked));
    auto done = s.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_item_delete(item, c, cb, data);
    });
    GError* raw = nullptr;
    const bool deleted = secret_item_delete_finish(item, done.result.get(), &raw);
    ErrorPtr error(raw);
    if (!deleted) {
      s.forget();
      return std::unexpected(failure("remove", s.explain(done, error)));
    }
  }
  return {};
}

}  // namespace brindor::platform::posix
