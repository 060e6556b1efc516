// Owner for a loaded module. C++ only; not part of the C header.
#pragma once

#include <yexa/ycxx.hpp>
#include <ymodule.h>

namespace y {

using ModulePtr = Owned<YModule, y_module_close>;

}  // namespace y
