#include <velorin/control_site.h>

namespace velorin {

ControlSite::~ControlSite() = default;

} // namespace velorin
