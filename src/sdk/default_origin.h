// The gateway origin used when no base URL is configured; fixed at build time.
#pragma once

namespace sdk {

const char* DefaultOrigin();

}  // namespace sdk
