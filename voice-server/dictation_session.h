#pragma once
// The dictation WebSocket: one session per upgraded connection.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "voice-server/http_session.h"

namespace brindor::voice_server {

// Takes over the connection of `upgrade`, a WebSocket upgrade request.
void serve_dictation(boost::beast::tcp_stream stream, Shared& shared,
                     boost::beast::http::request<boost::beast::http::string_body> upgrade);

}  // namespace brindor::voice_server
