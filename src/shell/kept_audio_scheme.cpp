/*
 * Answers audio requests from one window by running the supplied builder on a bounded thread pool.
 * The handler checks the window label before queuing, so a refused window never takes a place in
 * the queue. A worker then builds the response and answers through the responder that travelled
 * with the request. Copies of the handler share one pool and one builder.
 */
#include "shell/kept_audio_scheme.h"

#include <memory>

#include "shell/app.h"
#include "shell/bounded_pool.h"
#include "util/log.h"

namespace brindor::shell {

namespace {

constexpr std::string_view kTarget = "brindor::shell::kept_audio_scheme";
constexpr std::string_view kPoolName = "kept-audio";
constexpr int kForbidden = 403;
constexpr int kBusy = 503;
constexpr int kFailed = 500;

struct Job {
  Job(UriRequest r, UriResponder p) : request(std::move(r)), responder(std::move(p)) {}
  UriRequest request;
  UriResponder responder;
};

// Turns whatever the builder throws into a logged 500, so a failed build still answers the page.
void serve(const KeptAudioBuilder& build, Job& job) {
  try {
    job.responder.respond(build(job.request));
  } catch (const std::exception& e) {
    util::log::error(kTarget, "kept audio: building {} failed: {}", job.request.uri, e.what());
    job.responder.respond(UriResponse::empty(kFailed));
  } catch (...) {
    util::log::error(kTarget, "kept audio: building {} failed", job.request.uri);
    job.responder.respond(UriResponse::empty(kFailed));
  }
}

}  // namespace

UriSchemeHandler make_kept_audio_scheme(KeptAudioBuilder build, KeptAudioPoolOptions options) {
  auto pool = std::make_shared<BoundedPool>(std::string(kPoolName), options.threads, options.queue_capacity);
  auto builder = std::make_shared<KeptAudioBuilder>(std::move(build));
  return [pool, builder](AppHandle, UriRequest request, UriResponder responder) {
    if (request.window_label != kKeptAudioWindow) {
      responder.respond(UriResponse::empty(kForbidden));
      return;
    }
    auto job = std::make_shared<Job>(std::move(request), std::move(responder));
    // The queued closure shares the job, so after a refused submit the responder is still
    // reachable here.
    if (!pool->try_submit([builder, job] { serve(*builder, *job); })) {
      job->responder.respond(UriResponse::empty(kBusy));
    }
  };
}

}  // namespace brindor::shell
