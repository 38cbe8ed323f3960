/*
 * Runs one dictation WebSocket from the handshake to the close. Each frame read goes through
 * DictationProtocol; a completed exchange becomes a job that decodes the clip, while reading goes
 * on so that a client's leaving is noticed. The job does not touch the socket or the write queue:
 * it posts its frames to the stream's executor, where the handlers for reads, writes and the timer
 * also run. The atomic cancel_ is what the two sides share while decoding. The frames leave
 * through one queue, and the terminal frame, sent once, closes the connection after it.
 */
#include "voice-server/dictation_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "util/log.h"
#include "voice-server/dictation.h"
#include "voice-server/service.h"
#include "voice-server/wav.h"

namespace brindor::voice_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
// Between two frames of a session; a client sends its three frames at once.
constexpr auto kFrameWait = std::chrono::seconds(10);

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Must be owned by a shared_ptr before run() is called, since shared_from_this() needs an owner.
// Each pending handler and the decoding job hold a reference, and the session is destroyed when
// the last of them lets go.
class DictationSession : public std::enable_shared_from_this<DictationSession> {
 public:
  DictationSession(beast::tcp_stream stream, Shared& shared)
      : ws_(std::move(stream)), shared_(shared), timer_(ws_.get_executor()) {}

  ~DictationSession() { cancel_.store(true); }

  void run(http::request<http::string_body> req) {
    upgrade_ = std::move(req);
    // The handshake has a time limit, but the open connection has no idle timeout and sends no
    // pings: a client is rightly silent during a long decode. While frames are still due, the
    // frame timer does the guarding.
    ws_.set_option(websocket::stream_base::timeout{kRequestTimeout, websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    // Holds until the start frame has been accepted, so a large first message is refused by size
    // before it is parsed.
    ws_.read_message_max(kMaxControlFrameBytes);
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      // Returning without a new operation releases the last reference, which ends the session.
      if (ec) return;
      self->read_next();
    });
  }

 private:
  // Moves forward only: Reading to Decoding to Done, or straight from Reading to Done when a frame
  // is refused or late.
  enum class Phase { Reading, Decoding, Done };

