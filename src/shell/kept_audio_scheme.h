#pragma once
// The kept-audio scheme "brindor-audio": only the management window may read
// kept audio. A request from any other window is answered at once with 403
// and an empty body. Requests from "manage" are built on a small fixed pool
// of threads with a bounded queue; a burst that finds the queue full is
// answered 503 with an empty body, at once. A builder that throws answers 500.
#include <cstddef>
#include <functional>
#include <string_view>

#include "shell/uri_scheme.h"

namespace brindor::shell {

inline constexpr std::string_view kKeptAudioScheme = "brindor-audio";
inline constexpr std::string_view kKeptAudioWindow = "manage";

// Builds the whole response of one request; may block (it reads files).
using KeptAudioBuilder = std::function<UriResponse(const UriRequest& request)>;

struct KeptAudioPoolOptions {
  size_t threads = 4;
  size_t queue_capacity = 64;
};

// Starts the pool's threads now (a thread that cannot start is fatal).
UriSchemeHandler make_kept_audio_scheme(KeptAudioBuilder build, KeptAudioPoolOptions options = {});

}  // namespace brindor::shell
