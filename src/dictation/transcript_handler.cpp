#include "dictation/transcript_handler.h"

namespace brindor::dictation {

void PasteIntoActiveApp::handle(const std::string&) {}

}  // namespace brindor::dictation
