#pragma once
// The replies of the "brindor-audio" scheme. Pages ask for
//   /pending/<id>.wav                    a failed clip
//   /mirror/<id>.wav                     a cancelled or rescued take
//   /archive/<session id>.wav            a history entry's clip
//   /recordings/<recording id>/<name>.m4a  meeting audio (developer builds)
// Only the path counts and it is not percent-decoded. Every reply starts with
// "Cache-Control: no-store" and lets the page origin read it and its range
// headers (the pages fetch the audio, since media elements cannot load the
// scheme); a ranged reply carries at most 1 MiB, a whole clip at most 16 MiB
// (a larger clip answers its first 1 MiB as a range).
//
// kept_audio/ serves the failed clips and kept takes to the management window over this scheme (respond, a
// pure function of the stores, the method, the path and the Range value) and exports one as a WAV file
// through a SavePanel (save_panel.h); it reads history/'s failed-clip store and mirror/'s stores under a
// reader claim.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kept_audio/layout.h"
#include "shell/uri_scheme.h"

namespace brindor::kept_audio {

struct Reply {
  uint16_t status = 200;
  shell::Headers headers;
  shell::RawBytes body;

  // The status with "Cache-Control: no-store" and the page origin's access alone, and no body.
  static Reply bare(uint16_t status);
};

inline constexpr uint64_t kMaxRangeBytes = 1'048'576;
inline constexpr uint64_t kMaxWholeBytes = 16'777'216;

// GET or HEAD of a path, with the request's Range value when it has one.
// Reads only the files the path names; holds the take's reader claim while it reads.
Reply respond(const Layout& layout, std::string_view method, std::string_view path,
              std::optional<std::string_view> range);

// The path of a scheme URI: after the authority, before any query or fragment.
std::string_view uri_path(std::string_view uri);
// The Range header's value when every byte is a tab or visible ASCII (0x20 to 0x7E).
std::optional<std::string> usable_range(const shell::UriRequest& request);

// One scheme request answered with respond over the given stores, or over the
// application's own (Layout::production).
shell::UriResponse http_response_in(const Layout& layout, const shell::UriRequest& request);
shell::UriResponse kept_audio_http_response(const shell::UriRequest& request);

}  // namespace brindor::kept_audio
