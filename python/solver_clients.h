// The clients a Python Solver can drive: the one place that names them.
//
// A client joins the solver with two lines here, its include and its type in
// the list (in ascending order of its index, SolverPath<C>::kIndex: 0
// VeltrineClient, 1 ExternalProcessAnnealerClient, 2 ToshibaSbmClient, 3-10
// the Fujitsu v1 and v2 clients, 11 FujitsuDA3Client, 12 DWaveSamplerClient,
// 13 LeapHybridSamplerClient, 14 ABSClient, 15 GurobiClient, 16
// HitachiClient). Its header must specialise liborv::SolverPath for the client
// (see core/solver.h); the solver's union, its `solve` handlers, its
// `Solver(client)` constructor, the `client` setter and `execution_time`
// follow from the list. The client's Python classes (the client and its
// result) are registered by its own area.
//
// Included only by the solver's binding units: client headers stay out of
// everything else.
#pragma once

#include <cstddef>

#include "core/solver_variant.h"

// ---- the clients' solver headers ----------------------------------------------------------
#include "client/abs/abs_solver.h"
#include "client/dwave/dwave_solver.h"
#include "client/external_process/external_process_solver.h"
#include "client/fujitsu/fujitsu_da3_solver.h"
#include "client/fujitsu/fujitsu_solver.h"
#include "client/gurobi/gurobi_solver.h"
#include "client/hitachi/hitachi_solver.h"
#include "client/toshiba/toshiba_solver.h"
#include "client/veltrine/veltrine_solver.h"

namespace corvane {

template <class... Clients>
struct SolverClientList {
  static constexpr std::size_t kSize = sizeof...(Clients);
  // Named only when the list is not empty.
  using Variant = liborv::SolverVariant<Clients...>;
};

using SolverClients = SolverClientList<
    // ---- the clients, in ascending index order ----
    liborv::client::VeltrineClient,                 // 0
    liborv::client::ExternalProcessAnnealerClient,  // 1
    liborv::client::ToshibaSbmClient,               // 2
    liborv::client::FujitsuDASolverClient,           // 3
    liborv::client::FujitsuDAMixedModeSolverClient,  // 4
    liborv::client::FujitsuDASolverExpertClient,     // 5
    liborv::client::FujitsuDAPTSolverClient,         // 6
    liborv::client::FujitsuDA2SolverClient,          // 7
    liborv::client::FujitsuDA2MixedModeSolverClient, // 8
    liborv::client::FujitsuDA2SolverExpertClient,    // 9
    liborv::client::FujitsuDA2PTSolverClient,        // 10
    liborv::client::FujitsuDA3SolverClient,          // 11
    liborv::client::DWaveSamplerClient,             // 12
    liborv::client::LeapHybridSamplerClient,        // 13
    liborv::client::ABSClient,                      // 14
    liborv::client::GurobiClient,                   // 15
    liborv::client::HitachiClient                   // 16
    >;

}  // namespace corvane
