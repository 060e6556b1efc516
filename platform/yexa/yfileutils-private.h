// Internal seams of the file utilities, for the library's own tests.
#pragma once

namespace yexa::internal {

// Called by the atomic whole-file write after the temporary file has been
// written and closed, just before it is renamed over the target. A non-zero
// result is taken as the errno of a failed step, so tests can check that a
// failure at that point keeps the old file and removes the temporary one.
using FileWriteFault = int (*)(const char* temp_path);
extern FileWriteFault file_set_contents_fault;

}  // namespace yexa::internal
