#pragma once
// Set up once for the whole test program: a developer build identity (so the
// fake input is honoured), no fake input variables from the caller's shell,
// and whether any capture format was recorded before the first test.
namespace brindor::audio::testing {

bool format_was_empty_at_start();

}  // namespace brindor::audio::testing
