#pragma once
// For .cpp files that run Asio objects (sockets, timers) on the shared runtime.
#include <boost/asio/io_context.hpp>

#include "util/runtime.h"

namespace brindor::util {

boost::asio::io_context& io_context_of(Runtime& runtime);

}  // namespace brindor::util
