// The writing side of the test log stream (the layout is documented in
// yexa/ytestutils.h). Private to the core library and its tests.
#pragma once

#include <string>
#include <vector>

#include <yexa/ytestutils.h>

namespace ytest {

// One whole record. Strings that would push the record past
// Y_TEST_LOG_MAX_RECORD are cut; NUL bytes in them are replaced by '?', so
// that whatever a test reports is a record that the decoder accepts.
std::string log_encode(YTestLogType type, const std::vector<std::string>& strings,
                       const std::vector<double>& nums);

}  // namespace ytest
