// What the header of every web-service client builds on: the error and
// result records, the property members and the shared settings
// (client/service_settings.h), the polynomial, RapidJSON's forward
// declarations (the answers are parsed behind the client's source), and the
// matrix classes declared ahead (their header is heavy; only the clients'
// sources include it).
#pragma once

#include <rapidjson/fwd.h>

#include "client/client_error.h"
#include "client/client_result.h"
#include "client/property.h"
#include "client/service_settings.h"
#include "core/poly.h"

namespace liborv {
template <class T>
class QuboMatrix;
template <class T>
class IsingMatrix;
}  // namespace liborv
