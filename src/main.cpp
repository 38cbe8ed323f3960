// Process entry: takes no options of its own and runs the start-up sequence.
#include "app/startup.h"
#include "core/bundle.h"

#ifndef BRINDOR_BUNDLE
#error "each executable is built with its bundle identifier's name"
#endif

int main() {
  return brindor::app::run([] { return brindor::webui::generate_context(std::string(brindor::bundle::BRINDOR_BUNDLE)); });
}
