#pragma once

#include <string>

namespace testsupport {

// Records a file of the running test: it is removed when the test passes and
// kept for inspection when it fails, so passing runs leave nothing behind in
// the shared temporary folder.
void removeWhenPassed(const std::string& path);

// Records a file that the tests of one process share: it is removed when the
// process exits normally.
void removeAtExit(const std::string& path);

} // namespace testsupport
