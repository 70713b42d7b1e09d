// Sign-in endpoints of the test site. Routes are added to the router here, next to their state.
#include "router.h"

namespace vorda::test_site {

void register_auth_routes(Router&) {}

}  // namespace vorda::test_site
