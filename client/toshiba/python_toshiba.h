// The pieces of the Toshiba SBM client's Python registration that live in
// separate units (to keep each unit's compile time down).
#pragma once

#include <pybind11/pybind11.h>

#include "client/toshiba/toshiba_client.h"
#include "python/docstrings.h"

namespace liborv::client {

using ToshibaClientClass = pybind11::class_<ToshibaSbmClient>;
using ToshibaResultClass = pybind11::class_<ToshibaSbmClientResult>;
using ToshibaTimingClass = pybind11::class_<Timing<ToshibaSbmClient>>;
using ToshibaStatisticsClass = pybind11::class_<toshiba::StatisticalInformation>;

// The eight model overloads of `solve`, then (called after the client's
// properties) the three data overloads, which post to their own solver.
void DefineToshibaModelSolves(ToshibaClientClass& cls, DocstringTable& docs);
void DefineToshibaDataSolves(ToshibaClientClass& cls);

// `message_text` gives the text of a completion message.
void DefineToshibaResult(ToshibaResultClass& cls, DocstringTable& docs, const char* (*message_text)(toshiba::Message));
void DefineToshibaTiming(ToshibaTimingClass& cls, DocstringTable& docs);
void DefineToshibaStatistics(ToshibaStatisticsClass& cls, DocstringTable& docs);

}  // namespace liborv::client
