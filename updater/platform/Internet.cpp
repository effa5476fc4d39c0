#include "platform/Internet.h"

namespace platform {

Internet::~Internet() = default;

} // namespace platform
