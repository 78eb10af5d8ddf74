/*
 * Returns the text of the macro GATESYNC_DEFAULT_BASE_URL as a C string.
 */
#include "sdk/default_origin.h"

namespace sdk {

const char* DefaultOrigin() { return GATESYNC_DEFAULT_BASE_URL; }

}  // namespace sdk