  // Keeps one read pending in every phase, since Beast handles the peer's close frame only while a
  // read is running. The timer is armed only while frames are still due.
  void read_next() {
    if (phase_ == Phase::Reading) arm_frame_timer();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void arm_frame_timer() {
    timer_.expires_after(kFrameWait);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A cancelled wait arrives with ec set. The phase test covers an expiry that was already
      // queued when the last frame moved the session on.
      if (ec || self->phase_ != Phase::Reading) return;
      self->fail(kBadRequest, fmt::format("no end frame within {} s", kFrameWait.count()));
    });
  }

  void on_read(beast::error_code ec) {
    timer_.cancel();
    if (ec) {
      // The client closed or went away: a decode for it can stop.
      cancel_.store(true);
      if (ec == websocket::error::message_too_big) {
        util::log::warn(kLog, "ws: session={} refused a frame above the size limit", protocol_.session_id());
      }
      return;
    }
    const std::string frame = beast::buffers_to_string(buffer_.data());
    const bool text = ws_.got_text();
    // The frame has been copied out, and the buffer must be emptied here because async_read
    // appends to what it holds.
    buffer_.consume(buffer_.size());
    // Frames after the end or after a refusal are dropped before the protocol sees them, so a
    // repeated end cannot start a second decode.
    if (phase_ != Phase::Reading) return read_next();  // nothing more is expected; wait for the close

    auto outcome = text ? protocol_.on_text(frame) : protocol_.on_binary(frame);
    switch (outcome.step) {
      case DictationProtocol::Step::Fail: fail(outcome.code, outcome.message); break;
      case DictationProtocol::Step::Complete: begin_decoding(); break;
      // An accepted start frame raises the limit to 128 MiB for the next frame; the accepted audio
      // brings it back to 64 KiB.
      case DictationProtocol::Step::Continue:
        // Only the one audio frame may be large.
        ws_.read_message_max(protocol_.started() && text ? kMaxAudioFrameBytes : kMaxControlFrameBytes);
        break;
    }
    // Also reached after a refusal or the end frame; the phase has changed by then, so this read
    // runs without the timer.
    read_next();
  }

  void fail(std::string_view code, std::string message) {
    util::log::info(kLog, "ws: session={} refused: {}", protocol_.session_id(), message);
    shared_.service.counters().errors++;
    send_terminal(error_frame(protocol_.session_id(), code, message));
  }

  void begin_decoding() {
    // Set first, so that the read that follows neither arms the timer nor feeds the protocol.
    phase_ = Phase::Decoding;
    Service& service = shared_.service;
    service.counters().sessions++;
    const auto ended_at = std::chrono::steady_clock::now();
    auto samples = std::make_shared<std::vector<int16_t>>(protocol_.take_samples());
    const double audio_s = static_cast<double>(samples->size()) / kSampleRate;
    const Promise promise = promise_for(audio_s, service.env().time_scale);
    // Read once, so that the decode and all the frames of this session name the same model even if
    // the active one changes meanwhile.
    const std::string engine = service.active_key();
    const std::string session = protocol_.session_id();
    // Queued before the job is handed over, which puts "started" ahead of any progress or result.
    enqueue(started_frame(session, audio_s, promise, engine), false);

    // Counted from the end frame and not from the start of decoding, so time spent waiting for the
    // decoder uses up the promise too.
    const auto deadline = ended_at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(promise.deadline_s));
    const bool progress = protocol_.start().progress;
    const bool words = protocol_.start().words;
    const bool rewrite = protocol_.start().rewrite;
    // Capturing self keeps cancel_ alive for the raw pointer in the control, even when the client
    // has left long before the decode ends.
    shared_.jobs.run([self = shared_from_this(), samples, deadline, progress, words, rewrite, engine, session, ended_at,
                      promise, audio_s] {
      Service& service = self->shared_.service;
      DecodeControl control;
      control.deadline = deadline;
      control.cancel = &self->cancel_;
      control.stopping = &service.stopping();
      if (progress) {
        control.on_progress = [self, engine, session](const Progress& p) {
          // The frame is built here, but queued on the executor, because queue_ and writing_ have
          // no lock.
          net::post(self->ws_.get_executor(),
                    [self, frame = progress_frame(session, p, engine)] { self->enqueue(frame, false); });
        };
      }
      auto heard = service.transcribe(engine, Purpose::Dictation, *samples, control, rewrite);
      std::string frame;
      if (heard) {
        TranscriptFrame t{session, heard->text, ms_since(ended_at), heard->decode_ms, std::string(kBackend),
                          heard->model_state, heard->corrections};
        if (words) {
          // Unrewritten, the text is exactly the words heard.
          if (!rewrite) t.text = joined_words(heard->words);
          t.words = heard->words;
          t.engine = engine;
        }
        frame = transcript_frame(t);
        service.counters().transcripts++;
        // The word count is the number of spaces plus one: "one two three" has two spaces and
        // gives 3. An empty text is counted as 0.
        util::log::info(kLog, "ws: session={} audio={:.2f}s decoded in {:.0f}ms (waited {:.0f}ms) words={} corrections={}",
                        session, audio_s, heard->decode_ms, heard->wait_ms,
                        heard->text.empty() ? 0 : std::count(heard->text.begin(), heard->text.end(), ' ') + 1,
                        heard->corrections.size());
      } else {
        const auto& e = heard.error();
        service.counters().errors++;
        util::log::warn(kLog, "ws: session={} failed ({}): {}", session, e.code, e.message);
        if (e.code == "timeout") {
          // The message names the promised deadline, such as 14.0 s for a 4 s clip; the detail
          // adds the service's own wording.
          const std::string missed = fmt::format("no transcript within the {:.1f} s deadline", promise.deadline_s);
          frame = error_frame(session, e.code, missed, engine, fmt::format("{} ({})", missed, e.message));
        } else if (e.code == "cancelled") {
          // While the job runs, cancel_ is set only after a read or a write has failed, so a
          // client still there to read this has met a stopping server.
          frame = error_frame(session, "shutting_down", "voice-server stopped before the transcript", engine);
        } else {
          frame = error_frame(session, e.code, e.message, engine);
        }
      }
      net::post(self->ws_.get_executor(), [self, frame = std::move(frame)] { self->send_terminal(frame); });
    });
  }

  void send_terminal(std::string frame) {
    // Whichever transcript or error comes first wins; the client gets exactly one.
    if (terminal_sent_) return;
    terminal_sent_ = true;
    phase_ = Phase::Done;
    enqueue(std::move(frame), true);
  }

  // Beast allows one write at a time, so a frame that arrives during a write waits in the queue
  // and the write's handler picks it up.
  void enqueue(std::string frame, bool close_after) {
    if (closing_) return;
    queue_.push_back({std::move(frame), close_after});
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) return;
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front element, which must stay in place until the handler runs.
    // Adding to the back of a deque leaves that reference valid.
    ws_.async_write(net::buffer(queue_.front().first), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      const bool close_after = self->queue_.front().second;
      self->queue_.pop_front();
      if (ec) {
        // Nobody can receive the result any more, so the decode is told to stop and the waiting
        // frames are dropped.
        self->cancel_.store(true);
        self->queue_.clear();
        return;
      }
      if (close_after) {
        // Set before the close starts, so that a progress frame still on its way is not written
        // after the terminal one.
        self->closing_ = true;
        self->queue_.clear();
        self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        return;
      }
      self->write_next();
    });
  }

  // Declared before timer_, which takes its executor from this stream in the constructor; members
  // are initialised in the order of declaration.
  websocket::stream<beast::tcp_stream> ws_;
  Shared& shared_;
  net::steady_timer timer_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  DictationProtocol protocol_;
  Phase phase_ = Phase::Reading;
  // Atomic because the handlers set it while the decoding job reads it through the control.
  std::atomic<bool> cancel_{false};
  // The text of each frame, and whether to close the connection once it is written.
  std::deque<std::pair<std::string, bool>> queue_;
  bool writing_ = false;
  bool terminal_sent_ = false;
  bool closing_ = false;
};

}  // namespace

// Nobody keeps the pointer: the session lives on through the handlers it has pending.
void serve_dictation(beast::tcp_stream stream, Shared& shared, http::request<http::string_body> upgrade) {
  std::make_shared<DictationSession>(std::move(stream), shared)->run(std::move(upgrade));
}

}  // namespace brindor::voice_server
