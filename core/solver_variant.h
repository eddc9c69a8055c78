// The solver behind one Python Solver: a tagged union of one Solver per
// client type, in the order of the clients' indices (SolverPath<C>::kIndex).
//
// Client types that a build does not have are left out of the union; the
// indices of those present keep their relative order, and everything that
// depends on the order (the constructors and the client setter try the types
// from the highest index down) reads it from kIndex, not from the position.
//
// Replacing the client never leaves the union empty: the new solver is built
// (the only step that can fail) before the old one is destroyed, and moving a
// solver cannot fail; the old one is destroyed after the union holds the new.
// A replacement while a solve of the same union runs is refused, since the
// running solve works on the solver it would destroy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/solver.h"

namespace liborv {

template <class... Clients>
class SolverVariant {
 public:
  using Variant = std::variant<Solver<Clients>...>;
  static constexpr std::size_t kSize = sizeof...(Clients);

  static_assert(kSize > 0, "a solver needs at least one client type");
  static_assert(
      [] {
        constexpr int indices[] = {SolverPath<Clients>::kIndex...};
        for (std::size_t i = 1; i < kSize; ++i) {
          if (indices[i - 1] >= indices[i]) return false;
        }
        return true;
      }(),
      "client types must be listed in ascending order of their index");
  static_assert((std::is_nothrow_move_constructible_v<Solver<Clients>> && ...));

  // The client index (kIndex) of each position of the union.
  static constexpr int kIndices[kSize] = {SolverPath<Clients>::kIndex...};

  template <class C>
  static constexpr bool kHasClient = (std::is_same_v<C, Clients> || ...);

  // A solver over a copy of the client, with the default settings.
  template <class C>
    requires kHasClient<C>
  explicit SolverVariant(const C& client) : variant_(std::in_place_type<Solver<C>>, client) {}

  // A copy of the solver held: settings, flags, a copy of the client and the
  // same results. A copy is never busy.
  SolverVariant(const SolverVariant& o) : variant_(o.variant_) {}
  SolverVariant& operator=(const SolverVariant&) = delete;

  // The client index of the alternative held.
  int ClientIndex() const {
    if (variant_.valueless_by_exception()) throw std::bad_variant_access();
    return kIndices[variant_.index()];
  }

  // f(Solver<C>&) on the alternative held. std::bad_variant_access if the
  // union holds none.
  template <class F>
  decltype(auto) Visit(F&& f) {
    return std::visit(std::forward<F>(f), variant_);
  }
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return std::visit(std::forward<F>(f), variant_);
  }

  // Visit for a solve: while f runs, the client cannot be replaced.
  template <class F>
  decltype(auto) VisitToSolve(F&& f) {
    const SolveScope scope(*this);
    return std::visit(std::forward<F>(f), variant_);
  }

  bool solving() const { return solving_ != 0; }

  // A fresh solver over a copy of `client`: the settings back at their
  // defaults, no results. A client of the type held is assigned in place
  // (views of the client see the new settings); another type replaces the
  // alternative. Raises std::runtime_error while a solve runs; on any failure
  // the union is unchanged.
  template <class C>
    requires kHasClient<C>
  void AssignClient(const C& client) {
    if (solving()) throw std::runtime_error("the client of a solver cannot be replaced while it is solving");
    if (auto* held = std::get_if<Solver<C>>(&variant_)) {
      held->ResetWithClient(client);
      return;
    }
    Solver<C> fresh(client);
    // The old solver is moved out and destroyed last, once the union holds
    // the new one: letting go of a client may run Python code (a D-Wave
    // sampler's close()), which may read or use this solver.
    Variant previous(std::move(variant_));
    variant_.template emplace<Solver<C>>(std::move(fresh));
  }

 private:
  class SolveScope {
   public:
    explicit SolveScope(SolverVariant& v) : v_(v) { ++v_.solving_; }
    ~SolveScope() { --v_.solving_; }
    SolveScope(const SolveScope&) = delete;
    SolveScope& operator=(const SolveScope&) = delete;

   private:
    SolverVariant& v_;
  };

  Variant variant_;
  int solving_ = 0;
};

}  // namespace liborv
